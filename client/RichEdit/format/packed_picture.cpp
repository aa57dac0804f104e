#include "richedit/packed_picture.h"

#include "path_bytes.h"
#include "richedit/format_files.h"

#include "common/codec.h"
#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/picture_header.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

namespace richedit {
namespace {

namespace fs = std::filesystem;

// The most a shown picture's header may state: no side over 16384 pixels,
// no more than 64 Mi pixels (the picture decoder's own limits).
constexpr int64_t kMaxSide = 16384;
constexpr int64_t kMaxPixels = int64_t(1) << 26;
// What is read of a picture before it is unpacked whole: enough for the
// header of any picture but a JPEG with uncommonly long metadata.
constexpr size_t kHeadBytes = size_t(64) << 10;
// The frames an animation is counted with at most (the decoder keeps no
// more).
constexpr int64_t kMaxFrames = platform::kCountedPictureFrames;

uint32_t Be32(std::string_view b, size_t at)
{
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8
           | uint32_t(uint8_t(b[at + 3]));
}
uint32_t Be16(std::string_view b, size_t at) { return uint32_t(uint8_t(b[at])) << 8 | uint32_t(uint8_t(b[at + 1])); }
uint32_t Le16(std::string_view b, size_t at) { return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8; }

// The most bytes a picture may have, from the size its head states (its
// pixels, 4 bytes each, for every frame it may have, plus what a picture
// carries besides): 0 for a head that states a size past the limits or
// none, nullopt when the head is too short to tell.
std::optional<int64_t> BoundFromHead(std::string_view b)
{
    int64_t width = 0, height = 0, frames = 1;
    if (b.size() >= 24 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) {
        if (b.substr(12, 4) != "IHDR")
            return 0;
        width = Be32(b, 16);
        height = Be32(b, 20);
        // An animation says so before its first image data.
        frames = kMaxFrames;
        for (size_t at = 8; at + 12 <= b.size();) {
            const uint32_t length = Be32(b, at);
            const std::string_view type = b.substr(at + 4, 4);
            if (type == "acTL" && length >= 8 && at + 16 <= b.size()) {
                frames = std::clamp<int64_t>(Be32(b, at + 8), 1, kMaxFrames);
                break;
            }
            if (type == "IDAT" || type == "IEND") {
                frames = 1;
                break;
            }
            if (length > 0x7fffffffu)
                return 0;
            at += 12 + size_t(length);
        }
    } else if (b.size() >= 10 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) {
        width = Le16(b, 6);
        height = Le16(b, 8);
        frames = kMaxFrames;
    } else if (b.size() >= 2 && b.substr(0, 2) == "BM") {
        const std::optional<platform::PictureExtent> extent = platform::ReadPictureExtent(b);
        if (!extent) {
            // Its pixels may lie past the head: the header alone is read,
            // as the picture's reader reads it (the old header's sides are
            // of 16 bits).
            if (b.size() < 26)
                return std::nullopt;
            const QSize stated = platform::ReadPictureHeader(b).size;
            width = stated.width();
            height = stated.height();
        } else {
            width = extent->width;
            height = extent->height;
        }
    } else if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") {
        // The frame header may follow long metadata: walked while the head
        // lasts.
        for (size_t at = 2; at + 4 <= b.size();) {
            if (uint8_t(b[at]) != 0xFF)
                return 0;
            const uint8_t marker = uint8_t(b[at + 1]);
            if (marker == 0xFF) {
                ++at; // a fill byte
                continue;
            }
            const size_t length = Be16(b, at + 2);
            const bool frameHeader =
                marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
            if (frameHeader && at + 9 <= b.size()) {
                height = Be16(b, at + 5);
                width = Be16(b, at + 7);
                break;
            }
            if (marker == 0xDA || marker == 0xD9 || length < 2)
                return 0;
            at += 2 + length;
        }
        if (width == 0 && height == 0)
            return std::nullopt;
    } else {
        return 0;
    }
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || width * height > kMaxPixels)
        return 0;
    return width * height * 4 * frames + kPictureOverheadBytes + int64_t(kMaxPictureTailBytes);
}

