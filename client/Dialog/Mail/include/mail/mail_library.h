// The mail library as the composer uses it: loaded by path once, its five
// functions looked up by name. Tests build one from their own functions.
#pragma once

#include "mail/ovikmail.h"

#include <memory>
#include <string>

class CMailLibrary {
public:
    struct Exports {
        int (*initSmtp)(const char* host, int port, void* owner) = nullptr;
        int (*mailUserBind)(int handle, const char* user, const char* password) = nullptr;
        int (*setMailOption)(int handle, int field, const char* text) = nullptr;
        int (*sendMail)(int handle, const char* subject, const char* body, MailStatusCallback callback) = nullptr;
        int (*releaseSmtp)(int handle) = nullptr;
    };

    // The library file beside the program.
    static std::string DefaultPath();
    // Loads the file; null with the loader's reason in `error`.
    static std::unique_ptr<CMailLibrary> Open(const std::string& path, std::string& error);
    // A library made of given functions (no file).
    explicit CMailLibrary(const Exports& exports) : m_exports(exports), m_resolved(true) {}
    ~CMailLibrary();
    CMailLibrary(const CMailLibrary&) = delete;
    CMailLibrary& operator=(const CMailLibrary&) = delete;

    // Looks the functions up in the order InitSmtp, MailUserBind,
    // SetMailOption, SendMail, ReleaseSmtp; false with the first missing
    // name and the loader's reason.
    bool Resolve(std::string& missing, std::string& error);
    const Exports& Functions() const { return m_exports; }

private:
    CMailLibrary() = default;

    void* m_module = nullptr;
    Exports m_exports;
    bool m_resolved = false;
};
