/*
 * Shows the face pickers: a panel that paints a sheet of faces, and the dialogs around it. The
 * Init functions fill m_items with a rectangle, path and id for each face, and painting, hovering
 * and clicking all work from that list. Mouse moves set m_hover, an index into the list that must
 * be cleared before items go away; a click then sends the hovered face's id to the notify window.
 * CFaceSelectDialog lives in a slot and is hidden between uses, so it reloads the custom faces
 * when shown again, while CMailFace deletes itself on closing.
 */
#include "faces/face_panel.h"

#include "qt_rect.h"

#include "faces/face_manager.h"
#include "faces/face_store.h"

#include "controls/control_support.h"
#include "controls/picture_ex.h"
#include "platform/bounded_picture.h"
#include "platform/folders.h"
#include "platform/text.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QShowEvent>
#include <QToolTip>

#include <algorithm>

// These must stay outside namespace faces, where the same names would declare different objects.
extern const unsigned char kChatFaceSheet[];
extern const unsigned kChatFaceSheetSize;
extern const unsigned char kMailFaceSheet[];
extern const unsigned kMailFaceSheetSize;

namespace faces {

namespace {

// The order is fixed by the face numbers: entry n - 1 belongs to face/n.gif. Inserting or moving a
// line would give the wrong caption to the faces after it.
const char* const kCaptions[kBuiltInFaceCount] = {
    "上板砖", "顶", "狂顶", "强", "暴寒", "反了", "人品太有问题了", "杀死", "泪如雨下", "咆哮",
    "咒骂", "愤怒", "郁闷", "懒得理你", "嗯，是，是...", "让我想想", "明白了，好的",
    "回眸，电着了没？", "嘿嘿......", "亲，你懂的......", "好孤单，好寂寞", "是什么，是什么......",
    "困死了", "要疯了啊", "全都听我说", "不管了，睡觉去", "有办法了，看我的", "害怕",
    "说不过你，让我想想", "恶心死了", "送你个礼物，亲", "调皮", "好困啊", "睡觉真好啊", "好美啊",
    "酷", "好恐怖", "晕了，晕了", "瞪大眼睛看看", "悄悄说，我听听", "好委屈啊", "咬牙切齿",
    "害羞", "眉头紧锁", "尴尬", "又熬了一夜，\n我的熊猫眼", "真是笑掉大牙了",
    "妥了,放心吧", "好奇怪，为什么呢?", "哇，太神了",
};


} // namespace

// Numbers start at 1. One outside the range gives an empty string, which the accessibility code
// uses to tell that a face has no built-in caption.
QString BuiltInFaceCaption(int n)
{
    return n >= 1 && n <= kBuiltInFaceCount ? QString::fromUtf8(kCaptions[n - 1]) : QString();
}

// "Face\" and the number on Windows; the installed tree keeps its folders
// in lower case, which a case-sensitive file system tells apart.
QString BuiltInFacePath(int n)
{
    return QString::fromStdWString(platform::GetAppPath()) + QStringLiteral("face/%1.gif").arg(n);
}

// An unknown id, like data that cannot be decoded, gives a null image, so callers test isNull
// before they rely on it.
QImage LoadFaceSheet(int id)
{
    if (id == 9000) {
        return QImage::fromData(kChatFaceSheet, static_cast<int>(kChatFaceSheetSize), "GIF");
    }
    if (id == 10000) {
        return QImage::fromData(kMailFaceSheet, static_cast<int>(kMailFaceSheetSize), "GIF");
    }
    return {};
}

// ---- Panel -----------------------------------------------------------------------

CFacePanel::CFacePanel(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("IM_FaceSelect"));
    // Without tracking, moves would arrive only while a button is held down, and hovering would
    // not work.
    setMouseTracking(true);
    // Qt no longer clears the background, so paintEvent has to cover the whole widget, which its
    // first fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // While this timer runs, CheckPointer compares the real pointer position with the panel ten
    // times a second, so the highlight also goes away when no leave event arrives.
    m_hoverTimer.setInterval(100);
    connect(&m_hoverTimer, &QTimer::timeout, this, [this] { CheckPointer(); });
    m_captionTimer.setSingleShot(true);
    connect(&m_captionTimer, &QTimer::timeout, this, [this] { ShowCaption(); });
}

