/*
 * Finds, loads and registers the control's library by way of an INI file, so that a host gets an
 * object knowing only a class identifier. CreateImageAnimation reads the module path from the
 * table, opens the module and asks its factory for an object; if that fails, it has the program's
 * own module register itself and goes through the same steps again. Each table access parses the
 * file afresh under one mutex, so a registration just written is seen by the next read. Modules
 * stay open once loaded, because the code of live objects is inside them.
 */
#include "imagectl/class_table.h"

#include "imagectl/image_animation.h"
#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/simpleini.h"
#include "platform/text.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <set>

namespace pictel {
namespace {

// Held by the three section functions across their whole load, change and save, so two threads
// cannot overwrite each other's sections. load and save expect it to be held already.
std::mutex g_tableMutex;

bool load(CSimpleIniA& ini)
{
    // What a save killed half-way left beside the table, once per run.
    static bool swept = false;
    if (!swept) {
        swept = true;
        const std::string path = ClassTablePath();
        const size_t slash = path.rfind('/');
        if (slash != std::string::npos)
            platform::RemoveStaleTemporaries(path.substr(0, slash + 1), path.substr(slash + 1));
    }
    SI_Error rc = ini.LoadFile(ClassTablePath().c_str());
    // A table that does not exist yet (SI_FILE) counts as an empty one.
    return rc >= 0 || rc == SI_FILE;
}

// The table written whole or not at all.
bool save(CSimpleIniA& ini)
{
    std::string text;
    return ini.Save(text) >= 0 && platform::WriteFileAtomically(ClassTablePath(), text);
}

} // namespace

std::string ClassTablePath()
{
    // A variable set to an empty string counts as unset.
    const char* path = std::getenv("OVIK_CLASS_TABLE");
    if (path && *path)
        return path;
    // The file name is appended as it is, so the folder must end in a separator.
    return platform::W2UTF8(platform::GetConfigDir()) + "classes.ini";
}

std::map<std::string, std::string> ReadClassSection(const std::string& section)
{
    std::lock_guard lock(g_tableMutex);
    CSimpleIniA ini(true, false, true);
    std::map<std::string, std::string> values;
    if (!load(ini))
        return values;
    CSimpleIniA::TNamesDepend keys;
    ini.GetAllKeys(section.c_str(), keys);
    for (const auto& key : keys) {
        const char* value = ini.GetValue(section.c_str(), key.pItem, "");
        values[key.pItem] = value ? value : "";
    }
    return values;
}

bool WriteClassSection(const std::string& section, const std::map<std::string, std::string>& values)
{
    std::lock_guard lock(g_tableMutex);
    CSimpleIniA ini(true, false, true);
    ini.LoadFile(ClassTablePath().c_str());
    // The old section goes first, or keys missing from `values` would survive: a section with A
    // and B rewritten with only A must end up without B.
    ini.Delete(section.c_str(), nullptr);
    for (const auto& [key, value] : values)
        ini.SetValue(section.c_str(), key.c_str(), value.c_str());
    return save(ini);
}

bool RemoveClassSection(const std::string& section)
{
    std::lock_guard lock(g_tableMutex);
    CSimpleIniA ini(true, false, true);
    // With no table there is no section to remove, so this succeeds without creating a file.
    if (ini.LoadFile(ClassTablePath().c_str()) < 0)
        return true;
    ini.Delete(section.c_str(), nullptr);
    return save(ini);
}

bool RegisterClassModule(const std::string& modulePath, std::string* error)
{
    auto fail = [error](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    // Kept loaded: the objects it registers are created from it later.
    void* handle = ::dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW makes a function the module cannot resolve fail here, with dlerror's reason, and
    // not at some later call.
    if (!handle)
        return fail(std::string("cannot load module: ") + ::dlerror());
    using RegisterServer = HRESULT (*)();
    auto registerServer = reinterpret_cast<RegisterServer>(::dlsym(handle, "DllRegisterServer"));
    if (!registerServer)
        return fail("module has no registration");
    // g_tableMutex is not held here, so a module that registers through WriteClassSection can take
    // it. Any result but S_OK, S_FALSE included, counts as failure.
    if (registerServer() != S_OK)
        return fail("registration failed");
    return true;
}

namespace {

// One attempt from table to object. `error` is written only on failure, and the reference returned
// belongs to the caller.
IImageAnimation* CreateRegistered(std::string* error)
{
    auto fail = [error](const std::string& why) -> IImageAnimation* {
        if (error)
            *error = why;
        return nullptr;
    };
    auto section = ReadClassSection(std::string("CLSID\\") + kClsidImageAnimation);
    auto module = section.find("InprocServer32");
    if (module == section.end() || module->second.empty())
        return fail("class not registered");
    // Loaded once and kept: objects of the module may outlive any one host.
    void* handle = ::dlopen(module->second.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return fail(std::string("cannot load module: ") + ::dlerror());
    using GetClassObject = HRESULT (*)(const char*, const char*, void**);
    auto getClassObject = reinterpret_cast<GetClassObject>(::dlsym(handle, "DllGetClassObject"));
    if (!getClassObject)
        return fail("module has no class factory");
    IClassFactory* factory = nullptr;
    if (getClassObject(kClsidImageAnimation, kIidClassFactory, reinterpret_cast<void**>(&factory)) != S_OK
        || !factory)
        return fail("class factory refused");
    IImageAnimation* object = nullptr;
    HRESULT hr = factory->CreateInstance(kIidImageAnimation, reinterpret_cast<void**>(&object));
    // Released before the result is checked, so the failure path gives the factory back too.
    factory->Release();
    if (hr != S_OK || !object)
        return fail("object creation failed");
    return object;
}

} // namespace

IImageAnimation* CreateImageAnimation(std::string* error)
{
    std::string why;
    if (IImageAnimation* object = CreateRegistered(&why))
        return object;
    // Not registered, or registered where the module no longer is (another
    // build, a moved program, a table changed while this one runs): the
    // library beside the program registers itself and the creation is tried
    // again. A module that could not register is not tried again in this
    // process.
    static std::mutex ownModuleMutex;
    // Only failures are remembered: a module that registered well may be registered again by a
    // later call, for instance after the table was changed.
    static std::set<std::string> failedModules;
    const std::string ownModule = platform::W2UTF8(platform::GetAppPath()) + kPictelModuleName;
    bool registered = false;
    {
        std::lock_guard lock(ownModuleMutex);
        if (!failedModules.count(ownModule)) {
            std::string failed;
            registered = RegisterClassModule(ownModule, &failed);
            if (!registered) {
                failedModules.insert(ownModule);
                // Both reasons are kept, the first attempt's and the registration's. If
                // registration works but the second creation fails, that attempt's reason replaces
                // the first.
                why += "; registering the program's own module: " + failed;
            }
        }
    }
    if (registered)
        if (IImageAnimation* object = CreateRegistered(&why))
            return object;
    if (error)
        *error = why;
    return nullptr;
}

} // namespace pictel
