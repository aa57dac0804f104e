// The hover contact card's widgets; see popup_card.h.
#include "cards/popup_card.h"

#include "avatars/avatar_pictures.h"
#include "controls/control_support.h"
#include "controls/paint_manager.h"
#include "controls/window_placer.h"
#include "event/client_log.h"
#include "platform/log.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QToolTip>

#include <utility>

namespace {

// Builds the hover contact card: a header with avatar, name and state above two or three pages,
// one of them open. CPopupCardLogic holds the user's data and reports changes through onChanged,
// whereupon Refresh refills the card page and repaints. The bits of m_state keep the form, the
// hovered strip, a press and whether the user has dragged the card. Painting and mouse handling
// both take their geometry from Layout(), so the strips react where they are drawn. Esc, leave
// events and the close messages all lead to OnCancel, which hides the card only while the pointer
// is outside it.
const QColor kText(68, 68, 68);

QLabel* MakeLabel(QWidget* parent, const QString& text, int x, int y, int w)
{
    auto* label = new QLabel(text, parent);
    label->setGeometry(x, y, w, 15);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, kText);
    label->setPalette(p);
    // Left to itself, a QLabel would render a contact's text as rich text if it looks like markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QPlainTextEdit* MakeBox(QWidget* parent, const QRect& rect)
{
    auto* box = new QPlainTextEdit(parent);
    box->setReadOnly(true);
    box->setFrameShape(QFrame::NoFrame);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setGeometry(rect);
    // Without the margin, the box's text lines up with the labels beside it.
    box->document()->setDocumentMargin(0);
    QPalette p = box->palette();
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Text, kText);
    box->setPalette(p);
    return box;
}

// A label shows "&&" as "&": the card doubles ampersands for a control that
// treats "&" as a mnemonic; a plain-text label shows the text undoubled.
QString LabelText(const std::wstring& doubled)
{
    QString text = QString::fromStdWString(doubled);
    // "R&&D" becomes "R&D"; the pairs are taken from left to right, so "&&&&" gives "&&".
    text.replace(QStringLiteral("&&"), QStringLiteral("&"));
    return text;
}

void DrawChevron(QPainter& dc, int x, int y, bool up)
{
    // Two stacked "V" shapes in a 9 x 10 box; turned upside down for "up".
    dc.setPen(QPen(QColor(168, 168, 168), 1));
    for (int row = 0; row < 2; ++row) {
        const int top = y + row * 4 + 1;
        for (int i = 0; i < 4; ++i) {
            // For y = 0 the two shapes fill rows 1 to 4 and 5 to 8; turned up they run from 8 to 5
            // and from 4 to 1, mirrored within the box.
            const int yy = up ? (y + 9) - (top - y) - i : top + i;
            // Two arms start at x and x + 8 and meet in the middle; the second point of each pair
            // doubles the line inwards.
            dc.drawPoint(x + i, yy);
            dc.drawPoint(x + 8 - i, yy);
            dc.drawPoint(x + i + 1, yy);
            dc.drawPoint(x + 7 - i, yy);
        }
    }
}

} // namespace

// ---- CMiniCard ----

CMiniCard::CMiniCard(CPopupCard* card, QWidget* parent) : CVisChildDialog(parent), m_card(card)
{
    CreateWindowHandle();
    QFont small = font();
    small.setPixelSize(12);
    setFont(small);
    MakeLabel(this, QStringLiteral("姓名:"), 6, 2, 40);
    name = MakeLabel(this, {}, 66, 2, 150);
    MakeLabel(this, QStringLiteral("部门: "), 6, 17, 40);
    department = MakeBox(this, QRect(66, 17, 150, 29));
    // A text box gets its mouse events through its viewport, so the filter sits there and not on
    // the box itself.
    department->viewport()->installEventFilter(this);
    MakeLabel(this, QStringLiteral("职位:"), 6, 46, 40);
    duty = MakeLabel(this, {}, 66, 46, 150);
    MakeLabel(this, QStringLiteral("电子邮件:"), 6, 61, 60);
    mailLink = new CVisHyperLink(this);
    mailLink->controlId = 33105;
    mailLink->setGeometry(66, 61, 150, 15);
    // The link and the plain text share one place; Fill shows the one that fits the mail row and
    // hides the other.
    mailText = MakeLabel(this, {}, 66, 61, 150);
    MakeLabel(this, QStringLiteral("电话:"), 6, 76, 40);
    telephone = MakeLabel(this, {}, 66, 76, 80);
    extensionCaption = MakeLabel(this, QStringLiteral("ext"), 148, 76, 20);
    extension = MakeLabel(this, {}, 170, 76, 46);
    MakeLabel(this, QStringLiteral("手机:"), 6, 90, 40);
    mobile = MakeLabel(this, {}, 66, 90, 150);
    department->setToolTip(QStringLiteral("部门"));
}

