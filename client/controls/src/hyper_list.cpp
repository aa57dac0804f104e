// The announcement list.
#include "controls/hyper_list.h"

#include "platform/winmsg.h"

#include <QApplication>
#include <QDateTime>
#include <QTimeZone>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QWheelEvent>

#include <algorithm>
#include <cwchar>
#include <map>

namespace {
// Item data role that holds the address of the row's ProclaimListItem as an integer. The item does
// not own the record: m_records does, so the items have to go before the records do.
constexpr int kRecordRole = Qt::UserRole + 1;
}

// Turns seconds since 1970 in UTC into the user's local time. "1700000000" is 2023-11-14 22:13:20
// UTC and reads 2023-11-15 06:13:20 on a machine set to UTC+8.
QString FormatProclaimTime(const std::wstring& seconds)
{
    // Read as the C library reads a decimal number: leading blanks, a sign,
    // the digits up to the first other character ("1700000000 " and
    // "1700000000x" are that time; text without digits is 0). The value is
    // kept in 64 bits where a 32-bit time would wrap in 2038 and show a
    // deadline after it as a day in 1901.
    const qint64 value = std::wcstoll(seconds.c_str(), nullptr, 10);
    const QDateTime local = QDateTime::fromSecsSinceEpoch(value, Qt::UTC).toLocalTime();
    return local.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// Builds the one text a screen reader gets for a card. The five values go into a single arg()
// call, which fills the places in one pass: a title that itself contains "%5" stays as typed,
// where chained calls would replace it.
QString ProclaimAccessibleText(const ProclaimListItem& record,
                               const std::function<QString(const std::wstring&)>& nameFor)
{
    // Without a name lookup the sender's id stands in for the name, as it does in the painted
    // card.
    const QString name = nameFor ? nameFor(record.sender) : QString::fromStdWString(record.sender);
    return QStringLiteral("发送者：%1 发布时间：%2 截止时间：%3 公告标题：%4 公告内容：%5")
        .arg(name, FormatProclaimTime(record.published), FormatProclaimTime(record.deadline),
             QString::fromStdWString(record.title), QString::fromStdWString(record.content));
}

// Places the two links relative to the card's right edge and top. Painting and the click zones
// both use this result, so a link moved here stays clickable where it is drawn.
ProclaimLinks LayoutProclaimLinks(const QRect& card, bool own)
{
    // QRect::right() is the last pixel inside the card, so r is one past it. For a card at 0,0
    // that is 300 wide, r is 300: the view link covers x 230 to 253 and the remove link x 269 to
    // 292, both y 109 to 120.
    const int r = card.right() + 1, t = card.top();
    ProclaimLinks links;
    links.view = QRect(QPoint(r - 70, t + 109), QPoint(r - 46 - 1, t + 121 - 1));
    if (own)
        links.remove = QRect(QPoint(r - 31, t + 109), QPoint(r - 7 - 1, t + 121 - 1));
    // For another sender's card, remove is still the default empty rectangle, which contains no
    // point.
    return links;
}

// Converts one wheel event into a number of scroll bar steps. A notch of 120 with 3 lines gives 3
// steps, -240 gives 6 downwards. The division truncates: 40 with 3 lines is 1 step, 30 with 3
// lines is 0.
WheelScrolls WheelScrollsFor(int delta, int lines)
{
    WheelScrolls s;
    s.up = delta > 0;
    // A setting of -1 means a page at a time: one page for each event with a delta, however large
    // the delta is.
    if (lines == -1) {
        s.page = true;
        s.count = delta != 0 ? 1 : 0;
        return s;
    }
    // A line count of 0 or another negative value gives no steps, as max() raises it to 0 first.
    s.count = std::abs(delta) * std::max(lines, 0) / 120;
    return s;
}

// Built on the first call and kept until the program ends, so a caller may hold on to the
// reference.
const HyperListStyle& DefaultHyperListStyle()
{
    static const HyperListStyle style;
    return style;
}

// The built-in pictures of a sender without a loadable avatar: 136 for a
// woman, 135 otherwise (files beside the program; none: nothing is drawn).
// Each is read once per program path; a picture that cannot be read yet is
// not kept, but looked for again at the next paint.
static QImage GenderPicture(bool female)
{
    static std::map<QString, QImage> pictures; // painting is on the UI thread only
    const QString path = ProgramResourcePath(female ? 136 : 135, "png");
    if (auto it = pictures.find(path); it != pictures.end())
        return it->second;
    QImage picture(path);
    if (!picture.isNull())
        pictures.emplace(path, picture);
    return picture;
}

// Draws one announcement card and, while doing so, tells the list where its links are. The mouse
// handlers depend on that: a card has no clickable links until it has been painted once.
class CHyperListBox::Delegate : public QStyledItemDelegate {
public:
    explicit Delegate(CHyperListBox* list) : QStyledItemDelegate(list), m_list(list) {}
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        // Width 0 asks for no horizontal room. The painted offsets reach 121 pixels below the
        // card's top, so a smaller cardHeight would push the links out of the card.
        return QSize(0, m_list->m_style.cardHeight);
    }
    void paint(QPainter* dc, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const HyperListStyle& style = m_list->m_style;
        const QRect card = option.rect;
        const int L = card.left(), T = card.top();
        dc->save();
        dc->fillRect(card, Qt::white);
        const ProclaimListItem* record = m_list->Record(index.row());
        if (!record) {
            dc->restore();
            return;
        }
        // Own announcements alone get a remove link and its click zone.
        const bool own = record->sender == m_list->ownId;
        // The avatar lookup comes first, then the gender picture. With no gender lookup set, the
        // test is false and picture 135 is used.
        QImage avatar = m_list->avatarFor ? m_list->avatarFor(record->sender) : QImage();
        if (avatar.isNull())
            avatar = GenderPicture(m_list->genderFor && m_list->genderFor(record->sender) == L"F");
        dc->setRenderHint(QPainter::SmoothPixmapTransform);
        if (!avatar.isNull())
            dc->drawImage(QRect(L + 4, T + 4, 35, 35), avatar);

        QFont normal = m_list->font();
        normal.setBold(false);
        QFont bold = normal;
        bold.setBold(true);
        // Elides with the metrics of the painter's current font, so setFont has to come before
        // each call that needs another font.
        const auto text = [&](const QRect& r, const QString& s, int align = Qt::AlignLeft) {
            dc->drawText(r, align | Qt::AlignVCenter | Qt::TextSingleLine,
                         dc->fontMetrics().elidedText(s, Qt::ElideRight, r.width()));
        };
        // Right and bottom are exclusive here: box(4, 43, 64, 55) is 60 pixels wide and 12 high.
        const auto box = [](int l, int t, int r, int b) { return QRect(QPoint(l, t), QPoint(r - 1, b - 1)); };
        dc->setFont(normal);
        dc->setPen(Qt::black);
        text(box(L + 44, T + 18, L + 92, T + 30), QStringLiteral("发送者："));
        dc->setPen(style.senderName);
        const QString name = m_list->nameFor ? m_list->nameFor(record->sender) : QString::fromStdWString(record->sender);
        text(box(L + 94, T + 18, L + 166, T + 30), name);

        dc->setPen(style.times);
        text(box(L + 4, T + 43, L + 64, T + 55), QStringLiteral("发布时间："));
        // The time values get 20 pixels more than the labels' grid so a whole
        // "YYYY-MM-DD hh:mm:ss" fits in the list's font.
        text(box(L + 68, T + 43, L + 208, T + 55), FormatProclaimTime(record->published));
        text(box(L + 4, T + 59, L + 64, T + 71), QStringLiteral("截止时间："));
        text(box(L + 68, T + 59, L + 208, T + 71), FormatProclaimTime(record->deadline));

        // A readState of "0" shows title and content in bold, with their labels; other values use
        // the normal font.
        dc->setFont(record->readState == L"0" ? bold : normal);
        dc->setPen(Qt::black);
        const QString titleLabel = QStringLiteral("公告标题：");
        // Measured after the font is set, because the bold label can be wider. Both values start
        // at 8 + w, which keeps title and content in one column.
        const int w = dc->fontMetrics().horizontalAdvance(titleLabel);
        text(box(L + 4, T + 75, L + 4 + w, T + 87), titleLabel);
        text(box(L + 8 + w, T + 75, L + 128 + w, T + 87), QString::fromStdWString(record->title));
        text(box(L + 4, T + 91, L + 4 + w, T + 103), QStringLiteral("公告内容："));
        text(box(L + 8 + w, T + 91, L + 128 + w, T + 103), QString::fromStdWString(record->content));

        // Back to the normal font, or the links of a bold card would be bold as well.
        dc->setFont(normal);
        dc->setPen(style.link);
        const ProclaimLinks links = LayoutProclaimLinks(card, own);
        text(links.view, QStringLiteral("查看"));
        // The zone is in viewport coordinates and moves when the list scrolls, so it is stored
        // again at each paint. Kind 1 is view, kind 2 is remove.
        m_list->SetZone(1, links.view, record);
        if (own) {
            text(links.remove, QStringLiteral("删除"));
            m_list->SetZone(2, links.remove, record);
        }
        dc->setPen(style.separator);
        dc->drawLine(QPoint(L, card.bottom()), QPoint(card.right(), card.bottom()));
        dc->restore();
    }

private:
    CHyperListBox* m_list;
};

