// Loads the animated-image control's library from the program folder and
// registers its class, as every start of the history manager does. The
// library stays loaded while this object lives.
#pragma once

#include <string>

// UI thread only.
class PictelLibrary {
public:
    PictelLibrary() = default;
    ~PictelLibrary();
    PictelLibrary(const PictelLibrary&) = delete;
    PictelLibrary& operator=(const PictelLibrary&) = delete;

    // False when the library cannot be loaded or has no DllRegisterServer;
    // the registration's own result is not looked at.
    bool LoadAndRegister(const std::wstring& path);

private:
    void* m_handle = nullptr;
};
