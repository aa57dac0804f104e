#include "message/avatar_cache.h"

#include "common/codec.h"
#include "platform/atomic_file.h"
#include "platform/bounded_picture.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/text.h"
#include "utility/file_map.h"

#include <QByteArray>
#include <QSize>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

namespace {

void logLine(const std::string& text)
{
    platform::Write_LogA(0, platform::LOG_ERROR, platform::LOG_FAIL, __FILE__, __LINE__, "%s", text.c_str());
}

// Removes what a killed store left in the avatar folder: the atomic
// writer's temporaries and those of earlier versions (".avatar-<pid>-<n>"),
// once the process that made them is gone.
void removeLeftovers(const std::string& folder)
{
    platform::RemoveStaleTemporaries(folder);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    constexpr std::string_view kOld = ".avatar-";
    while (dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.substr(0, kOld.size()) != kOld)
            continue;
        const std::string rest(name.substr(kOld.size()));
        char* end = nullptr;
        const long pid = std::strtol(rest.c_str(), &end, 10);
        if (end == rest.c_str() || *end != '-' || pid <= 0 || pid == ::getpid())
            continue;
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            ::unlink((folder + std::string(name)).c_str());
    }
    ::closedir(dir);
}

// The avatar folder, made when missing; its leftovers are removed once per
// run, when the cache is first used.
std::string avatarFolder()
{
    const std::string folder = platform::W2UTF8(platform::GetAvatarDir());
    platform::MakeDirs(folder);
    static std::mutex mutex;
    static std::string swept;
    std::lock_guard lock(mutex);
    if (swept != folder) {
        removeLeftovers(folder);
        swept = folder;
    }
    return folder;
}

bool readWhole(const std::string& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    return !in.bad();
}

} // namespace

bool IsValidAvatarId(std::wstring_view id)
{
    if (id.size() != 32)
        return false;
    for (wchar_t c : id) {
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f')))
            return false;
    }
    return true;
}

std::wstring AvatarCachePath(std::wstring_view id)
{
    if (!IsValidAvatarId(id))
        return {};
    return platform::GetAvatarDir() + std::wstring(id);
}

bool CachedAvatarMatches(std::wstring_view id)
{
    const std::wstring path = AvatarCachePath(id);
    if (path.empty())
        return false;
    avatarFolder();
    const std::string file = platform::W2UTF8(path);
    if (::access(file.c_str(), F_OK) != 0)
        return false;
    if (GetFileMd5String(path) == id)
        return true;
    // Damaged or replaced behind our back: kept for a look, never shown.
    const std::string aside = platform::KeepDamagedAside(file);
    logLine("cached avatar " + file + " does not match its id; " +
            (aside.empty() ? "it cannot be moved aside" : "kept as " + aside));
    if (aside.empty())
        ::unlink(file.c_str());
    return false;
}

bool StoreAvatarBytes(std::wstring_view id, std::string_view bytes)
{
    const std::wstring path = AvatarCachePath(id);
    if (path.empty() || bytes.empty())
        return false;
    if (GetMd5String(bytes) != id)
        return false;
    // Every window shows what is stored here: only a picture whose header
    // states a size an avatar may decode from is kept. The header is read
    // from the bytes in hand; nothing is decoded.
    const QSize size = platform::PictureHeaderSize(
        QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (!platform::BoundedPictureSize(size, platform::AvatarPictureLimits()).isValid()) {
        logLine("avatar " + platform::W2UTF8(std::wstring(id)) + " refused: its header states no size within the limits ("
                + std::to_string(size.width()) + "x" + std::to_string(size.height()) + ")");
        return false;
    }
    avatarFolder();
    std::string error;
    if (!platform::WriteFileAtomically(platform::W2UTF8(path), bytes, {}, &error)) {
        logLine(error);
        return false;
    }
    return true;
}

std::wstring StoreAvatarFile(const std::wstring& path)
{
    const std::string source = platform::W2UTF8(path);
    std::string bytes;
    std::wstring id;
    if (readWhole(source, bytes) && !bytes.empty()) {
        id = GetMd5String(bytes);
        if (!StoreAvatarBytes(id, bytes))
            id.clear();
    }
    ::unlink(source.c_str());
    return id;
}