CHyperListBox::CHyperListBox(QWidget* parent, const HyperListStyle& style) : QListWidget(parent), m_style(style)
{
    setItemDelegate(new Delegate(this));
    // Without tracking, move events arrive only while a button is held, and the hand cursor would
    // not follow the pointer.
    setMouseTracking(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    // One single step of the scroll bar is one card in this mode, so the line count in wheelEvent
    // counts cards.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    QFont font(QStringLiteral("微软雅黑"));
    font.setPixelSize(12);
    setFont(font);
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::white);
    setPalette(colours);
}

CHyperListBox::~CHyperListBox() = default;

// Adds a card at the top or the end. An id that was added before still gets a new card; it is just
// not listed a second time in m_knownIds.
void CHyperListBox::AddProclaimItem(const std::wstring& id, const std::wstring& sender, const std::wstring& published,
                                    const std::wstring& deadline, const std::wstring& title,
                                    const std::wstring& content, const std::wstring& readState, bool atTop)
{
    setUpdatesEnabled(false);
    auto record = std::make_unique<ProclaimListItem>(
        ProclaimListItem{id, sender, published, deadline, title, content, readState});
    auto* item = new QListWidgetItem;
    // Set before the item is inserted, so the view never handles a row that has no record yet.
    item->setData(kRecordRole, QVariant::fromValue(reinterpret_cast<quintptr>(record.get())));
    // The card is painted: a screen reader reads it from its accessible text.
    item->setData(Qt::AccessibleTextRole, ProclaimAccessibleText(*record, nameFor));
    if (atTop)
        insertItem(0, item);
    else
        addItem(item);
    // Records stay in the order they were added, which differs from the row order once atTop is
    // used: get a row's record through Record(), not by indexing here. Moving the unique_ptr
    // leaves the record's address, already stored in the item, unchanged.
    m_records.push_back(std::move(record));
    // Counts up from the -1 that DeleteAllItemData sets, so the first card after it makes this 0.
    ++m_lastIndex;
    if (!HasProclaimId(id))
        m_knownIds.push_back(id);
    setUpdatesEnabled(true);
    viewport()->update();
}

