// Fixtures of the rich edit's widget tests: the application, the animated
// picture library registered in the class table, a parent window that keeps
// what it was sent, and the picture files.
#pragma once

#include "testsupport/qt_app.h"
#include "richedit/rules.h"

#include "imagectl/image_animation.h"
#include "platform/text.h"
#include "platform/winmsg.h"
#include "testsupport/fixtures.h"

#include <QApplication>
#include <QDir>
#include <QImage>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace richtest {

inline QApplication& App() { return testsupport::TestApplication("rich_edit_tests"); }

// A fixture's first member, so the application exists before its widgets.
struct AppFirst {
    AppFirst() { App(); }
};

// Loads libPictel.so and registers its class, once per process.
inline bool RegisterPictel()
{
    static const bool registered = [] {
        const char* bin = std::getenv("OVIK_BIN_DIR");
        if (!bin)
            return false;
        void* library = ::dlopen((std::string(bin) + "/libPictel.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return false;
        using RegisterFn = pictel::HRESULT (*)();
        auto registerServer = reinterpret_cast<RegisterFn>(::dlsym(library, "DllRegisterServer"));
        return registerServer && registerServer() == pictel::S_OK;
    }();
    return registered;
}

inline std::wstring FaceDir() { return platform::UTF82W(FACE_DIR) + L"/"; }

// The rich edit tests' screenshots: a folder of their own among the widget
// tests' (<build>/test-artefacts/richedit), however the program was started.
inline QString ScreenshotDir()
{
    return testsupport::ArtefactDir(QStringLiteral("richedit"));
}

// A parent window that keeps every message, with the texts the pointers
// named during the call.
class RecordingWindow : public platform::CWindowBase {
public:
    struct Sent {
        uint32_t message = 0;
        uintptr_t wParam = 0;
        intptr_t lParam = 0;
        std::wstring text;  // lParam's text (wParam's for 2354)
        std::wstring text2; // 2354: the document
        bool operator==(const Sent&) const = default;
    };

    RecordingWindow() { CreateWindowHandle(); }
    ~RecordingWindow() override { DestroyWindowHandle(); }

    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override
    {
        Sent sent{message, wParam, lParam, {}, {}};
        switch (message) {
        case richedit::kMsgOfflineFile:
            sent.text = reinterpret_cast<const wchar_t*>(wParam);
            sent.text2 = reinterpret_cast<const wchar_t*>(lParam);
            sent.wParam = 0;
            sent.lParam = 0;
            break;
        case richedit::kMsgLinkAction:
        case richedit::kMsgLinkCancel:
        case richedit::kMsgLinkAccept:
        case richedit::kMsgLinkRefuse:
        case richedit::kMsgLinkSaveAs:
        case richedit::kMsgSelectedPicture:
        case richedit::kMsgLinkSettings:
            sent.text = reinterpret_cast<const wchar_t*>(lParam);
            sent.lParam = 0;
            break;
        default:
            break;
        }
        sent_.push_back(sent);
        return answer;
    }

    std::vector<Sent> sent_;
    intptr_t answer = 0;
};

} // namespace richtest