CMiniCard::~CMiniCard() { DestroyWindowHandle(); }

// Copies the logic's texts into the labels and can be called as often as they change. Name and
// duty come with doubled ampersands and pass through LabelText; the other texts are shown as they
// are.
void CMiniCard::Fill(const CPopupCardLogic& logic)
{
    const CardPageTexts& t = logic.Texts();
    name->setText(LabelText(t.name));
    department->setPlainText(QString::fromStdWString(t.department));
    // A read-only box is read out by its name, as the card's labels are.
    department->setAccessibleName(department->toPlainText());
    duty->setText(LabelText(t.duty));
    telephone->setText(QString::fromStdWString(t.telephone));
    extension->setText(QString::fromStdWString(t.extension));
    // Each label of the telephone row is as wide as its text, so a long
    // number is never cut; the extension follows it.
    const int gap = 2;
    int x = telephone->x();
    // A telephone text 50 wide at x = 66 gets a width of 52, and the next label starts at 66 + 52
    // + 2 = 120.
    for (QLabel* label : {telephone, extensionCaption, extension}) {
        const int width = label->fontMetrics().horizontalAdvance(label->text()) + gap;
        label->setGeometry(x, label->y(), width, label->height());
        x += width + gap;
    }
    mobile->setText(QString::fromStdWString(t.mobile));
    switch (logic.MailMode()) {
    case MailRowMode::Link:
        mailLink->notifyParent = true;
        mailLink->mailLink = true;
        mailLink->SetMailToolTip();
        mailLink->SetLinkText(QString::fromStdWString(t.mailLink));
        mailLink->show();
        mailText->hide();
        break;
    case MailRowMode::Plain:
        mailText->setText(QString::fromStdWString(t.mailText));
        mailText->show();
        mailLink->hide();
        break;
    case MailRowMode::Unchanged:
        // Both texts are emptied, while their visibility stays as the last user left it.
        mailLink->SetLinkText({});
        mailText->clear();
        break;
    }
}

intptr_t CMiniCard::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    (void)wParam;
    (void)lParam;
    if (message == WM_HYPERLINK_CLICKED) {
        const MailAction action = m_card->Logic().OnMailLink();
        // -1 tells the sender that there are no settings to act on; each other outcome returns 0.
        if (action == MailAction::NoSettings)
            return -1;
        if (action != MailAction::None && onMail) {
            // Override cursors are stacked for the whole application, so each one set needs its
            // restore, and onMail has to do its work before it returns.
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
            onMail(action, m_card->Logic().MailAddress());
            QGuiApplication::restoreOverrideCursor();
        }
        return 0;
    }
    return 0;
}

bool CMiniCard::eventFilter(QObject* watched, QEvent* event)
{
    // A department cut off by the two-line box can be read in full.
    if (watched == department->viewport() && event->type() == QEvent::MouseMove)
        department->setToolTip(department->toPlainText());
    // The event is passed on, so the box still handles the move itself.
    return CVisChildDialog::eventFilter(watched, event);
}

void CMiniCard::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        m_card->OnCancel();
        return;
    }
    CVisChildDialog::keyPressEvent(event);
}

