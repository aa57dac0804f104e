// The send-result tip: the small box the composer shows over itself while a
// mail is sent, and then the result. OK closes the composer; after a failure
// "继续写信" gives the composer back (message 1207) so the typed mail is
// kept. UI thread.
#pragma once

#include "platform/winmsg.h"

#include <QDialog>

#include <functional>

class QPushButton;

// To the composer: enable yourself again.
constexpr uint32_t WM_MAIL_CONTINUE = 1207;

class CSendMailTip : public QDialog {
public:
    // `composer` is the window 1207 goes to; `closeComposer` ends it (OK).
    CSendMailTip(QWidget* parent, platform::WindowHandle composer, std::function<void()> closeComposer);
    ~CSendMailTip() override;

    void ShowSuccess();
    void ShowFailure(int code);

    bool Finished() const { return m_finished; }
    int ResultCode() const { return m_code; }
    bool Succeeded() const { return m_succeeded; }
    QPushButton* okButton = nullptr;        // 1161 "确定"
    QPushButton* continueButton = nullptr;  // 1160 "继续写信"

    void OnOK();
    void OnContinue();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override {}
    void timerEvent(QTimerEvent* event) override;

private:
    void StopTimer();

    platform::WindowHandle m_composer;
    std::function<void()> m_closeComposer;
    int m_timer = 0;
    bool m_finished = false;
    bool m_succeeded = false;
    int m_code = 0;
};
