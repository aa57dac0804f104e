// The windows' test bed: a program folder whose skin is the built one (or a
// form file of the test's own), the skin resources and the dialog manager
// installed as the application's, a message-layer context whose lock flag
// the test sets, and real clicks on named elements.
#pragma once

#include "support.h"

#include "dialog/manager_dialog.h"
#include "msgflow/context.h"
#include "skinres/skin_res.h"
#include "ui/skin_front_end.h"

#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>

class TestContext : public IMsgFlowContext {
public:
    bool IsLocked() override { return locked; }
    IMMsgCacheMgr* GetMsgCacheMgr() override { return cache; }
    bool HasDialogManager() override { return GetAppDialogManager() != nullptr; }
    IMsgWindow* FindWindow(int type, const std::wstring& key) override
    {
        CManagerDialog* dialogs = GetAppDialogManager();
        return dialogs ? dynamic_cast<IMsgWindow*>(dialogs->Find(type, key)) : nullptr;
    }
    IMsgWindow* GetOrCreateWindow(int type, const std::wstring& key) override
    {
        CManagerDialog* dialogs = GetAppDialogManager();
        return dialogs ? dynamic_cast<IMsgWindow*>(dialogs->GetOrCreate(type, key)) : nullptr;
    }
    bool locked = false;
    IMMsgCacheMgr* cache = nullptr;
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Replaces the skin's forms with the given form file text before the
    // resources are opened; call from a test's SetUp before WindowTest::SetUp.
    void UseForms(const std::string& xml) { m_forms = xml; }

    // A left click in the middle of the named element of the front end's form.
    static void Click(CSkinFrontEnd& frontEnd, const wchar_t* name);
    // The widget that draws the named element (null when there is none).
    static QWidget* ElementWidget(CSkinFrontEnd& frontEnd, const wchar_t* name);
    // Saves the widget's picture as "<build>/artefacts/sysmsg/<name>.png".
    static void SaveScreenshot(QWidget& widget, const std::string& name);

    struct AppFirst {
        AppFirst() { TestApp(); }
    } appFirst;
    QTemporaryDir dir;
    std::wstring before;
    CSkinRes resources;
    CManagerDialog manager;
    TestContext context;

private:
    std::string m_forms;
};
