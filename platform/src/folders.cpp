/*
 * Works out where the program keeps its files and creates those folders when asked for them. A
 * base comes from OVIK_HOME or else from the XDG variables, with defaults below HOME; most getters
 * add a subfolder and create it through MakeDirs. CreateIMDirsBy switches the personal folder for
 * the whole process: the getters built on personalA answer below the data folder until it has
 * succeeded once, and below the folder it was given afterwards. One mutex guards that folder and
 * the program folder's override.
 */
#include "platform/folders.h"

#include "platform/process.h"
#include "platform/text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace platform {
namespace {

std::mutex g_mutex;
std::string g_appPath;      // overridden program folder, empty: the executable's
std::string g_personalDir;  // current account's folder, empty: the data folder

std::string withSlash(std::string path)
{
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

std::string envOr(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset.
    return (value && *value) ? std::string(value) : fallback;
}

std::string home() { return envOr("HOME", "/tmp"); }

// With OVIK_HOME, every folder lives below it; otherwise the XDG folders.
std::string baseFor(const char* xdgVar, const char* xdgDefault, const char* sub)
{
    // OVIK_HOME=/opt/o gives /opt/o/data/ for the data folder. Without it XDG_DATA_HOME=/x gives
    // /x/OvikIM/, and sub goes unused because each kind of folder has an XDG variable of its own.
    const char* ovikHome = std::getenv("OVIK_HOME");
    if (ovikHome && *ovikHome)
        return withSlash(ovikHome) + sub + "/";
    return withSlash(envOr(xdgVar, home() + xdgDefault)) + "OvikIM/";
}

std::string ensure(const std::string& folder, bool privateToUser = false)
{
    // The result is dropped: the caller gets the path even when the folder could not be made, and
    // learns of it on first use.
    MakeDirs(folder, privateToUser);
    return folder;
}

std::string personalA()
{
    std::lock_guard lock(g_mutex);
    if (!g_personalDir.empty())
        return g_personalDir;
    return baseFor("XDG_DATA_HOME", "/.local/share", "data");
}

} // namespace

// Succeeds only if the folder exists as a directory at the end. With privateToUser the levels made
// here get 0700, and the last one is set to it even if it was there before; parents that already
// exist keep their mode.
bool MakeDirs(const std::string& folder, bool privateToUser)
{
    if (folder.empty())
        return false;
    // Most calls find the folder there already (the picture folder is asked
    // for at every message shown): one stat instead of a mkdir per level.
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (privateToUser)
            ::chmod(folder.c_str(), 0700);
        return true;
    }
    mode_t mode = privateToUser ? 0700 : 0755;
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 passes over a leading slash. "/a/b/" gives "/a", "/a/b" and, once
        // no slash is left, the whole "/a/b/", whose mkdir ends harmlessly in EEXIST.
        pos = folder.find('/', pos + 1);
        partial = folder.substr(0, pos);
        if (partial.empty())
            continue;
        if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST is also the answer when a plain file has the name, so the end result is checked to be
    // a directory.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (privateToUser)
        ::chmod(folder.c_str(), 0700);
    return true;
}

std::wstring GetAppPath()
{
    {
        // The lock ends with this block, so the executable is looked up without holding it.
        std::lock_guard lock(g_mutex);
        if (!g_appPath.empty())
            return UTF82W(g_appPath);
    }
    return UTF82W(CurrentExecutableDir());
}

void SetAppPath(const std::wstring& folder)
{
    std::lock_guard lock(g_mutex);
    // withSlash would turn an empty text into "/", so empty is kept apart as the sign for no
    // override.
    g_appPath = folder.empty() ? std::string() : withSlash(W2UTF8(folder));
}

std::wstring GetDataDir() { return UTF82W(ensure(baseFor("XDG_DATA_HOME", "/.local/share", "data"))); }
std::wstring GetConfigDir() { return UTF82W(ensure(baseFor("XDG_CONFIG_HOME", "/.config", "config"))); }
std::wstring GetCacheDir() { return UTF82W(ensure(baseFor("XDG_CACHE_HOME", "/.cache", "cache"))); }
std::wstring GetTempDir() { return UTF82W(ensure(W2UTF8(GetCacheDir()) + "tmp/", true)); }
std::wstring GetIMLogDir() { return UTF82W(ensure(W2UTF8(GetCacheDir()) + "log/", true)); }

std::wstring GetRuntimeDir()
{
    std::string base;
    const char* ovikHome = std::getenv("OVIK_HOME");
    if (ovikHome && *ovikHome)
        base = withSlash(ovikHome) + "run/";
    else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg)
        base = withSlash(xdg) + "ovikim/";
    else
        base = "/tmp/ovikim-" + std::to_string(::getuid()) + "/";
    return UTF82W(ensure(base, true));
}

// These getters do not ask for a private folder, and MakeDirs then leaves an existing one's mode
// alone, so what CreateIMDirsBy made with 0700 stays that way.
std::wstring GetPersonalDir() { return UTF82W(ensure(personalA())); }
std::wstring GetAvatarDir() { return UTF82W(ensure(personalA() + "avatar/")); }
std::wstring GetPictureDir() { return UTF82W(ensure(personalA() + W2UTF8(kPictureFolderName))); }
std::wstring GetCustomFaceDir() { return UTF82W(ensure(personalA() + "customface/")); }
std::wstring GetMyIMFilesDir() { return UTF82W(ensure(personalA() + "MyIMFiles/")); }
std::wstring GetMyHeaderDir() { return UTF82W(ensure(personalA() + "MyHeader/")); }

std::wstring PersonalDirFor(const std::wstring& account)
{
    // The account becomes a single path component: a slash, "." or ".." would lead to another
    // folder, and a NUL would cut the path short in system calls. Such a name gives an empty
    // result; nothing is created here either way.
    const std::string name = W2UTF8(account);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos
        || name.find('\0') != std::string::npos)
        return {};
    return UTF82W(baseFor("XDG_DATA_HOME", "/.local/share", "data") + name + "/");
}

bool CreateIMDirs(const std::wstring& account)
{
    const std::wstring folder = PersonalDirFor(account);
    return !folder.empty() && CreateIMDirsBy(folder);
}

bool CreateIMDirsBy(const std::wstring& personalFolder)
{
    // The empty entry in the list stands for the account's folder itself.
    std::string folder = withSlash(W2UTF8(personalFolder));
    for (const std::string& sub : {std::string(), std::string("avatar/"), W2UTF8(kPictureFolderName),
                                   std::string("customface/"), std::string("MyIMFiles/")}) {
        if (!MakeDirs(folder + sub, true))
            return false;
    }
    // Reached only when every folder exists; after a failure the previous personal folder stays in
    // force, though folders already made remain.
    std::lock_guard lock(g_mutex);
    g_personalDir = folder;
    return true;
}

} // namespace platform
