// The list of the user-search results: a report list whose column headers
// sort its rows (ascending on the first click of a column, reversing on each
// further click) and whose own header draws the sorted column's arrow on a
// flat background, one and a half times the usual height. Rows carry the
// results page's SearchResultRow records, which the list never copies or
// frees.
#pragma once

#include <QHeaderView>
#include <QTreeWidget>

#include <set>

#include <string>

// One user of a search reply.
struct SearchResultRow {
    std::wstring uid, name, realname, department, status, gender, birthday;
};

// The sort callback: r by `column` (0 uid, 1 name, 2 realname, 3 department,
// 4 online with "available" greater, 5 gender, 6 age, older greater; any
// other column uid), r when ascending, else -r. Texts compare ordinally on
// UTF-16 code units; equal birth years compare equal.
int CompareSearchRows(const SearchResultRow& a, const SearchResultRow& b, int column, bool ascending, int currentYear);

// The decimal number at the start of a birthday, up to the first "-"; 0 when
// there is none.
int BirthYear(const std::wstring& birthday);

class CSHListHeadCtrl : public QHeaderView {
public:
    explicit CSHListHeadCtrl(QWidget* parent = nullptr);

    int markedColumn = 1;
    bool markedAscending = false;   // true draws the upward arrow

    QSize sizeHint() const override;   // one and a half times the usual height

    // A column once marked is drawn by the header itself from then on (flat
    // ground, its text, the arrow while marked); the others keep the style's
    // own look.
    void SetOwnerDrawn(int column) { m_ownerDrawn.insert(column); }
    bool OwnerDrawn(int column) const { return m_ownerDrawn.count(column) != 0; }

protected:
    void paintSection(QPainter* dc, const QRect& rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    int m_pressed = -1;
    std::set<int> m_ownerDrawn;
};

class CSHListCtrl : public QTreeWidget {
public:
    explicit CSHListCtrl(QWidget* parent = nullptr);

    // Appends a row showing `cells`; the record stays the owner's.
    QTreeWidgetItem* AddRow(const SearchResultRow* row, const QStringList& cells);
    static const SearchResultRow* Row(const QTreeWidgetItem* item);

    void MarkColumn(bool ascending, int column);
    // After a fill: the downward arrow on `column`, sorted in the current
    // direction (descending until a column is clicked, as the arrow shows).
    void ApplySort(int column);
    void OnColumnClick(int column);

    bool Ascending() const { return m_ascending; }
    int SortColumn() const { return m_sortColumn; }
    CSHListHeadCtrl* Head() const { return m_head; }

private:
    void Sort();

    CSHListHeadCtrl* m_head;
    bool m_ascending = false;
    int m_sortColumn = 1;
};