// Items and zones hold plain pointers to the records, so both are emptied before the records are
// freed. m_knownIds is kept: HasProclaimId still answers true for the ids shown before.
void CHyperListBox::DeleteAllItemData()
{
    clear();
    m_zones.clear();
    m_records.clear();
    m_lastIndex = -1;
}

// Needed when names become known after the cards were added. The accessible text is a stored copy
// and has to be rebuilt; the painted name is looked up at each paint, so a repaint is enough for
// it.
void CHyperListBox::RefreshNames()
{
    for (int row = 0; row < count(); ++row)
        if (const ProclaimListItem* record = Record(row))
            item(row)->setData(Qt::AccessibleTextRole, ProclaimAccessibleText(*record, nameFor));
    viewport()->update();
}

bool CHyperListBox::HasProclaimId(const std::wstring& id) const
{
    return std::find(m_knownIds.begin(), m_knownIds.end(), id) != m_knownIds.end();
}

// Null for a row outside the list, and also for an item without the role, whose missing value
// reads as 0.
const ProclaimListItem* CHyperListBox::Record(int row) const
{
    const QListWidgetItem* entry = item(row);
    return entry ? reinterpret_cast<const ProclaimListItem*>(entry->data(kRecordRole).value<quintptr>()) : nullptr;
}

