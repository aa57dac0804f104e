// File names and files of the rich message format: the temporary archive and
// picture names, the names received files are kept under, packing one file
// and unpacking what a peer sent. Folder texts are prefixes used exactly as
// given (the platform folders end with "/"). Any thread; the name counter is
// process-wide and atomic.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace richedit {

// Local time as 14 zero-padded digits (YYYYMMDDhhmmss) followed by a
// process-wide counter, so two names made in one second never meet. The
// fields are padded: unpadded ones run together (January 11 and November 1
// give the same digits), and names of different days could meet.
std::wstring MakeUniqueStamp();
// folder + stamp + ".zip": every archive the writer packs or a reader unpacks.
std::wstring MakeTempZipPath(const std::wstring& folder);
// folder + stamp + "." + extension: a pasted or received picture.
std::wstring MakeTimeStampedPath(const std::wstring& folder, const std::wstring& extension = L"bmp");

// The wanted path while no file of that name exists; else "base(n).ext"
// with n counting from 1 (a name without extension gets "(n)" at its end).
void MakeUniqueFileName(std::wstring& path);

// A path kept for one file being received: while it is held, no other
// ReserveUniquePath of this process hands out the same path. It goes (and
// the path with it) once its file was written or could not be.
class ReservedPath {
public:
    explicit ReservedPath(std::wstring path) : m_path(std::move(path)) {}
    ~ReservedPath();
    ReservedPath(const ReservedPath&) = delete;
    ReservedPath& operator=(const ReservedPath&) = delete;
    const std::wstring& Path() const { return m_path; }

private:
    std::wstring m_path;
};
// `wanted` made unique as MakeUniqueFileName does, skipping also the paths
// reserved now, and reserved until the result goes.
std::shared_ptr<const ReservedPath> ReserveUniquePath(std::wstring wanted);

// A name a peer sent ("FileName", "PicName") when it is a plain file name:
// not empty, not "." or "..", no "/" or "\", no control characters, at most
// 255 bytes; with `pictureOnly` it must also end in a picture extension.
// nullopt otherwise: the caller stores nothing, so a name a peer chose never
// reaches outside the folder it is stored in.
std::optional<std::wstring> CheckReceivedName(std::wstring_view name, bool pictureOnly);
bool HasPictureExtension(std::wstring_view name);

// The largest entry a received archive may unpack to, in bytes:
// setting [RichEdit] max_unpacked_mib (default 64).
uint64_t MaxUnpackedSize();

// Archives are packed and read by the platform's zip layer in place of the
// outside zip library Zorbel, which this platform does not have.
// Packs `source` as the one entry (its file name) of a new archive at
// `archive`. False when the file cannot be read or the archive written.
bool ZipFile(const std::wstring& source, const std::wstring& archive);
// The archive's bytes as Base64, packed in a temporary archive under `folder`
// that is removed again; nullopt when packing fails.
std::optional<std::wstring> ZipFileAsBase64(const std::wstring& source, const std::wstring& folder);
// The first file entry of an archive held in memory, when its unpacked size
// is at most `maxSize` (counted on the bytes unpacked, before any is
// written). False for a damaged archive, no file entry or a larger one.
bool UnzipFirstEntry(const std::string& archive, std::string& out, uint64_t maxSize);
// The same, reading first only the entry's first `headBytes`: `bound` tells
// from them the most the entry may unpack to (at most `maxSize`; 0 refuses
// it), and an entry declaring more is refused without being unpacked.
bool UnzipFirstEntryBounded(const std::string& archive, std::string& out, uint64_t maxSize, size_t headBytes,
                            const std::function<uint64_t(std::string_view head)>& bound);
// Decodes Base64 archive data and writes its first entry to `target` whole
// or not at all (within MaxUnpackedSize()). Before anything is unpacked,
// `take` is asked for the size the entry declares (what it must unpack to):
// false leaves it unpacked and unwritten (Refused); `giveBack` returns that
// size when the entry then could not be unpacked or written (Failed).
enum class UnzippedFile { Written, Refused, Failed };
UnzippedFile UnzipBase64ToFile(std::string_view base64, const std::wstring& target,
                               const std::function<bool(uint64_t size)>& take,
                               const std::function<void(uint64_t size)>& giveBack);

// Decodes Base64 zip data, unpacks its picture and stores it in `folder`
// under the MD5 digits of its bytes + ".bmp" (so one file per content).
// Returns the file's path, or an empty text when nothing could be stored.
// No name inside the data takes part in the path.
std::wstring SavePictureData(const std::wstring& base64, const std::wstring& folder);
// Stores bytes in `folder` under their MD5 digits + "." + extension; the
// path, or empty when the bytes are empty or cannot be written.
std::wstring SaveBytesUnderDigest(const std::string& bytes, const std::wstring& folder,
                                  const std::wstring& extension = L"bmp");

// Moves a file to destination folder + MD5 of its bytes + "." + its
// extension, replacing a file of that name. Nothing happens (and false is
// returned) for a missing or empty file.
bool RenameToMd5Name(const std::wstring& file, const std::wstring& folder, std::wstring& digest,
                     std::wstring& newPath);

} // namespace richedit