void CMiniCard::leaveEvent(QEvent* event)
{
    CVisChildDialog::leaveEvent(event);
    // The pointer may only have moved to the card's header; OnCancel looks where it is and then
    // keeps the card open.
    m_card->OnCancel();
}

// ---- CMiniMood ----

CMiniMood::CMiniMood(CPopupCard* card, QWidget* parent) : CVisChildDialog(parent), m_card(card)
{
    // Starts empty; CPopupCard::ShowUser sets the text.
    mood = MakeBox(this, QRect(6, 4, 214, 80));
}

void CMiniMood::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        m_card->OnCancel();
        return;
    }
    CVisChildDialog::keyPressEvent(event);
}

void CMiniMood::leaveEvent(QEvent* event)
{
    CVisChildDialog::leaveEvent(event);
    m_card->OnCancel();
}

// ---- CPopupCard ----

CPopupCard::CPopupCard(std::wstring cacheFile, CPopupCardLogic::SettingsSource settings, CPopupCardLogic::Peer peer,
                       QWidget* parent, const platform::Clock& clock)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint),
      m_logic(std::move(cacheFile), settings, std::move(peer),
              [this](std::function<void()> fn) {
                  // Dropped by Qt when the card is gone first.
                  QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
              },
              clock)
{
    CreateWindowHandle();
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Lets the strips light up under the pointer without a button held down.
    setMouseTracking(true);
    resize(228, 300);
    const std::optional<CardSettings> s = settings ? settings() : std::nullopt;
    // Without settings the card is still made, in its two-page layout, so
    // its owner always has one to hide; ShowUser fills no more than the
    // header until the settings are there.
    if (!s)
        OVIK_LOG_PV(ClientLog());
    // The form is settled here for the life of the card: the pages are made to suit it, and later
    // settings do not change the bit.
    if (s && s->enableSns)
        m_state |= kThreePage;
    const bool three = (m_state & kThreePage) != 0;
    m_cardPage = new CMiniCard(this, this);
    m_moodPage = new CMiniMood(this, this);
    // In the two-page form this page does not exist, so each use of m_spacePage depends on a null
    // test.
    if (three)
        m_spacePage = new CMiniSns([this] { OnCancel(); }, this);
    auto place = [three](QWidget* page, int index) {
        const CardPageRect r = CardPagePlace(three, index);
        page->setGeometry(r.x, r.y, r.w, r.h);
    };
    place(m_cardPage, 0);
    place(m_moodPage, 1);
    if (m_spacePage)
        place(m_spacePage, 2);
    // openMail is looked up when the mail row is clicked, so the owner can set it after
    // construction.
    m_cardPage->onMail = [this](MailAction action, const std::wstring& address) {
        if (openMail)
            openMail(action, address);
    };
    m_logic.onChanged = [this] { Refresh(); };
    if (m_spacePage)
        m_logic.onStartSnsLoad = [this](const std::wstring& uid) { m_spacePage->StartLoad(uid); };
    // Opens the first page through the same path as a click, so the state bits and the visible
    // widget agree from the start.
    ShowPage(three ? m_selectedPage : 0);
    m_cardPage->Fill(m_logic);
    if (AvatarPictures* store = AvatarPictures::Instance()) {
        // Pictures become ready at any time and for any user, so the path is compared with that of
        // the user now shown. Passing this as context ends the connection together with the card.
        connect(store, &AvatarPictures::PictureReady, this, [this](const QString& path) {
            if (isVisible() && !path.isEmpty() && path == AvatarPath()) {
                TakeAvatar();
                update();
            }
        });
    }
}

CPopupCard::~CPopupCard()
{
    // m_logic outlives this body, as members are destroyed after it; without its callbacks it
    // cannot reach pages that are going away.
    m_logic.onChanged = nullptr;
    m_logic.onStartSnsLoad = nullptr;
    DestroyWindowHandle();
}

int CPopupCard::SelectedPage() const
{
    // The three-page form keeps a page number, the two-page form a single bit: kCardOpen set means
    // page 0, clear means page 1.
    if (m_state & kThreePage)
        return m_selectedPage;
    return (m_state & kCardOpen) ? 0 : 1;
}

