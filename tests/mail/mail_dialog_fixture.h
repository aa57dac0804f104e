// What the mail dialog tests share: the application, a signed-in session
// with its own personal folder and account (so parallel test programs never
// share a file), and small widget helpers.
#pragma once

#include "platform/folders.h"
#include "platform/text.h"
#include "settings/setting_impl.h"
#include "utility/imset.h"
#include "utility/user_set.h"

#include "testsupport/fixtures.h"
#include "testsupport/qt_app.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>

// Gives each test a fresh folder, account name and session, so a dialog reads and writes this
// test's state alone. A derived fixture has to run this SetUp before it builds dialogs, because
// the session holds bare pointers to the two settings members filled in here.
class MailDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::TestApplication("mail_dialog_tests");
        static std::atomic<int> serial{0};
        // Process id and counter keep names apart: the second test of process 812 gets mt812n1.
        account = L"mt" + std::to_wstring(::getpid()) + L"n" + std::to_wstring(serial++);
        ASSERT_TRUE(platform::CreateIMDirsBy(platform::UTF82W(personal.str())));
        const char* bin = std::getenv("OVIK_BIN_DIR");
        platform::SetAppPath(platform::UTF82W(std::string(bin ? bin : ".") + "/"));
        userSet.account = account;
        userSet.password = L"login-secret";
        userSet.enable_sendmail = true;
        imSet.smtp_host = L"127.0.0.1";
        imSet.smtp_port = L"2525";
        session.userSet = &userSet;
        session.imSet = &imSet;
        // Reads the field at each call, so a test can sign out later by setting presence to 0.
        session.presenceState = [this] { return presence; };
        session.saveUserSet = [] {};
    }
    // Qt leaves deleteLater objects until an event loop runs them, so they are flushed before the
    // next test.
    void TearDown() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    std::wstring MailFile() const { return platform::UTF82W(personal.str()) + L"immst.mst"; }

    template <class T>
    static T* Find(QWidget& root, const QString& text)
    {
        // The first child with exactly this text wins; none gives null.
        for (T* w : root.findChildren<T*>())
            if (w->text() == text)
                return w;
        return nullptr;
    }

    testsupport::TempDir personal;
    std::wstring account;
    int presence = 1;
    CUserSet userSet;
    CIMSet imSet;
    SettingsSession session;
};
