#include "message/avatar_cache.h"

#include "common/codec.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "utility/file_map.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<unsigned> g_tempCounter{0};

// A name no other writer of this process uses at the same time.
std::string TemporaryName(const std::string& folder)
{
    return folder + ".avatar-" + std::to_string(::getpid()) + "-" + std::to_string(g_tempCounter.fetch_add(1));
}

bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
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
    return corvan::GetAvatarDir() + std::wstring(id);
}

bool StoreAvatarBytes(std::wstring_view id, std::string_view bytes)
{
    const std::wstring path = AvatarCachePath(id);
    if (path.empty() || bytes.empty())
        return false;
    if (GetMd5String(bytes) != id)
        return false;
    const std::string folder = corvan::W2UTF8(corvan::GetAvatarDir());
    corvan::MakeDirs(folder);
    const std::string temporary = TemporaryName(folder);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = WriteAll(fd, bytes);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), corvan::W2UTF8(path).c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::wstring StoreAvatarFile(const std::wstring& path)
{
    const std::string source = corvan::W2UTF8(path);
    const std::wstring id = GetFileMd5String(path);
    const std::wstring target = AvatarCachePath(id);
    if (target.empty() || std::rename(source.c_str(), corvan::W2UTF8(target).c_str()) != 0) {
        ::unlink(source.c_str());
        return {};
    }
    return id;
}
