// The search result list and its header.
#include "controls/search_list.h"

#include "platform/text.h"

#include <QMouseEvent>
#include <QDate>
#include <QPainter>

#include <algorithm>
#include <cwchar>

// "1990-05-01" gives 1990. "1990/05/01" has no dash and gives 0, and so does a text that starts
// with the dash, since nothing stands before it.
int BirthYear(const std::wstring& birthday)
{
    // Only the text before the first "-" is read: a birthday without one
    // reads as no year.
    const size_t dash = birthday.find(L'-');
    if (dash == std::wstring::npos)
        return 0;
    // Read as the C library reads a decimal number: leading blanks, a sign,
    // the digits up to the first other character. Kept within a range where
    // the current year minus it cannot overflow.
    const std::wstring head = birthday.substr(0, dash);
    const long year = std::wcstol(head.c_str(), nullptr, 10);
    // The clamp is done while the value is still a long, so narrowing it to int cannot change it.
    return static_cast<int>(std::clamp(year, -100000L, 100000L));
}

// Reduces a comparison result to -1, 0 or 1, which CompareSearchRows can negate without overflow.
static int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Returns a negative, zero or positive result for a before, level with or after b. Columns 1 to 6
// have their own keys; column 0 and any other number fall back to the uid. Descending order only
// flips the sign, so equal rows stay equal in both directions.
int CompareSearchRows(const SearchResultRow& a, const SearchResultRow& b, int column, bool ascending, int currentYear)
{
    int r = 0;
    switch (column) {
    case 1: r = Sign(platform::CompareUtf16(a.name, b.name)); break;
    case 2: r = Sign(platform::CompareUtf16(a.realname, b.realname)); break;
    case 3: r = Sign(platform::CompareUtf16(a.department, b.department)); break;
    case 4: {
        const bool onA = a.status == L"available", onB = b.status == L"available";
        // An available row is the greater one, so ascending order puts it after the others. All
        // other status texts count as equal to each other.
        r = onA == onB ? 0 : onA ? 1 : -1;
        break;
    }
    case 5: r = Sign(platform::CompareUtf16(a.gender, b.gender)); break;
    case 6: {
        // By age: the older row is the greater. Rows of one birth year
        // compare equal, not one of them greater whichever comes first: the
        // sort needs an order that agrees with itself, and one that does not
        // may run past the rows it sorts.
        const int ageA = currentYear - BirthYear(a.birthday), ageB = currentYear - BirthYear(b.birthday);
        // In 2020, birth years 1980 and 2000 give ages 40 and 20, so the first row is the greater.
        // A birthday without a year reads as year 0, giving age 2020, and sorts as older than
        // both.
        r = ageA > ageB ? 1 : ageA < ageB ? -1 : 0;
        break;
    }
    default: r = Sign(platform::CompareUtf16(a.uid, b.uid)); break;
    }
    return ascending ? r : -r;
}

CSHListHeadCtrl::CSHListHeadCtrl(QWidget* parent) : QHeaderView(Qt::Horizontal, parent)
{
    setSectionsClickable(true);
    setHighlightSections(false);
}

void CSHListHeadCtrl::mousePressEvent(QMouseEvent* e)
{
    // Other buttons leave m_pressed as it was. The viewport is repainted so that paintSection can
    // show the pressed colour.
    if (e->button() == Qt::LeftButton)
        m_pressed = logicalIndexAt(e->position().toPoint());
    viewport()->update();
    QHeaderView::mousePressEvent(e);
}

void CSHListHeadCtrl::mouseReleaseEvent(QMouseEvent* e)
{
    // Cleared before the base class handles the release, because that is where sectionClicked is
    // emitted and the list sorts; a repaint from there on no longer shows the section as pressed.
    m_pressed = -1;
    viewport()->update();
    QHeaderView::mouseReleaseEvent(e);
}

QSize CSHListHeadCtrl::sizeHint() const
{
    QSize size = QHeaderView::sizeHint();
    // Half as high again as Qt's own hint, in whole pixels: 21 becomes 31.
    size.setHeight(size.height() * 3 / 2);
    return size;
}

