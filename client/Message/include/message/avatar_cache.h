// The avatar cache: one picture file per avatar in the avatar folder, named by
// the lower-case hexadecimal MD5 of the file's bytes, without extension. Ids
// arrive from the server and from peers, so an id is only ever used as a file
// name after IsValidAvatarId, and a file is only stored under an id its bytes
// hash to. Thread-safe: files are replaced whole (platform::WriteFileAtomically),
// so a window never reads a half-written picture; what a killed store left in
// the folder is removed when the cache is first used.
#pragma once

#include <string>
#include <string_view>

// True for exactly 32 characters 0-9 and a-f.
bool IsValidAvatarId(std::wstring_view id);

// The cache file of an id; empty for an id that is not valid.
std::wstring AvatarCachePath(std::wstring_view id);

// True when the file of `id` is there and its bytes still hash to the id. A
// file that does not (damaged, or changed by something else) is moved aside
// and logged, so the avatar is fetched again.
bool CachedAvatarMatches(std::wstring_view id);

// Stores `bytes` as the file of `id`, replacing an older one. False, storing
// nothing (logged), when the id is not valid, the bytes are empty, their
// MD5 is not the id, their header states no picture size within the avatar
// limits (platform/bounded_picture.h; read from the header only, nothing
// decoded), or the file cannot be written.
bool StoreAvatarBytes(std::wstring_view id, std::string_view bytes);

// Moves a picture file into the cache under the MD5 of its bytes, replacing
// an older one; the id, or empty (and the file removed) on failure.
std::wstring StoreAvatarFile(const std::wstring& path);
