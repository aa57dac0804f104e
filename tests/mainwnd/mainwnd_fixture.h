// The main window's test bed: a program folder holding the built skin (forms,
// images, logo and tray icons) made current, the skin resources installed as
// the application's, a window that records what the front end tells it, and
// real clicks on the form's elements.
#pragma once

#include "mainwnd/dui_main.h"
#include "skinres/skin_res.h"

#include "testsupport/qt_app.h"

#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace mwtest {

QApplication& App();
void Pump();
bool PumpUntil(const std::function<bool()>& done);

// The folder the build wrote the skin to ("<bin>/skin").
QString BuiltSkinDir();

// A window that records every message it gets; answers what `answers` says.
class RecordingWindow : public platform::CWindowBase {
public:
    struct Message {
        uint32_t message;
        uintptr_t wParam;
        intptr_t lParam;
        std::wstring text;        // 2043: the account text during the call
        NotifyRect rect{};        // 2042: the rectangle (freed here)
    };
    RecordingWindow() { CreateWindowHandle(); }
    ~RecordingWindow() override { DestroyWindowHandle(); }
    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    // The messages other than the press notices (2066) every click brings.
    std::vector<Message> Received() const;
    std::vector<uint32_t> Numbers() const;
    void Clear() { all.clear(); }

    std::vector<Message> all;
    std::map<uint32_t, intptr_t> answers;
};

// The widget that draws an element (null when there is none).
QWidget* ElementWidget(CSkinFrontEnd& frontEnd, ISkinElement* element);
// A real left click in the middle of the element (near the left edge of a
// check box, which takes clicks on its box and text only).
void ClickElement(CSkinFrontEnd& frontEnd, const std::wstring& name);
// The next popup menu: the item with this command is chosen, or the menu
// is dismissed for 0.
void ChooseFromNextMenu(int command);
// Saves the widget's picture as "<artefacts>/mainwnd/<name>.png"; the path.
QString SaveScreenshot(QWidget& widget, const std::string& name);

// The program folder with the built skin, made current, and the skin
// resources open on it.
class SkinFolderTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Replaces the form file with the built one changed by `edit` before the
    // resources are opened; call before SkinFolderTest::SetUp.
    void EditForms(std::function<void(std::string&)> edit) { m_edit = std::move(edit); }

    QTemporaryDir dir;
    CSkinRes resources;

private:
    std::function<void(std::string&)> m_edit;
    std::wstring m_appPath;
    QString m_cwd;
};

// The front end on a shown host, owned by a recording window.
class FrontEndTest : public SkinFolderTest {
protected:
    void SetUp() override;
    void TearDown() override;
    bool Visible(const wchar_t* name);

    std::unique_ptr<QWidget> host;
    std::unique_ptr<RecordingWindow> owner;
    std::unique_ptr<CDUIMain> ui;
};

} // namespace mwtest