// A folder's stored bytes and what each peer stored this run, shared by
// every worker that stores a picture.
class DiskLedger {
public:
    // Takes `bytes` from every bound; false, taking nothing, when one of
    // them has no room.
    bool Take(const std::wstring& folder, const std::wstring& peer, MessageDiskShare& message, int64_t bytes,
              const PictureDiskBounds& bounds, bool measureFolder = true)
    {
        std::lock_guard lock(m_mutex);
        const auto [it, added] = m_folders.try_emplace(folder, 0);
        if (added && measureFolder)
            it->second = Measure(folder);
        int64_t& byPeer = m_peers[PeerKey(folder, peer)];
        if (bytes > bounds.picture || message.taken.load() + bytes > bounds.message
            || (!peer.empty() && byPeer + bytes > bounds.peer) || it->second + bytes > bounds.folder)
            return false;
        message.taken += bytes;
        byPeer += bytes;
        it->second += bytes;
        return true;
    }
    void GiveBack(const std::wstring& folder, const std::wstring& peer, MessageDiskShare& message, int64_t bytes)
    {
        std::lock_guard lock(m_mutex);
        message.taken -= bytes;
        m_peers[PeerKey(folder, peer)] -= bytes;
        m_folders[folder] -= bytes;
    }

private:
    // A peer's share is of one picture folder (one signed-in user's).
    static std::wstring PeerKey(const std::wstring& folder, const std::wstring& peer) { return folder + L'\n' + peer; }

    // What the folder holds already, measured once per run (a user who
    // clears the folder gets its room back at the next start).
    static int64_t Measure(const std::wstring& folder)
    {
        int64_t total = 0;
        std::error_code ec;
        for (fs::directory_iterator it(PathBytes(folder), ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code sizeError;
            if (it->is_regular_file(sizeError)) {
                const uintmax_t size = it->file_size(sizeError);
                if (!sizeError)
                    total += static_cast<int64_t>(size);
            }
        }
        return total;
    }

    std::mutex m_mutex;
    std::map<std::wstring, int64_t> m_folders;
    std::map<std::wstring, int64_t> m_peers;
};

thread_local int64_t t_storedPictures = 0;
thread_local int64_t t_decodedBase64 = 0;

DiskLedger& Ledger()
{
    static DiskLedger ledger;
    return ledger;
}

bool StoredFileExists(const std::wstring& path)
{
    std::error_code ec;
    return fs::exists(PathBytes(path), ec);
}

void SweepOnce(const std::wstring& folder)
{
    // What a save killed half-way left, once per folder and run.
    static std::mutex mutex;
    static std::map<std::wstring, bool> swept;
    std::lock_guard lock(mutex);
    if (!swept.emplace(folder, true).second)
        return;
    platform::MakeDirs(PathBytes(folder));
    platform::RemoveStaleTemporaries(PathBytes(folder));
}

} // namespace

bool IsBoundedPicture(std::string_view bytes)
{
    const std::optional<platform::PictureExtent> extent = platform::ReadPictureExtent(bytes);
    if (!extent || extent->width > kMaxSide || extent->height > kMaxSide
        || extent->width * extent->height > kMaxPixels)
        return false;
    if (bytes.size() - extent->end > kMaxPictureTailBytes)
        return false;
    const int64_t pixels = extent->width * extent->height * extent->frames;
    return static_cast<int64_t>(bytes.size()) <= pixels * 4 + kPictureOverheadBytes;
}

int64_t PicturesStoredOnThisThread() { return t_storedPictures; }

std::string DecodePeerBase64(std::string_view text, size_t most)
{
    text = text.substr(0, most);
    t_decodedBase64 += static_cast<int64_t>(text.size());
    return Base64DecodeString(text);
}

int64_t Base64DecodedOnThisThread() { return t_decodedBase64; }

bool TakeDiskRoom(const std::wstring& folder, bool measureFolder, const std::wstring& peer,
                  MessageDiskShare& message, int64_t bytes, const PictureDiskBounds& bounds)
{
    return Ledger().Take(folder, peer, message, bytes, bounds, measureFolder);
}

