// The about box (program icon, version line, OK) and the main window's
// contact search box with its hover hint for the organisation page.
#pragma once

#include <QDialog>
#include <QLineEdit>

#include <string>

class QLabel;
class QMouseEvent;
class QTimer;

inline constexpr wchar_t kAboutVersionLine[] = L"OvikIM 企业即时通讯";
inline constexpr wchar_t kSearchHint[] = L"请点击回车进行搜索";

class CAboutDlg : public QDialog {
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    // The version line's text; an empty text keeps the built-in line.
    void SetText(const std::wstring& text) { m_text = text; }
    // Fills the version line (the dialog's initialisation); 1.
    int OnInitDialog();
    // Runs the box modally.
    int DoModal();
    QLabel* VersionLine() const { return m_version; }

private:
    std::wstring m_text;
    QLabel* m_version;
};

// The search box: Enter goes to the main window's key filter (it never
// inserts anything); with the hint enabled, resting the pointer on the box
// shows "请点击回车进行搜索".
// The hint shows once the pointer has rested on the box for kHintHoverMs,
// at the pointer, and goes when the pointer leaves the box.
class CSpecialEdit : public QLineEdit {
public:
    static constexpr int kHintHoverMs = 30;

    explicit CSpecialEdit(QWidget* parent = nullptr);
    void SetHintEnabled(bool enabled);
    bool HintEnabled() const { return m_hintEnabled; }
    // Whether the pointer is followed for the hint (from the first move on
    // the box until it leaves).
    bool Tracking() const { return m_tracking; }
    // Whether a hint waits for the pointer to rest.
    bool HintPending() const;

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void ShowHint();

    bool m_hintEnabled = false;
    bool m_tracking = false;
    QTimer* m_hover;
};
