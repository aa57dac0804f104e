// The small codecs of the client: Base64 (RFC 4648 alphabet, "=" padding,
// never line breaks) and the DES-ECB variant that protects saved passwords,
// both written here; MD5 (RFC 1321, from libcrypto) and the CRC-32 of
// ISO 3309 (from zlib) with the interface the callers use: the libraries'
// digests are tested and fast, so neither is written here.
// Thread-safe: no function keeps mutable state between calls (the cipher's
// tables are constant and its key schedule is on the caller's stack; zlib
// owns its CRC table), so a worker may code while the UI thread does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// ---- Base64 ----------------------------------------------------------------

// Characters Base64Encode writes for `count` bytes, terminator not counted.
constexpr size_t Base64EncodedLength(size_t count) { return (count + 2) / 3 * 4; }

// Writes 4 characters per 3 bytes (the last group padded with "=") and a
// terminating zero character; returns the characters written, terminator not
// counted. `capacity` is the size of `out` in characters, so a short buffer is
// never written past: it must hold Base64EncodedLength(count) + 1; when it
// does not, only the terminator is written (if there is room for it) and 0 is
// returned.
size_t Base64Encode(wchar_t* out, size_t capacity, const void* data, size_t count);

// Decodes `count` characters of `text` into `out` and writes a zero byte
// after the data; returns the bytes decoded, terminator not counted.
// Lenient for text no writer of ours produces: characters outside the alphabet
// (line breaks, spaces, anything else) are skipped, the first "=" ends the
// data, and a last group of 2 or 3 characters without padding still gives its
// 1 or 2 bytes (a lone last character gives nothing). Never writes more than
// `capacity` bytes: decoding stops when only the terminator's byte is left.
size_t Base64Decode(uint8_t* out, size_t capacity, const wchar_t* text, size_t count);
// The same for narrow text (each byte one character).
size_t Base64Decode(uint8_t* out, size_t capacity, const char* text, size_t count);

std::wstring Base64EncodeString(const void* data, size_t count);
std::wstring Base64EncodeString(std::string_view bytes);
// The decoded bytes (no terminator added).
std::string Base64DecodeString(std::wstring_view text);
std::string Base64DecodeString(std::string_view text);

// ---- DES-ECB ----------------------------------------------------------------
//
// A DES variant on the FIPS 46 tables that differs from FIPS 46 in three
// points: bit k of a block is bit (k mod 8), counted from the least
// significant bit, of byte (k div 8); each S-box output is laid down least
// significant bit first; and the halves are not exchanged after the last
// round. Stored saved passwords can only be read with exactly this variant.

enum DesDirection { DES_ENCRYPT = 0, DES_DECRYPT = 1 };

// Processes `length` bytes in 8-byte blocks, the length rounded up to a
// multiple of 8 (a short last block is read as if padded with zero bytes;
// `out` must hold the rounded length). Returns 0 when a buffer is missing or
// the rounded length is 0, else the rounded length when encrypting and 1 when
// decrypting. `out` may equal `in`.
int DesEcbCrypt(uint8_t* out, DesDirection direction, const uint8_t* in, size_t length, const uint8_t key[8]);
// The same with the saved-password key (see SavedPasswordKey).
int DesEcbCrypt(uint8_t* out, DesDirection direction, const uint8_t* in, size_t length);

// The saved-password key: the first 8 bytes of the UTF-16LE form of the text
// of setting [security] saved_password_key (default "qzvabtur"), zero-padded
// when the text is shorter than four UTF-16 code units.
void SavedPasswordKey(uint8_t key[8]);

// Base64 of the DES-ECB enciphered UTF-16LE password, zero-padded to a
// multiple of 8 bytes; empty for an empty password.
std::wstring EncryptSavedPassword(std::wstring_view password);
// The reverse: the password up to its first zero code unit. All of the text
// is deciphered, however long, so passwords of any length come back.
std::wstring DecryptSavedPassword(std::wstring_view text);

// ---- MD5 --------------------------------------------------------------------

// When libcrypto cannot give a digest (no memory, or a configuration without
// MD5) Md5Digest writes 16 zero bytes, Md5Hex an empty text and GetMd5String
// returns empty text, so no caller takes a made-up digest for a real one.
void Md5Digest(uint8_t out[16], const void* data, size_t count);
// 32 lower-case hexadecimal digits (high nibble first) and a zero byte.
void Md5Hex(const void* data, size_t count, char out[33]);
// The 32 digits of Md5Hex as wide text.
std::wstring GetMd5String(const void* data, size_t count);
std::wstring GetMd5String(std::string_view bytes);

// ---- CRC-32 -----------------------------------------------------------------

// Makes sure zlib's table of the reflected polynomial 0xEDB88320 exists.
// Optional: zlib builds it on first use, once, whatever the thread.
void InitCrc32Table();
// For each byte b: crc = (crc >> 8) ^ table[(crc ^ b) & 0xFF]; nothing for a
// count of 0 or less or missing data. The starting value and any final inversion are the
// caller's (all ones and an inversion give the standard CRC-32).
void UpdateCrc32(long count, const uint8_t* data, uint32_t& crc);