CFacePanel::~CFacePanel() { FreeItems(); }

// The hover index goes together with the list, since it would otherwise point at an item that no
// longer exists.
void CFacePanel::FreeItems()
{
    m_items.clear();
    m_hover = -1;
}

QString CFacePanel::ItemPath(int position) const
{
    return position >= 0 && position < static_cast<int>(m_items.size()) ? m_items[static_cast<size_t>(position)].path
                                                                      : QString();
}

// Built-in faces take the first kBuiltInFaceCount positions and custom ones follow.
// ReloadCustomFaces and the caption test in mouseMoveEvent depend on that order. Positions count
// from 0 but files from 1, so position 0 shows face/1.gif.
void CFacePanel::InitChatFaces()
{
    FreeItems();
    for (int i = 0; i < kBuiltInFaceCount; ++i) {
        m_items.push_back({BuiltInFaceRect(i), BuiltInFacePath(i + 1), kBuiltInFaceFirstId + i, false});
    }
    m_chat = true;
    LoadCustomFaces();
    if (m_preview == nullptr) {
        m_preview = new CPictureEx(this);
        // The pointer's moves over the preview belong to the panel below it.
        m_preview->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_preview->setGeometry(0, 0, 94, 96);
        m_preview->hide();
    }
}

void CFacePanel::LoadCustomFaces()
{
    // A strip that exists means the custom faces are loaded already; ReloadCustomFaces drops it
    // first to get past this check.
    if (!m_customStrip.isNull()) {
        return;
    }
    FaceIndex index(platform::W2UTF8(platform::GetCustomFaceDir()));
    // Without a readable index the strip stays null, so nothing is painted for custom faces and
    // the next call tries again.
    if (index.Load() != FaceIndex::LoadResult::Loaded) {
        return;
    }
    m_customCount = static_cast<int>(index.Entries().size());
    m_customStrip = QImage(381, 94, QImage::Format_ARGB32_Premultiplied);
    m_customStrip.fill(Qt::white);
    QPainter p(&m_customStrip);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int c = 0; c < kShownCustomFaces && c < m_customCount; ++c) {
        const QString path = QString::fromStdString(index.PathOf(index.Entries()[static_cast<size_t>(c)].file));
        // The item is added before its picture is read. A picture that cannot be read leaves a
        // white cell, but the positions and ids of the faces after it still match the index.
        m_items.push_back({CustomFaceRect(c), path, kCustomFaceFirstId + c, false});
        const QImage picture = platform::ReadBoundedPicture(path, platform::ShownPictureLimits());
        if (!picture.isNull()) {
            p.drawImage(ToQRect(CustomStripPictureRect(c, picture.width(), picture.height())), picture);
        }
    }
}

void CFacePanel::ReloadCustomFaces()
{
    if (!m_chat) {
        return;
    }
    // This has to precede the erase, because m_hover may refer to one of the custom items about to
    // go.
    ClearHot();
    HidePreview();
    // The minimum keeps the iterator inside a list shorter than the built-in count; an empty list
    // erases nothing.
    m_items.erase(m_items.begin() + std::min<size_t>(m_items.size(), kBuiltInFaceCount), m_items.end());
    m_customStrip = QImage();
    m_customCount = 0;
    LoadCustomFaces();
    update();
}

void CFacePanel::InitMailFaces(int horizontalGap, int verticalGap)
{
    FreeItems();
    m_chat = false;
    for (int i = 0; i < kMailFaceCount; ++i) {
        m_items.push_back({MailFaceRect(i, horizontalGap, verticalGap), QString(), i, false});
    }
}

void CFacePanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    if (!m_sheet.isNull()) {
        // The conversion gives a separate copy in a format that QPainter can draw on, which an
        // indexed GIF image is not. The strip is painted into that copy, so m_sheet stays clean
        // and a reload never leaves old faces behind.
        QImage sheet = m_sheet.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (m_chat && !m_customStrip.isNull()) {
            QPainter sp(&sheet);
            sp.drawImage(QPoint(3, 170), m_customStrip);
        }
        p.drawImage(QPoint(0, 0), sheet);
    }
    for (const FaceItem& item : m_items) {
        if (item.hot) {
            p.setPen(ColorRef(0xC56A31));
            p.setBrush(Qt::NoBrush);
            if (m_chat) {
                // With a one-pixel pen drawRect covers one pixel more each way, so this frame
                // takes up 32 by 33 pixels.
                p.drawRect(item.rect.left, item.rect.top + 1, 31, 32);
            } else {
                p.drawRect(item.rect.left, item.rect.top, 25, 24);
            }
        }
    }
}

