// The search result list: the comparator table, the first direction and the
// column clicks under real input, and a screenshot.
#include "controls_support.h"

#include "controls/search_list.h"

using namespace controlstest;

namespace {

// Fills only the fields the comparator cases need: uid is column 0, name 1, status 4 and birthday
// 6. The others stay empty.
SearchResultRow R(const wchar_t* uid, const wchar_t* name, const wchar_t* status, const wchar_t* birthday)
{
    return {uid, name, L"", L"", status, L"", birthday};
}

TEST(SearchRows, ComparatorTable)
{
    struct Case {
        SearchResultRow a, b;
        int column;
        int ascending, descending;
    };
    // In the status column only "available" stands apart: it ranks above the rest, and any two
    // other states are equal, as "dnd" and "unavailable" show. A column without a rule of its own,
    // such as 9, compares like the uid column.
    const Case cases[] = {
        {R(L"amy", L"", L"", L""), R(L"bob", L"", L"", L""), 0, -1, 1},
        {R(L"x", L"Zed", L"", L""), R(L"x", L"abe", L"", L""), 1, -1, 1},   // case-sensitive: 'Z' < 'a'
        {R(L"x", L"same", L"", L""), R(L"y", L"same", L"", L""), 1, 0, 0},
        {R(L"a", L"", L"available", L""), R(L"b", L"", L"away", L""), 4, 1, -1},
        {R(L"a", L"", L"dnd", L""), R(L"b", L"", L"unavailable", L""), 4, 0, 0},
        {R(L"a", L"", L"", L"1980-01-02"), R(L"b", L"", L"", L"1990-05-06"), 6, 1, -1},   // older is greater
        {R(L"a", L"", L"", L"1980-01-02"), R(L"b", L"", L"", L"1980-12-31"), 6, 0, 0},    // equal years are equal
        {R(L"a", L"", L"", L""), R(L"b", L"", L"", L"2000-01-01"), 6, 1, -1},             // no year reads as 0
        {R(L"a", L"", L"", L"1980"), R(L"b", L"", L"", L"2000-01-01"), 6, 1, -1},         // nor one without its "-"
        {R(L"amy", L"", L"", L""), R(L"bob", L"", L"", L""), 9, -1, 1},
    };
    for (const Case& c : cases) {
        // The current year is passed in, so results do not change with the calendar. Birthdays
        // compare by age: 2026 - 1980 = 46 is greater than 2026 - 1990 = 36, and a missing year
        // counts as age 2026.
        EXPECT_EQ(CompareSearchRows(c.a, c.b, c.column, true, 2026), c.ascending) << c.column;
        EXPECT_EQ(CompareSearchRows(c.a, c.b, c.column, false, 2026), c.descending) << c.column;
    }
    EXPECT_EQ(BirthYear(L"1985-03-01"), 1985);
    EXPECT_EQ(BirthYear(L""), 0);
    EXPECT_EQ(BirthYear(L"1985"), 0);
    // The year is read as a decimal number: blanks and a sign before it, and
    // anything after its digits up to the "-", do not lose it.
    EXPECT_EQ(BirthYear(L" 1985-03-01"), 1985);
    EXPECT_EQ(BirthYear(L"+1985-03-01"), 1985);
    EXPECT_EQ(BirthYear(L"1985y-03-01"), 1985);
    EXPECT_EQ(BirthYear(L"abc-03-01"), 0);
    // A number too large for an int is capped at 100000 instead of overflowing, so subtracting it
    // from the current year still gives a valid int.
    EXPECT_EQ(BirthYear(L"99999999999999999999-01-01"), 100000);
}

// Reads the rows in their displayed order, top to bottom, so a test can compare the result of a
// sort directly.
QStringList Uids(const CSHListCtrl& list)
{
    QStringList out;
    for (int i = 0; i < list.topLevelItemCount(); ++i)
        out << QString::fromStdWString(CSHListCtrl::Row(list.topLevelItem(i))->uid);
    return out;
}

TEST(SearchList, ColumnClicksSortAndTurnTheArrow)
{
    std::vector<SearchResultRow> rows = {
        {L"li", L"小李", L"李明", L"研发部", L"available", L"男", L"1990-01-01"},
        {L"wang", L"老王", L"王强", L"市场部", L"away", L"男", L"1975-06-01"},
        {L"zhao", L"阿赵", L"赵敏", L"研发部", L"unavailable", L"女", L"1990-09-09"},
        {L"chen", L"陈陈", L"陈晨", L"财务部", L"available", L"女", L"1982-02-02"},
    };
    Owner owner;
    owner.resize(520, 200);
    auto* list = new CSHListCtrl(&owner);
    list->setGeometry(0, 0, 500, 180);
    list->setHeaderLabels({QStringLiteral("帐号"), QStringLiteral("昵称"), QStringLiteral("姓名"),
                           QStringLiteral("部门"), QStringLiteral("在线"), QStringLiteral("性别"), QStringLiteral("年龄")});
    list->headerItem()->setTextAlignment(6, Qt::AlignCenter);
    // The loop variable must be a reference, because AddRow receives its address. For the same
    // reason the vector is filled beforehand: growing it later would move the elements and leave
    // those addresses dangling.
    for (const SearchResultRow& r : rows) {
        const int age = 2026 - BirthYear(r.birthday);
        list->AddRow(&r, {QString::fromStdWString(r.uid), QString::fromStdWString(r.name),
                          QString::fromStdWString(r.realname), QString::fromStdWString(r.department),
                          r.status == L"available" ? QStringLiteral("在线") : QStringLiteral("离线"),
                          QString::fromStdWString(r.gender), QString::number(age)});
    }
    for (int c = 0; c < 7; ++c)
        list->setColumnWidth(c, 70);
    EXPECT_FALSE(list->Ascending());   // what the downward arrow shows
    // ApplySort uses the current direction without turning it, so this first sort runs descending;
    // only header clicks change the direction.
    list->ApplySort(0);
    EXPECT_EQ(Uids(*list), (QStringList{"zhao", "wang", "li", "chen"}));
    EXPECT_FALSE(list->Head()->markedAscending);
    ShowAndActivate(&owner);
    const QColor flat(236, 234, 219);
    // Samples near the section's top-left corner, where the background shows instead of the label.
    auto ground = [&](int column) {
        const QImage shot = list->Head()->grab().toImage();
        return shot.pixelColor(list->Head()->sectionViewportPosition(column) + 3, 3);
    };
    EXPECT_EQ(ground(0), flat) << "the marked column is drawn by the header";
    EXPECT_NE(ground(3), flat) << "a column never marked keeps the style's look";

    // The click lands 20 pixels into a 70-pixel section, clear of the borders where a drag would
    // resize columns. It goes to the viewport because that is the widget which receives a header's
    // mouse input.
    auto clickHeader = [&](int column) {
        const int x = list->Head()->sectionViewportPosition(column) + 20;
        QTest::mouseClick(list->Head()->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, 8));
    };
    // The rows already stand in this order, so the list looks unchanged and Ascending() is what
    // proves the click was taken.
    clickHeader(4);   // online: "available" last when ascending, others keep their order
    EXPECT_TRUE(list->Ascending());
    EXPECT_EQ(Uids(*list), (QStringList{"zhao", "wang", "li", "chen"}));
    clickHeader(4);
    // Descending is a stable sort of its own, not the previous list reversed: li stays ahead of
    // chen and zhao ahead of wang, where a reversal would give chen, li, wang, zhao.
    EXPECT_EQ(Uids(*list), (QStringList{"li", "chen", "zhao", "wang"}));
    clickHeader(6);   // another column starts ascending: youngest first, equal years stay stable
    EXPECT_TRUE(list->Ascending());
    EXPECT_TRUE(list->Head()->markedAscending);
    // The ages are 36, 36, 44 and 51. li precedes zhao because that was their order after the
    // previous click.
    EXPECT_EQ(Uids(*list), (QStringList{"li", "zhao", "chen", "wang"}));
    EXPECT_EQ(ground(0), flat) << "a column once marked stays drawn by the header";
    EXPECT_EQ(ground(4), flat);
    EXPECT_NE(ground(3), flat);
    QTreeWidget plain;
    plain.setHeaderLabels({QStringLiteral("帐号")});
    // Multiplying before dividing matters in whole numbers: a normal height of 25 gives 75 / 2 =
    // 37, whereas 3 / 2 taken first would be 1 and leave the height unchanged.
    EXPECT_EQ(list->Head()->height(), plain.header()->sizeHint().height() * 3 / 2);
    owner.grab().save(ArtifactPath(QStringLiteral("search_list.png")));
}

} // namespace