// Hands the user to the logic and shows the card if it is hidden. Whether the logic took this user
// is seen from CurrentUid; if it did not, avatar and mood stay as they were and a hidden card
// stays hidden.
int CPopupCard::ShowUser(const UserEntry& entry)
{
    const int result = m_logic.ShowUser(&entry, isVisible());
    if (entry.uid == m_logic.CurrentUid()) {
        TakeAvatar();
        m_moodPage->mood->setPlainText(QString::fromStdWString(m_logic.MoodText()));
    }
    Refresh();
    // A row position holds for one call only: it is taken out even if the card is not shown, so it
    // cannot place a later user's card.
    const std::optional<int> rowTop = std::exchange(m_nextRowTop, std::nullopt);
    if (entry.uid == m_logic.CurrentUid() && !isVisible()) {
        // A card the user has dragged is shown where it stands; otherwise it goes beside its row,
        // or 40 below the anchor's top edge if no row was given.
        if (anchor && !(m_state & kPinned))
            ShowBesideRow(rowTop.value_or(anchor->frameGeometry().top() + 40));
        else
            show();
    }
    return result;
}

void CPopupCard::ShowBesideRow(int rowTop, const QRect& area)
{
    const auto box = [](const QRect& r) {
        // The box ends one past the last pixel, whereas QRect::right() is the last pixel itself:
        // for left 0 and width 10 that is 9, and the box needs 10.
        return windowplace::Box{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    };
    // Without an anchor, the card's own position stands in as an area of no size.
    const QRect main = anchor ? anchor->window()->frameGeometry() : QRect(pos(), QSize(0, 0));
    const QRect within = area.isValid() ? area : windowplace::AvailableAreaAt(*this, main.center());
    std::vector<windowplace::Box> onTop;
    for (const QRect& frame : windowplace::WindowsOnTop(*this))
        onTop.push_back(box(frame));
    const CardPlace place = PlaceCardBeside(box(within), box(main), rowTop, width(), height(), onTop);
    // Above the windows on top wherever it stands: a window on top raised
    // later, or one it has to lie over for want of room, must not hide it.
    windowplace::PlaceDecided(*this, QRect(place.rect.left, place.rect.top, place.rect.width(), place.rect.height()),
                              true);
    show();
    raise();
}

QString CPopupCard::AvatarPath() const
{
    return m_logic.AvatarName().empty() ? QString() : QString::fromStdWString(avatarFolder + m_logic.AvatarName());
}

void CPopupCard::TakeAvatar()
{
    // The user's avatar from the client's avatar store, which decodes it
    // elsewhere; the built-in picture stands in until it is there.
    m_avatar = QImage();
    // An offline user gets the offline picture, and the avatar store is not asked at all.
    if (m_logic.Offline()) {
        m_avatar = offlineImage;
        return;
    }
    if (AvatarPictures* store = AvatarPictures::Instance())
        m_avatar = store->Picture(AvatarPath());
    // Still null when the store has no picture yet; PictureReady then leads back here, and the
    // real avatar replaces this one.
    if (m_avatar.isNull())
        m_avatar = m_logic.Male() ? maleImage : femaleImage;
}

void CPopupCard::Refresh()
{
    // Covers the texts of the card page and the header; the mood text is set in ShowUser alone.
    m_cardPage->Fill(m_logic);
    update();
}

CardLayout CPopupCard::Layout() const
{
    // Worked out anew at each call, so it follows ShowPage at once and no stored copy can fall
    // behind.
    return CardHeaderLayout((m_state & kThreePage) != 0, SelectedPage(), width());
}

// Records the open page in the way the card's form keeps it, then shows that page and hides the
// others. In the two-page form any page but 0 clears kCardOpen, so callers pass 0 or 1 there.
void CPopupCard::ShowPage(int page)
{
    if (m_state & kThreePage) {
        m_selectedPage = page;
    } else if (page == 0) {
        m_state |= kCardOpen;
    } else {
        m_state &= ~kCardOpen;
    }
    m_cardPage->setVisible(page == 0);
    m_moodPage->setVisible(page == 1);
    if (m_spacePage)
        m_spacePage->setVisible(page == 2);
    update();
}

void CPopupCard::paintEvent(QPaintEvent*)
{
    const int W = width();
    const int H = height();
    // The card is drawn into an image first and copied in one go, which avoids flicker and covers
    // each pixel, as WA_OpaquePaintEvent demands.
    QImage buffer(size(), QImage::Format_RGB32);
    buffer.fill(Qt::white);
    {
        QPainter dc(&buffer);
        dc.setPen(QColor(153, 153, 153));
        dc.drawRect(0, 0, W - 1, H - 1);
        if (!m_avatar.isNull()) {
            dc.setPen(QColor(169, 181, 201));
            // The frame covers pixels 8 to 59 and the picture 10 to 57, which leaves a white line
            // of one pixel between them.
            dc.drawRect(8, 8, 51, 51);
            dc.drawImage(QRect(10, 10, 48, 48), m_avatar);
        }
        dc.setFont(font());
        const QFontMetrics fm(font());
        dc.setPen(kText);
        // 73 is the left edge and 30 the space kept on the right: a card 228 wide leaves 125 for
        // the text, and a very narrow one 0 instead of a negative width.
        const int textWidth = std::max(0, W - 30 - 73);
        const QString name = fm.elidedText(QString::fromStdWString(m_logic.NameText()), Qt::ElideRight, textWidth);
        dc.drawText(QRect(73, 11, textWidth, fm.height()), Qt::AlignLeft | Qt::TextSingleLine, name);
        if (!m_logic.StateText().empty()) {
            const QString state = fm.elidedText(QString::fromStdWString(m_logic.StateText()), Qt::ElideRight, textWidth);
            dc.drawText(QRect(73, 11 + fm.height() + 5, textWidth, fm.height()), Qt::AlignLeft | Qt::TextSingleLine,
                        state);
        }
        dc.setPen(QColor(233, 234, 241));
        dc.drawLine(2, 80, W - 2, 80);
        const CardLayout layout = Layout();
        const bool three = (m_state & kThreePage) != 0;
        for (const CardHeader& h : layout.headers) {
            if (!h.strip.Empty()) {
                bool hot = false;
                // Three pages leave two strips on the card, so each page has its own hover bit;
                // with two pages there is one strip, and one bit is enough.
                if (three)
                    hot = (h.page == 0 && (m_state & kHoverCard)) || (h.page == 1 && (m_state & kHoverMood))
                          || (h.page == 2 && (m_state & kHoverSpace));
                else
                    hot = (m_state & kHoverSingle) != 0;
                if (hot)
                    dc.fillRect(QRect(h.strip.left, h.strip.top, h.strip.right - h.strip.left,
                                      h.strip.bottom - h.strip.top),
                                QColor(214, 239, 252));
                DrawChevron(dc, W - 17, h.chevronY, h.chevron == CardChevron::Up);
            }
            dc.setPen(kText);
            // Drawing at a point sets the baseline, while labelY is the top of the text, hence the
            // added ascent.
            dc.drawText(QPoint(7, h.labelY + fm.ascent()), QString::fromWCharArray(h.label));
        }
        dc.setPen(QColor(225, 221, 245));
        for (int y : layout.separators)
            dc.drawLine(2, y, W - 2, y);
        // Fills down to the card's lower edge: with H = 300 and a start at 231 the height is 67,
        // so the border line stays visible.
        dc.fillRect(QRect(2, layout.bottomFillY, W - 4, std::max(0, H - 2 - layout.bottomFillY)),
                    QColor(236, 234, 249));
    }
    QPainter(this).drawImage(0, 0, buffer);
}

void CPopupCard::mouseMoveEvent(QMouseEvent* event)
{
    m_state |= kTracking;
    const QPoint p = event->position().toPoint();
    const std::optional<int> hit = CardHeaderAt(Layout(), p.x(), p.y());
    // Taken after kTracking is set, so only a change of the hovered strip causes a repaint and not
    // each move.
    const uint32_t before = m_state;
    if (m_state & kThreePage) {
        // All three bits are cleared first, so at most one strip is lit.
        m_state &= ~(kHoverCard | kHoverMood | kHoverSpace);
        if (hit)
            m_state |= *hit == 0 ? kHoverCard : *hit == 1 ? kHoverMood : kHoverSpace;
    } else {
        m_state = hit ? (m_state | kHoverSingle) : (m_state & ~kHoverSingle);
    }
    if (before != m_state)
        update();
}

void CPopupCard::leaveEvent(QEvent*)
{
    m_state &= ~(kHoverCard | kHoverMood | kHoverSpace | kHoverSingle | kTracking);
    update();
    OnCancel();
}

void CPopupCard::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The press relies on the hover bits that the last mouse move left, and does not test the
    // point again.
    const uint32_t hover = (m_state & kThreePage) ? (kHoverCard | kHoverMood | kHoverSpace) : kHoverSingle;
    if (m_state & hover) {
        m_state |= kPressed;
        return;
    }
    // A press elsewhere drags the card, which then stays where the user put it.
    platform::PostMessage(GetSafeHwnd(), ctl::WM_SYSCOMMAND, ctl::SC_DRAGMOVE, 0);
    // While this bit is set, ShowUser does not move the card; OnCancel clears it when the card is
    // hidden.
    m_state |= kPinned;
}