// Also stops the caption timer, so that no caption appears for a face the pointer has left. Hiding
// the preview and repainting are left to the caller.
void CFacePanel::ClearHot()
{
    if (m_hover >= 0 && m_hover < static_cast<int>(m_items.size())) {
        m_items[static_cast<size_t>(m_hover)].hot = false;
    }
    m_hover = -1;
    setToolTip(QString());
    m_captionTimer.stop();
}

bool CFacePanel::event(QEvent* event)
{
    // Qt's own tooltip is swallowed here, because ShowCaption puts the caption up after the
    // panel's own delay.
    if (event->type() == QEvent::ToolTip) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void CFacePanel::ShowCaption()
{
    // The pointer may have left the panel while the timer ran, so its position is checked again.
    if (m_hover >= 0 && !toolTip().isEmpty() && rect().contains(mapFromGlobal(QCursor::pos())))
        QToolTip::showText(QCursor::pos(), toolTip(), this);
}

void CFacePanel::mouseMoveEvent(QMouseEvent* event)
{
    // CheckPointer stops the timer once the pointer is outside, so the next move has to start it
    // again.
    if (!m_hoverTimer.isActive()) {
        m_hoverTimer.start();
    }
    const QPoint pos = event->position().toPoint();
    int hit = -1;
    for (int i = 0; i < static_cast<int>(m_items.size()) && i < 86; ++i) {
        if (m_items[static_cast<size_t>(i)].rect.Contains({pos.x(), pos.y()})) {
            hit = i;
            break;
        }
    }
    if (hit < 0) {
        if (m_hover >= 0) {
            ClearHot();
            HidePreview();
            update();
        }
        return;
    }
    // Staying on the same face must not go further, or each small move would load the preview
    // again and restart its animation.
    if (hit == m_hover) {
        return;
    }
    ClearHot();
    FaceItem& item = m_items[static_cast<size_t>(hit)];
    item.hot = true;
    if (m_preview != nullptr) {
        // When no position is returned, the preview stays where it is.
        if (const auto at = PreviewPosition(pos.x(), m_preview->isVisible())) {
            m_preview->move(at->x, at->y);
        }
        m_preview->show();
        m_preview->Stop();
        if (m_preview->Load(item.path)) {
            m_preview->Draw();
        }
    }
    update();
    m_hover = hit;
    // Moving on while a caption is up brings the next one after 100 ms; otherwise the pointer has
    // to rest for 500 ms. The state is read before the caption is changed.
    const bool captionShowing = QToolTip::isVisible();
    setToolTip(m_captions && hit < kBuiltInFaceCount ? BuiltInFaceCaption(hit + 1) : QString());
    setToolTipDuration(-1);
    if (toolTip().isEmpty())
        QToolTip::hideText();
    else
        m_captionTimer.start(captionShowing ? 100 : 500);
}

void CFacePanel::HidePreview()
{
    if (m_preview != nullptr) {
        m_preview->hide();
        m_preview->Stop();
    }
}

void CFacePanel::CheckPointer()
{
    if (!rect().contains(mapFromGlobal(QCursor::pos()))) {
        m_hoverTimer.stop();
        ClearHot();
        HidePreview();
        update();
    }
}

void CFacePanel::leaveEvent(QEvent*)
{
    if (m_hover >= 0) {
        ClearHot();
        HidePreview();
        update();
    }
}

// Uses the face found by the last move, not the position of the press, so a click with nothing
// highlighted sends nothing.
void CFacePanel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_hover >= 0 && m_hover < static_cast<int>(m_items.size())) {
        platform::SendMessage(m_notify, WM_FACE_CHOSEN, 0, m_items[static_cast<size_t>(m_hover)].id);
    }
}

// ---- Pickers -----------------------------------------------------------------------

