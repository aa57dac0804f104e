// The hover contact card: a borderless window beside the main window with
// the contact's avatar, name and state, and below them the business-card
// page, the mood page and (when the server enables it) the personal-space
// page behind clickable headers. CPopupCardLogic decides what it shows; the
// widgets draw it. UI thread.
#pragma once

#include "cards/card_layout.h"
#include "cards/contact_card.h"
#include "cards/mini_sns.h"
#include "cards/popup_card_logic.h"
#include "controls/link_controls.h"
#include "controls/panels.h"
#include "platform/winmsg.h"

#include <QImage>
#include <QWidget>

#include <optional>

class QLabel;
class QPlainTextEdit;
class CPopupCard;

// Messages of the card.
constexpr uint32_t WM_CARD_RELEASE = 1124;  // wParam 1: unpin and hide
constexpr uint32_t WM_CARD_CLOSE = 0x0010;  // hide unless the pointer is inside

// The business-card page.
class CMiniCard : public CVisChildDialog, public platform::CWindowBase {
public:
    CMiniCard(CPopupCard* card, QWidget* parent);
    ~CMiniCard() override;
    void Fill(const CPopupCardLogic& logic);
    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    // The action of a click on the e-mail link; the card carries it out.
    std::function<void(MailAction, const std::wstring& address)> onMail;

    QLabel* name = nullptr;
    QPlainTextEdit* department = nullptr;
    QLabel* duty = nullptr;
    CVisHyperLink* mailLink = nullptr;
    QLabel* mailText = nullptr;
    QLabel* telephone = nullptr;
    QLabel* extensionCaption = nullptr; // "ext", placed after the telephone number
    QLabel* extension = nullptr;
    QLabel* mobile = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CPopupCard* m_card;
};

// The mood page.
class CMiniMood : public CVisChildDialog {
public:
    CMiniMood(CPopupCard* card, QWidget* parent);
    QPlainTextEdit* mood = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    CPopupCard* m_card;
};

class CPopupCard : public QWidget, public platform::CWindowBase, public IContactCard {
public:
    // State bits.
    static constexpr uint32_t kTracking = 0x001, kHoverMood = 0x002, kHoverSpace = 0x004, kHoverCard = 0x008,
                              kPressed = 0x010, kPinned = 0x020, kThreePage = 0x080, kHoverSingle = 0x100,
                              kCardOpen = 0x200;

    CPopupCard(std::wstring cacheFile, CPopupCardLogic::SettingsSource settings, CPopupCardLogic::Peer peer,
               QWidget* parent = nullptr, const platform::Clock& clock = WallClock::instance());
    ~CPopupCard() override;

    // The main window's calls. ShowUser fills the card and, unless the user
    // pinned it, places it beside `anchor` (when set) and shows it: level
    // with the row given to ShowNextBeside, else near the anchor's top.
    int ShowUser(const UserEntry& entry) override;
    // The row (its top in screen pixels) the card stands level with when
    // ShowUser shows it next, so it is shown once, in its place.
    void ShowNextBeside(int rowTop) { m_nextRowTop = rowTop; }
    // Places the card beside `anchor`, level with the row whose top stands
    // at `rowTop`, inside `area` (the anchor's screen's available area when
    // empty), by PlaceCardBeside over the windows on top (a chat set above,
    // other users' clients) found now; it stands above them, in sight
    // wherever it has to go. Then shows it.
    void ShowBesideRow(int rowTop, const QRect& area = QRect());
    void Close() override { OnCancel(); }
    bool IsShown() const override { return isVisible(); }
    const std::wstring& ShownUid() const override { return m_logic.CurrentUid(); }
    QWidget* anchor = nullptr;
    bool IsPinned() const { return (m_state & kPinned) != 0; }

    CPopupCardLogic& Logic() { return m_logic; }
    uint32_t State() const { return m_state; }
    int SelectedPage() const;
    CMiniCard* CardPage() const { return m_cardPage; }
    CMiniMood* MoodPage() const { return m_moodPage; }
    CMiniSns* SpacePage() const { return m_spacePage; }
    // Where the pictures come from: the avatar folder and the built-in
    // pictures (male, female, offline). Tests set them.
    std::wstring avatarFolder;
    QImage maleImage, femaleImage, offlineImage;
    // Opens mail for the link (composer or webmail); the program sets it.
    std::function<void(MailAction, const std::wstring& address)> openMail;
    // Hides unless the pointer is inside the card (Esc, WM_CLOSE, leaving).
    void OnCancel();

    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    CardLayout Layout() const;
    void ShowPage(int page);
    void Refresh();
    bool PointerInside() const;
    // The shown user's avatar file (empty without one), and m_avatar set
    // from it or from the built-in pictures.
    QString AvatarPath() const;
    void TakeAvatar();

    CPopupCardLogic m_logic;
    CMiniCard* m_cardPage = nullptr;
    CMiniMood* m_moodPage = nullptr;
    CMiniSns* m_spacePage = nullptr;
    int m_selectedPage = 0;
    uint32_t m_state = kCardOpen;
    QImage m_avatar;
    std::optional<int> m_nextRowTop;
};