void CPopupCard::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint p = event->position().toPoint();
    const std::optional<int> hit = CardHeaderAt(Layout(), p.x(), p.y());
    if (m_state & kThreePage) {
        if (m_state & kPressed) {
            // The strip under the release decides which page opens; a release away from the strips
            // opens none.
            if (hit)
                ShowPage(*hit);
            m_state &= ~kPressed;
            update();
        } else {
            m_state &= ~(kHoverCard | kHoverMood | kHoverSpace);
        }
        return;
    }
    if ((m_state & kPressed) && hit) {
        // The strips change places with the open page, so the old highlight goes; the next move
        // sets it afresh.
        m_state &= ~(kHoverSingle | kPressed);
        // The two-page form has only one strip, that of the closed page, so a click on it always
        // swaps the two.
        ShowPage((m_state & kCardOpen) ? 1 : 0);
        return;
    }
    m_state &= ~kPressed;
}

void CPopupCard::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        OnCancel();
        return;
    }
    // Enter does nothing.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        return;
    QWidget::keyPressEvent(event);
}

bool CPopupCard::PointerInside() const
{
    // Whether the pointer is over the card (its pages lie inside it), read
    // from where the pointer is now rather than from enter and leave events:
    // moving from a contact list onto the card, the list hears of the leave
    // (and asks the card to close) before the card hears of the enter; and a
    // pointer that jumps off the card may bring it no leave at all.
    return isVisible() && rect().contains(mapFromGlobal(QCursor::pos()));
}

void CPopupCard::OnCancel()
{
    // Applies to each request alike, Esc included: while the pointer is over the card it stays
    // open and keeps its pinned state.
    if (PointerInside())
        return;
    m_state &= ~kPinned;
    // The avatar is let go while the card is hidden; ShowUser fetches it again before the next
    // showing.
    m_avatar = QImage();
    hide();
}

intptr_t CPopupCard::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    (void)lParam;
    switch (message) {
    case WM_CARD_CLOSE:
        OnCancel();
        return 0;
    case WM_CARD_RELEASE:
        // Only a wParam of 1 releases the card: the pin is dropped even if the pointer is inside
        // and OnCancel then leaves the card open.
        if (wParam == 1) {
            m_state &= ~kPinned;
            OnCancel();
        }
        return 0;
    case ctl::WM_SYSCOMMAND:
        DefaultSysCommand(this, wParam);
        return 0;
    default:
        return 0;
    }
}
