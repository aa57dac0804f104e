/*
 * Checks the calendar and date box controls through what they report to an owner window. The
 * calendar tests first try the click memory alone with plain tick numbers, then drive real clicks
 * on a calendar whose clock is set by hand, so the time between two clicks is exact however slowly
 * the test runs. Notices are posted, so each check of the owner's list comes after Deliver(). The
 * date box tests look at what a click asks of the owner and at how the edit fits its text.
 */
#include "controls_support.h"

#include "controls/date_controls.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QLineEdit>

using namespace controlstest;

namespace {

// A double click leaves the remembered tick where it was, and the limit itself is outside. With
// clicks at 1000 and 1150, one at 1189 is 189 ms from the first and still double, while 1190 is
// single; had the tick moved on to 1150, it would be 40 ms away and double. The distance has to
// survive the wrap: from 0xFFFFFFF0 to 0x50 is 96 ms.
TEST(CalendarClicks, DoubleClicksWithin190MsOfTheRememberedClick)
{
    struct Row {
        const char* what;
        std::vector<uint32_t> ticks;
        std::vector<bool> doubles;
    } rows[] = {
        {"the first click ever is single", {1000}, {false}},
        {"150 ms apart", {1000, 1150}, {false, true}},
        {"a third within 190 ms of the first: the tick was kept", {1000, 1150, 1189}, {false, true, true}},
        {"a third 190 ms after the first", {1000, 1150, 1190}, {false, true, false}},
        {"190 ms apart", {1000, 1190}, {false, false}},
        {"400 ms apart", {1000, 1400}, {false, false}},
        {"a clock going back 100 ms", {1000, 900}, {false, true}},
        {"across the 32-bit wrap", {0xFFFFFFF0u, 0x00000050u}, {false, true}},
        {"half the tick range away", {0, 0x80000000u}, {false, false}},
    };
    for (const Row& row : rows) {
        CalendarClickMemory memory;
        for (size_t i = 0; i < row.ticks.size(); ++i)
            EXPECT_EQ(memory.OnButtonUp(row.ticks[i]), row.doubles[i]) << row.what << ", click " << i;
    }
}

// Both calendars are children of the one owner and share one click memory. The owner is declared
// first so that it is destroyed last; a parent widget deletes the children it still has.
struct CalendarFixture : ::testing::Test {
    CalendarFixture()
    {
        owner.resize(320, 260);
        calendar.setGeometry(0, 30, 300, 220);
        calendar.setSelectedDate(QDate(2026, 12, 1));
        calendar.clock = &clock;
        calendar.clicks = &memory;
        second.clicks = &memory;
        second.hide();
        clock.set(50'000);
        ShowAndActivate(&owner);
        days = calendar.findChild<QAbstractItemView*>();
    }
    // Clicks the day cell at (row, column) of the grid (row 0 is the header).
    QDate ClickDay(int row, int column)
    {
        const QRect cell = days->visualRect(days->model()->index(row, column));
        Click(days->viewport(), cell.center());
        Deliver();
        return calendar.selectedDate();
    }
    Owner owner;
    CDateSelCalCtrl calendar{&owner};
    CDateSelCalCtrl second{&owner};
    platform::ManualClock clock;
    CalendarClickMemory memory;
    QAbstractItemView* days = nullptr;
};

// On the manual clock the clicks fall at 50000, 50150, 50180, 50580 and 50770. The second and
// third are measured from 50000 and choose; the fourth is far outside and is remembered anew, so
// the fifth, exactly 190 ms on, is single again. A choice hides the calendar, hence show() before
// the next click.
TEST_F(CalendarFixture, ClicksAt150And190MsAndAThirdWithinTheFirstsWindow)
{
    ASSERT_NE(days, nullptr);
    const QDate first = ClickDay(3, 3);
    EXPECT_NE(first, QDate(2026, 12, 1)) << "the selection follows the click";
    EXPECT_EQ(owner.Messages(), (std::vector<uint32_t>{WM_CALENDAR_SELCHANGE}));
    EXPECT_TRUE(calendar.isVisible());

    owner.received.clear();
    clock.advance(150);
    ClickDay(3, 4);
    EXPECT_EQ(owner.Messages(), (std::vector<uint32_t>{WM_CALENDAR_SELCHANGE, WM_CALENDAR_CHOSEN}));
    EXPECT_FALSE(calendar.isVisible()) << "a choice hides the calendar";

    owner.received.clear();
    calendar.show();
    clock.advance(30);   // 180 ms after the remembered click
    ClickDay(4, 2);
    EXPECT_EQ(owner.Messages(), (std::vector<uint32_t>{WM_CALENDAR_SELCHANGE, WM_CALENDAR_CHOSEN}));

    owner.received.clear();
    calendar.show();
    clock.advance(400);
    ClickDay(4, 3);
    clock.advance(190);
    ClickDay(4, 4);
    EXPECT_EQ(owner.Messages(), (std::vector<uint32_t>{WM_CALENDAR_SELCHANGE, WM_CALENDAR_SELCHANGE}));
    EXPECT_TRUE(calendar.isVisible());
}

TEST_F(CalendarFixture, TheRememberedClickIsSharedByEveryCalendar)
{
    ClickDay(3, 3);
    owner.received.clear();
    clock.advance(100);
    second.clock = &clock;
    // Called directly because this calendar is hidden and gets no mouse input. Its selection has
    // not changed, yet the owner hears of a selection as well as a choice.
    second.OnButtonUp();   // the other calendar's tick
    Deliver();
    EXPECT_EQ(owner.Messages(), (std::vector<uint32_t>{WM_CALENDAR_SELCHANGE, WM_CALENDAR_CHOSEN}));
    // Calendars made without a memory of their own share the process's one.
    CDateSelCalCtrl a, b;
    // Checked first, since two null pointers would pass the comparison below.
    ASSERT_NE(a.clicks, nullptr);
    EXPECT_EQ(a.clicks, b.clicks);
    EXPECT_EQ(a.clicks, &SharedCalendarClicks());
}

TEST(CalComboSel, AClickAsksForTheCalendarAndNeverDropsTheList)
{
    Owner owner;
    owner.resize(200, 80);
    QLineEdit other(&owner);   // holds the focus
    other.setGeometry(10, 40, 120, 22);
    CCalComboSel combo(&owner);
    combo.setGeometry(10, 10, 120, 22);
    combo.addItem(QStringLiteral("2026-12-12"));
    combo.addItem(QStringLiteral("2026-12-13"));
    ShowAndActivate(&owner);
    Click(&combo, QPoint(100, 11));
    Deliver();
    EXPECT_EQ(owner.Messages().size(), 1u);
    DoubleClick(&combo, QPoint(60, 11));
    Deliver();
    // One request from the single click and two from the double click, whose second press counts
    // as well.
    EXPECT_EQ(owner.Messages(), (std::vector<uint32_t>{WM_CALENDAR_OPEN, WM_CALENDAR_OPEN, WM_CALENDAR_OPEN}));
    EXPECT_FALSE(combo.view()->isVisible());
    EXPECT_FALSE(combo.hasFocus());
}

} // namespace

namespace {

// A date in a box as narrow as the vote form's shows from its first digit,
// whole: the edit's face shrinks until the text fits.
TEST(CalComboSel, ANarrowBoxShowsTheWholeDate)
{
    QWidget owner;
    owner.resize(200, 60);
    CCalComboSel combo(&owner);
    combo.setEditable(true);
    combo.setGeometry(10, 10, 86, 20);
    QFont face = combo.font();
    face.setPixelSize(12);
    combo.setFont(face);
    owner.show();
    for (const QString& date : {QStringLiteral("2026-12-13"), QStringLiteral("2027-1-9"), QStringLiteral("2100-12-31")}) {
        combo.setEditText(date);
        QLineEdit* edit = combo.lineEdit();
        const int room = edit->contentsRect().width() - 4;
        EXPECT_LE(QFontMetrics(edit->font()).horizontalAdvance(date), room) << date.toStdString();
        // With the cursor at the start the edit does not scroll the first digits out of view.
        EXPECT_EQ(edit->cursorPosition(), 0) << date.toStdString();
        EXPECT_GE(edit->font().pixelSize(), 8);
    }
    // A short date keeps the box's own face.
    combo.setEditText(QStringLiteral("1-1-1"));
    // The dates above may have shrunk the face, so the size has to be worked out afresh from the
    // box's font for each text.
    EXPECT_EQ(combo.lineEdit()->font().pixelSize(), 12);
}

} // namespace