ProclaimListItem* CHyperListBox::Record(int row)
{
    const QListWidgetItem* entry = item(row);
    return entry ? reinterpret_cast<ProclaimListItem*>(entry->data(kRecordRole).value<quintptr>()) : nullptr;
}

// Keeps one zone for each pair of kind and record. A repaint moves the existing rectangle, so
// m_zones does not grow with the number of paints.
void CHyperListBox::SetZone(int kind, const QRect& rect, const ProclaimListItem* record) const
{
    for (Zone& zone : m_zones)
        if (zone.kind == kind && zone.record == record) {
            zone.rect = rect;
            return;
        }
    m_zones.push_back({kind, rect, record});
}

// Returns the kind of the first zone under the point, or 0 for none, so 0 cannot be used as a
// kind. The record is found separately by the callers, through indexAt.
int CHyperListBox::HitKind(const QPoint& pos) const
{
    for (const Zone& zone : m_zones)
        if (zone.rect.contains(pos))
            return zone.kind;
    return 0;
}

void CHyperListBox::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint pos = e->position().toPoint();
    const int kind = HitKind(pos);
    const QModelIndex index = indexAt(pos);
    const ProclaimListItem* record = index.isValid() ? Record(index.row()) : nullptr;
    if (kind && !record)
        return;   // below the last entry or an entry without a record: unchanged
    // The record is not null where it is read: a kind other than 0 without a record has returned
    // above, and kind 0 stops before the comparison.
    const bool hand = kind == 1 || (kind == 2 && record->sender == ownId);
    viewport()->setCursor(hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void CHyperListBox::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    const QPoint pos = e->position().toPoint();
    const int kind = HitKind(pos);
    const QModelIndex index = indexAt(pos);
    const ProclaimListItem* record = index.isValid() ? Record(index.row()) : nullptr;
    if (kind && record) {
        const auto wParam = static_cast<uintptr_t>(index.row());
        // Points at the id inside the record. DeleteAllItemData frees that string, so a receiver
        // that clears the list has to copy the id first.
        const auto lParam = reinterpret_cast<intptr_t>(&record->id);
        // Both messages carry the row and the id's address. The sender is compared again before a
        // delete is reported, the same test that decides whether the link is drawn.
        if (kind == 1)
            platform::SendMessage(ParentWindow(this), WM_PROCLAIM_VIEW, wParam, lParam);
        else if (record->sender == ownId)
            platform::SendMessage(ParentWindow(this), WM_PROCLAIM_DELETE, wParam, lParam);
    }
    viewport()->update();
}

void CHyperListBox::wheelEvent(QWheelEvent* e)
{
    // A wheelLines of -2 takes the desktop's setting; other values, -1 for pages included,
    // override it.
    const int lines = wheelLines == -2 ? QApplication::wheelScrollLines() : wheelLines;
    const WheelScrolls s = WheelScrollsFor(e->angleDelta().y(), lines);
    QScrollBar* bar = verticalScrollBar();
    for (int i = 0; i < s.count; ++i) {
        if (s.page)
            bar->triggerAction(s.up ? QAbstractSlider::SliderPageStepSub : QAbstractSlider::SliderPageStepAdd);
        else
            bar->triggerAction(s.up ? QAbstractSlider::SliderSingleStepSub : QAbstractSlider::SliderSingleStepAdd);
    }
    // Accepted even when nothing scrolled, so a scrollable parent does not move when this list is
    // at its end.
    e->accept();
}