void GiveDiskRoomBack(const std::wstring& folder, const std::wstring& peer, MessageDiskShare& message,
                      int64_t bytes)
{
    Ledger().GiveBack(folder, peer, message, bytes);
}

PictureDiskBounds CurrentPictureDiskBounds()
{
    const int64_t unit = static_cast<int64_t>(MaxUnpackedSize());
    return {unit, unit, 4 * unit, 16 * unit};
}

StoredPicture StorePackedPicture(const PackedPicture& picture, const std::wstring& peer, MessageDiskShare& message)
{
    StoredPicture stored;
    if (picture.folder.empty())
        return stored;
    // A named picture already in the folder is not rewritten.
    if (!picture.name.empty() && StoredFileExists(picture.folder + picture.name)) {
        stored.outcome = StoredPicture::Stored;
        stored.path = picture.folder + picture.name;
        return stored;
    }
    ++t_storedPictures;
    const PictureDiskBounds bounds = CurrentPictureDiskBounds();
    std::string bytes;
    if (picture.face) {
        // A custom face in Base64: one that cannot fit is not decoded.
        if (static_cast<int64_t>(picture.base64.size() / 4 * 3) > bounds.picture + 3) {
            stored.outcome = StoredPicture::Refused;
            return stored;
        }
        bytes = DecodePeerBase64(picture.base64);
        if (static_cast<int64_t>(bytes.size()) > bounds.picture) {
            stored.outcome = StoredPicture::Refused;
            return stored;
        }
    } else if (!picture.bytes.empty()) {
        // A custom face: the picture as it came.
        if (static_cast<int64_t>(picture.bytes.size()) > bounds.picture) {
            stored.outcome = StoredPicture::Refused;
            return stored;
        }
        bytes = picture.bytes;
    } else {
        const std::string archive = picture.base64.empty() ? Base64DecodeString(picture.data)
                                                           : DecodePeerBase64(picture.base64);
        // An entry declaring more than its head's size justifies is refused
        // unread: a small picture padded to megabytes costs no unpacking.
        const auto bound = [&bounds](std::string_view head) {
            const std::optional<int64_t> most = BoundFromHead(head);
            return static_cast<uint64_t>(most ? *most : bounds.picture);
        };
        if (archive.empty()
            || !UnzipFirstEntryBounded(archive, bytes, static_cast<uint64_t>(bounds.picture), kHeadBytes, bound)) {
            // Larger than any picture may be unpacked to, or no archive.
            stored.outcome = bytes.empty() && !archive.empty() ? StoredPicture::Refused : StoredPicture::Failed;
            return stored;
        }
    }
    if (!IsBoundedPicture(bytes)) {
        stored.outcome = StoredPicture::Refused;
        return stored;
    }
    std::wstring path;
    if (picture.name.empty()) {
        // No digest (the crypto library refused) names no picture: every
        // one would share one file.
        const std::wstring digest = GetMd5String(bytes);
        if (digest.empty())
            return stored;
        path = picture.folder + digest + L".bmp";
        // The same bytes always land under the same name: an existing file
        // is already this picture.
        if (StoredFileExists(path)) {
            stored.outcome = StoredPicture::Stored;
            stored.path = path;
            stored.bytes = std::move(bytes);
            return stored;
        }
    } else {
        path = picture.folder + picture.name;
    }
    const int64_t size = static_cast<int64_t>(bytes.size());
    if (!Ledger().Take(picture.folder, peer, message, size, bounds)) {
        stored.outcome = StoredPicture::OverBound;
        return stored;
    }
    SweepOnce(picture.folder);
    std::string error;
    if (!platform::WriteFileAtomically(PathBytes(path), bytes, {}, &error)) {
        Ledger().GiveBack(picture.folder, peer, message, size);
        platform::Write_LogA(0, 1, 1, __FILE__, __LINE__, "%s", error.c_str());
        return stored;
    }
    stored.outcome = StoredPicture::Stored;
    stored.path = path;
    stored.bytes = std::move(bytes);
    return stored;
}

} // namespace richedit
