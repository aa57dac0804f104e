// Pictures a peer sends in a message (a zip archive in Base64 whose first
// entry is the picture, or a custom face: the picture itself in Base64) and
// what storing them may take on disk.
//
// A received picture is unpacked, checked, hashed and written on a worker,
// never on the thread that shows the message. Its bytes must be one picture
// of a format the client shows (PNG, JPEG, GIF, BMP), walked to its end by
// its own structure (platform::ReadPictureExtent): a side or a pixel count
// past what a shown picture may have, more bytes after the picture's end
// than kMaxPictureTailBytes, or more bytes in all than its pixels uncompressed (4 bytes each, every frame
// of an animation) plus kPictureOverheadBytes is refused; an archive whose
// entry declares more than the size its header states justifies is refused
// after its first 64 KiB are unpacked, the rest never. What is stored
// is bounded on disk per message, per peer (for this run of the client) and
// for the whole picture folder (PictureDiskBounds); a picture past any of
// them is written nowhere. A picture whose file (same digest, or same name
// for a named one) is already in the folder is not written again and costs
// no bound. A file is written whole or not at all.
//
// Any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace richedit {

// Bytes a picture may carry past its end (a camera's trailer, a writer's
// alignment), and beyond what its pixels uncompressed take (colour tables,
// profiles, metadata).
inline constexpr size_t kMaxPictureTailBytes = size_t(64) << 10;
inline constexpr int64_t kPictureOverheadBytes = int64_t(1) << 20;

// True when `bytes` are one picture the client would show, within the size
// its pixels justify and with no padding past its end.
bool IsBoundedPicture(std::string_view bytes);

// What storing received pictures may take on disk. The figures scale with
// the setting [RichEdit] max_unpacked_mib (M, default 64): one picture at
// most M MiB, one message M MiB, one peer 4 M MiB in a run of the client,
// the picture folder 16 M MiB in all (64 MiB, 256 MiB, 1 GiB by default).
struct PictureDiskBounds {
    int64_t picture = 0;
    int64_t message = 0;
    int64_t peer = 0;
    int64_t folder = 0;
};
PictureDiskBounds CurrentPictureDiskBounds();

// What the pictures of one message have taken on disk; shared by the
// workers that store them.
struct MessageDiskShare {
    std::atomic<int64_t> taken{0};
};

// The disk ledger the picture store keeps, for other files a peer sends
// (offline files in the received-files folder): takes `bytes` from
// `message`'s share, `peer`'s share of `folder` for this run (empty peer:
// none) and `folder`'s bound, all or nothing; false when any of them (or
// bounds.picture, for one file) has no room. A folder given with
// `measureFolder` false counts only what was stored in it this run (a
// folder the user also fills by choice, as with files accepted by a direct
// transfer). GiveDiskRoomBack returns what a write that failed took.
bool TakeDiskRoom(const std::wstring& folder, bool measureFolder, const std::wstring& peer,
                  MessageDiskShare& message, int64_t bytes, const PictureDiskBounds& bounds);
void GiveDiskRoomBack(const std::wstring& folder, const std::wstring& peer, MessageDiskShare& message,
                      int64_t bytes);

// One received picture of a message.
struct PackedPicture {
    PackedPicture() = default;
    PackedPicture(std::wstring data_, std::wstring name_, std::wstring folder_, std::string bytes_ = {})
        : data(std::move(data_)), name(std::move(name_)), folder(std::move(folder_)), bytes(std::move(bytes_))
    {
    }

    std::wstring data;   // the object's Base64 data: a zip archive
    std::wstring name;   // stored under this name (a folder picture); empty: under its digest + ".bmp"
    std::wstring folder; // the picture folder, ending in "/"
    std::string bytes;   // a custom face: the picture itself, already decoded from Base64 (`data` unused)
    // The object's Base64 data as read from a body, one byte a character
    // (used instead of `data` when not empty): a body's megabytes of Base64
    // are neither widened nor decoded on the thread that reads it.
    std::string base64;
    bool face = false; // `base64` is a custom face: the picture itself, not an archive
};

// Decodes at most the first `most` characters of a peer's Base64 `text`,
// counted as decoded on this thread.
std::string DecodePeerBase64(std::string_view text, size_t most = std::string_view::npos);
// How many characters of a peer's Base64 the calling thread has decoded so
// far: the thread that shows messages decodes no more than the first bytes
// of a custom face, to read its header.
int64_t Base64DecodedOnThisThread();

struct StoredPicture {
    enum Outcome {
        Stored,    // written, or already there
        Refused,   // no picture, or one larger than its pixels justify or padded past its end
        OverBound, // a disk bound of the message, the peer or the folder has no room for it
        Failed,    // damaged archive, or the file could not be written
    };
    Outcome outcome = Failed;
    std::wstring path;  // the stored file (Stored)
    std::string bytes;  // the picture's bytes (Stored, when unpacked or given)
};

// Unpacks (unless it came as its bytes), checks, hashes and stores
// `picture`, charging what it writes to `message`, to `peer` (an account
// id; empty: no peer's, the folder bound still holds) and to the folder.
StoredPicture StorePackedPicture(const PackedPicture& picture, const std::wstring& peer, MessageDiskShare& message);

// How many archives a peer sent (packed pictures and files) the calling
// thread has begun to unpack so far: the thread that shows messages
// unpacks none.
int64_t ArchivesUnpackedOnThisThread();
// How many received pictures the calling thread has begun to check, hash
// and store so far: the thread that shows messages stores none.
int64_t PicturesStoredOnThisThread();

} // namespace richedit