// Sections that are not owner drawn go to Qt unchanged. For the rest this paints the background,
// the elided title and, on the marked column, the sort arrow, all measured in quarters of the
// header's height.
void CSHListHeadCtrl::paintSection(QPainter* dc, const QRect& rect, int logicalIndex) const
{
    if (!OwnerDrawn(logicalIndex)) {
        QHeaderView::paintSection(dc, rect, logicalIndex);
        return;
    }
    dc->save();
    // The pressed fill below is 4 pixels larger than the section on each side; the clip keeps it
    // off the neighbours.
    dc->setClipRect(rect);
    const QString text = model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString();
    const int align = model()->headerData(logicalIndex, orientation(), Qt::TextAlignmentRole).toInt();
    const bool pressed = logicalIndex == m_pressed;
    if (pressed)
        dc->fillRect(rect.adjusted(-4, -4, 4, 4), QColor(0, 0, 255));
    else
        dc->fillRect(rect, QColor(236, 234, 219));
    const int off = rect.height() / 4;
    QRect textRect = rect.adjusted(off, 0, -off, 0);
    const bool marked = logicalIndex == markedColumn;
    // Keeps the title clear of the arrow. With a height of 24, off is 6: in a section spanning x 0
    // to 99 the text ends at 75, and the arrow starts at about 80.
    if (marked)
        textRect.setRight(textRect.right() - 3 * off);
    // A narrow column can leave no room once the margins are taken off; the title is then skipped.
    if (!textRect.isEmpty()) {
        int flags = Qt::AlignVCenter | Qt::TextSingleLine;
        flags |= (align & Qt::AlignHCenter) ? Qt::AlignHCenter : (align & Qt::AlignRight) ? Qt::AlignRight : Qt::AlignLeft;
        dc->setPen(palette().color(QPalette::ButtonText));
        dc->drawText(textRect, flags, dc->fontMetrics().elidedText(text, Qt::ElideRight, textRect.width()));
    }
    if (marked) {
        const int x = rect.right() + 1, b = rect.height(), t = rect.top();
        const QPen light(palette().color(QPalette::Light), 1), dark(palette().color(QPalette::Dark), 1);
        // Only the row is shifted by the section's top; x is already a header coordinate, counted
        // from the section's right edge.
        auto P = [&](int px, int py) { return QPoint(px, t + py); };
        // Ascending points up and descending points down, with the left edge dark and the right
        // edge light in both.
        if (markedAscending) {
            dc->setPen(light);
            dc->drawLine(P(x - 2 * off, off), P(x - off, b - off - 1));
            dc->drawLine(P(x - off, b - off - 1), P(x - 3 * off - 2, b - off));
            dc->setPen(dark);
            dc->drawLine(P(x - 3 * off - 1, b - off - 1), P(x - 2 * off, off - 1));
        } else {
            dc->setPen(light);
            dc->drawLine(P(x - off - 1, off), P(x - 2 * off - 1, b - off));
            dc->setPen(dark);
            dc->drawLine(P(x - 2 * off - 2, b - off), P(x - 3 * off - 1, off));
            dc->drawLine(P(x - 3 * off - 1, off), P(x - off - 1, off));
        }
    }
    dc->restore();
}

CSHListCtrl::CSHListCtrl(QWidget* parent) : QTreeWidget(parent), m_head(new CSHListHeadCtrl(this))
{
    setHeader(m_head);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    // Qt's own sorting would order rows by their cell texts; here Sort orders them by the
    // SearchResultRow behind each item.
    setSortingEnabled(false);
    m_head->setSectionsClickable(true);   // the list sorts itself on clicks
    QObject::connect(m_head, &QHeaderView::sectionClicked, this, [this](int column) { OnColumnClick(column); });
}

// The item stores the row's address, not a copy, so the row must stay in place as long as the item
// does: Sort reads through it. A null row is accepted and is compared as a default one.
QTreeWidgetItem* CSHListCtrl::AddRow(const SearchResultRow* row, const QStringList& cells)
{
    auto* item = new QTreeWidgetItem(this, cells);
    item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(row)));
    return item;
}

const SearchResultRow* CSHListCtrl::Row(const QTreeWidgetItem* item)
{
    return reinterpret_cast<const SearchResultRow*>(item->data(0, Qt::UserRole).value<quintptr>());
}

// Changes only what the header shows; the rows move when Sort runs.
void CSHListCtrl::MarkColumn(bool ascending, int column)
{
    m_head->markedColumn = column;
    m_head->markedAscending = ascending;
    m_head->SetOwnerDrawn(column);
    m_head->viewport()->update();
}

void CSHListCtrl::ApplySort(int column)
{
    MarkColumn(false, column);
    m_sortColumn = column;
    Sort();
}

// A click on the current sort column reverses the order, and a click on another starts ascending.
// From column 0, clicks on 2, 2 and 6 sort ascending, descending, then ascending.
void CSHListCtrl::OnColumnClick(int column)
{
    if (column == m_sortColumn) {
        m_ascending = !m_ascending;
    } else {
        m_ascending = true;
        m_sortColumn = column;
    }
    MarkColumn(m_ascending, m_sortColumn);
    Sort();
}

void CSHListCtrl::Sort()
{
    // Items taken out belong to this function until addTopLevelItems hands them back, so nothing
    // may return in between.
    QList<QTreeWidgetItem*> items;
    while (topLevelItemCount())
        items.push_back(takeTopLevelItem(0));
    // Read once, so that every comparison in a sort uses the same year even across midnight.
    const int year = QDate::currentDate().year();
    static const SearchResultRow empty;
    // Stable, so rows with equal keys keep the order they had before the click.
    std::stable_sort(items.begin(), items.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        const SearchResultRow* ra = Row(a);
        const SearchResultRow* rb = Row(b);
        return CompareSearchRows(ra ? *ra : empty, rb ? *rb : empty, m_sortColumn, m_ascending, year) < 0;
    });
    addTopLevelItems(items);
}
