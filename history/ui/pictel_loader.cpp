/*
 * Opens a shared library once, runs its registration export on each call that finds it, and closes
 * the library on destruction.
 */
#include "pictel_loader.h"

#include "imagectl/image_animation.h"
#include "platform/text.h"

#include <dlfcn.h>

PictelLibrary::~PictelLibrary()
{
    if (m_handle)
        ::dlclose(m_handle);
}

bool PictelLibrary::LoadAndRegister(const std::wstring& path)
{
    // A handle already open is reused even if `path` differs.
    if (!m_handle)
        m_handle = ::dlopen(platform::W2UTF8(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle)
        return false;
    // Called with the exact type the library defines it with.
    using RegisterFn = pictel::HRESULT (*)();
    const auto registerServer = reinterpret_cast<RegisterFn>(::dlsym(m_handle, "DllRegisterServer"));
    // The handle is kept here too, so a later call repeats only the lookup.
    if (!registerServer)
        return false;
    registerServer();
    return true;
}