CExtURLLinkButton::CExtURLLinkButton(QWidget* parent) : CURLLinkButton(parent)
{
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Closing only hides a CFaceSelectDialog, which does not have WA_DeleteOnClose, so this
        // button still exists when the manager opens.
        if (QWidget* picker = window()) {
            picker->close();
        }
        OpenFaceManager();
    });
}

CFaceSelectDialog::CFaceSelectDialog(QWidget* parent) : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("FaceSelectDialog"));
    resize(394, 314);
    m_panel = new CFacePanel(this);
    m_link = new CExtURLLinkButton(this);
    // The link is shown: it is the only way to the custom-face manager.
    m_link->setText(QStringLiteral("添加自定义表情"));
    m_link->controlId = 1171;
    m_link->normalColour = ColorRef(0x8E8275);
    m_link->hoverColour = ColorRef(0x734B17);
    m_link->visitedColour = ColorRef(0x8E8275);
    m_link->backgroundColour = Qt::white;
    m_link->setCursor(Qt::PointingHandCursor);
    m_link->setFocusPolicy(Qt::NoFocus);
    const QImage sheet = LoadFaceSheet(9000);
    if (!sheet.isNull()) {
        m_panel->SetSheet(sheet);
        m_panel->InitChatFaces();
        m_panel->setGeometry(3, 20, 388, 268);
        m_link->setGeometry(3, 294, m_link->fontMetrics().horizontalAdvance(m_link->text()) + 6, 18);
    }
}

// The manager window goes with the picker, even if it is still open at that time.
CFaceSelectDialog::~CFaceSelectDialog()
{
    m_panel->FreeItems();
    FaceManagerSlot().reset();
}

void CFaceSelectDialog::SetNotifyWindow(platform::WindowHandle window)
{
    m_notify = window;
    m_panel->SetNotifyWindow(window);
}

void CFaceSelectDialog::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setPen(ColorRef(0xCCCCCC));
    // The frame is drawn one pixel smaller than the widget, or its right and bottom lines would
    // fall outside: 393 by 313 for a window of 394 by 314.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void CFaceSelectDialog::keyPressEvent(QKeyEvent* event)
{
    // QDialog would press a default button on these keys, so they stop here. Escape still reaches
    // QDialog and hides the picker.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        return;
    }
    QDialog::keyPressEvent(event);
}

void CFaceSelectDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // One picker serves every window of its kind and is only hidden between
    // openings: faces added or deleted in the face manager meanwhile (it is
    // opened from this picker's link) must be there, or gone, when it shows
    // again, as they are in a picker made anew.
    if (!event->spontaneous()) {
        if (m_shownBefore) {
            m_panel->ReloadCustomFaces();
        }
        m_shownBefore = true;
    }
}

// The picker does not hide itself when it loses activation; it tells the notify window, provided
// that window still exists. CMailFace closes itself instead.
void CFaceSelectDialog::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // The link lives in this window, so moving the focus to it never
    // deactivates the picker.
    if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow() &&
        platform::IsWindow(m_notify)) {
        platform::SendMessage(m_notify, WM_FACE_PICKER_CLOSED, 0, 0);
    }
}

CMailFace::CMailFace(QWidget* parent) : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint)
{
    // Closing deletes the object, so it has to be created with new and must not be held by an
    // owning pointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("MailFace"));
    m_panel = new CFacePanel(this);
    m_panel->SetSheet(LoadFaceSheet(10000));
    m_panel->InitMailFaces(3, 4);
    m_panel->setGeometry(0, 0, 309, 189);
    m_panel->SetCaptions(false);
    resize(309, 189);
}

void CMailFace::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CMailFace::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // Closing hides the window and changes its activation again; the isVisible test keeps that
    // from closing it twice.
    if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow()) {
        close();
    }
}

// Each access makes sure the quit handler is connected, so a picker put in the slot is destroyed
// while the application still exists. The group slot works the same way.
std::unique_ptr<CFaceSelectDialog>& ChatFacePickerSlot()
{
    static std::unique_ptr<CFaceSelectDialog> slot;
    EmptyFaceSlotsOnQuit();
    return slot;
}

std::unique_ptr<CFaceSelectDialog>& GroupFacePickerSlot()
{
    static std::unique_ptr<CFaceSelectDialog> slot;
    EmptyFaceSlotsOnQuit();
    return slot;
}

} // namespace faces
