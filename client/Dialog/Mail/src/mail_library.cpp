/*
 * Loads the mail library at run time and looks up the five functions that sending mail needs. Open
 * maps the file and hands back an owner for the handle, and Resolve must then succeed before the
 * function pointers are used. Both report failure through their string arguments.
 */
#include "mail/mail_library.h"

#include "platform/folders.h"
#include "platform/text.h"

#include <dlfcn.h>

std::string CMailLibrary::DefaultPath() { return platform::W2UTF8(platform::GetAppPath()) + "libOvikMail.so"; }

// The library stays mapped after the last close: a send it started may still
// run on one of its threads.
std::unique_ptr<CMailLibrary> CMailLibrary::Open(const std::string& path, std::string& error)
{
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!module) {
        const char* reason = ::dlerror();
        error = reason ? reason : "unknown";
        return nullptr;
    }
    std::unique_ptr<CMailLibrary> library(new CMailLibrary());
    library->m_module = module;
    return library;
}

CMailLibrary::~CMailLibrary()
{
    if (m_module)
        ::dlclose(m_module);
}

bool CMailLibrary::Resolve(std::string& missing, std::string& error)
{
    if (m_resolved)
        return true;
    auto find = [&](const char* name, auto& slot) {
        ::dlerror();
        void* symbol = ::dlsym(m_module, name);
        if (!symbol) {
            const char* reason = ::dlerror();
            missing = name;
            error = reason ? reason : "not found";
            return false;
        }
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
        return true;
    };
    // The chain stops at the first name not found, so missing holds that one. Pointers filled
    // before it stay set, but m_resolved stays false and the next call starts again from the first
    // name.
    m_resolved = find("InitSmtp", m_exports.initSmtp) && find("MailUserBind", m_exports.mailUserBind) &&
                 find("SetMailOption", m_exports.setMailOption) && find("SendMail", m_exports.sendMail) &&
                 find("ReleaseSmtp", m_exports.releaseSmtp);
    return m_resolved;
}
