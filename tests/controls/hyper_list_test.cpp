// The announcement list: times, link layout and wheel steps as plain rules;
// the cards under real clicks, the known ids and a screenshot.
#include "controls_support.h"

#include "controls/hyper_list.h"

#include <QAccessible>
#include <QDateTime>
#include <QScrollBar>
#include <QWheelEvent>

using namespace controlstest;

namespace {

TEST(ProclaimRules, TimesLinksAndWheel)
{
    const qint64 when = 1700000000;
    EXPECT_EQ(FormatProclaimTime(std::to_wstring(when)),
              QDateTime::fromSecsSinceEpoch(when).toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    EXPECT_EQ(FormatProclaimTime(L"junk"), QDateTime::fromSecsSinceEpoch(0).toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    // Read as the C library reads a number: blanks, a sign, the leading digits.
    for (const wchar_t* text : {L" 1700000000", L"+1700000000", L"1700000000x", L"1700000000 "})
        EXPECT_EQ(FormatProclaimTime(text), FormatProclaimTime(L"1700000000")) << QString::fromWCharArray(text).toStdString();
    // A deadline after 2038 is shown as that day, not wrapped into 1901.
    EXPECT_TRUE(FormatProclaimTime(L"4102444800").startsWith(QStringLiteral("2100-01-0")));

    const QRect card(0, 125, 300, 125);
    EXPECT_EQ(LayoutProclaimLinks(card, false).view, QRect(230, 234, 24, 12));
    EXPECT_TRUE(LayoutProclaimLinks(card, false).remove.isNull());
    EXPECT_EQ(LayoutProclaimLinks(card, true).remove, QRect(269, 234, 24, 12));

    struct { int delta, lines, count; bool page, up; } wheels[] = {
        {-120, 3, 3, false, false}, {120, 3, 3, false, true}, {240, 1, 2, false, true},
        {-120, -1, 1, true, false}, {60, 3, 1, false, true},
    };
    for (auto w : wheels) {
        const WheelScrolls s = WheelScrollsFor(w.delta, w.lines);
        EXPECT_EQ(s.count, w.count) << w.delta << " " << w.lines;
        EXPECT_EQ(s.page, w.page);
        EXPECT_EQ(s.up, w.up);
    }
}

struct Board {
    Board()
    {
        owner.resize(340, 300);
        list = new CHyperListBox(&owner);
        list->setGeometry(0, 0, 320, 290);
        list->ownId = L"me@corp";
        list->nameFor = [](const std::wstring& id) {
            return id == L"me@corp" ? QStringLiteral("我") : QStringLiteral("行政部");
        };
        list->AddProclaimItem(L"n1", L"admin@corp", L"1700000000", L"1702000000", L"五一放假通知",
                              L"五月一日至五日放假，请安排好工作。", L"0", false);
        list->AddProclaimItem(L"n2", L"me@corp", L"1700100000", L"1701000000", L"周会改期", L"本周例会改到周四。",
                              L"1", false);
        ShowAndActivate(&owner);
    }
    QPoint LinkOf(int row, bool remove)
    {
        const QRect card = list->visualItemRect(list->item(row));
        const ProclaimLinks links = LayoutProclaimLinks(card, true);
        return (remove ? links.remove : links.view).center();
    }
    Owner owner;
    CHyperListBox* list;
};

TEST(HyperList, LinksReportAndDeleteIsOnlyForOwnEntries)
{
    Board b;
    b.owner.grab().save(ArtifactPath(QStringLiteral("hyper_list.png")));
    QTest::mouseClick(b.list->viewport(), Qt::LeftButton, Qt::NoModifier, b.LinkOf(0, false));
    QTest::mouseClick(b.list->viewport(), Qt::LeftButton, Qt::NoModifier, b.LinkOf(1, true));
    QTest::mouseClick(b.list->viewport(), Qt::LeftButton, Qt::NoModifier, b.LinkOf(0, true));   // another's card
    QTest::mouseClick(b.list->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 280));    // below the cards
    ASSERT_EQ(b.owner.received.size(), 2u);
    EXPECT_EQ(b.owner.received[0].message, WM_PROCLAIM_VIEW);
    EXPECT_EQ(b.owner.received[0].wParam, 0u);
    EXPECT_EQ(b.owner.received[1].message, WM_PROCLAIM_DELETE);
    EXPECT_EQ(b.owner.received[1].wParam, 1u);

    // Scrolled so that the own card's delete zone, as last drawn, lies over
    // another's card: nothing is sent for that card.
    b.list->AddProclaimItem(L"n3", L"admin@corp", L"1700200000", L"1701000000", L"t", L"c", L"1", true);
    QCoreApplication::processEvents();
    b.list->viewport()->repaint();
    b.owner.received.clear();
    QTest::mouseClick(b.list->viewport(), Qt::LeftButton, Qt::NoModifier, b.LinkOf(1, true));
    EXPECT_TRUE(b.owner.received.empty());
}

// The cards are painted; a screen reader reads each card's sender by name,
// its times, title and content from the list's accessible children.
TEST(HyperList, CardsReadAloudWithTheSendersNameTimesTitleAndContent)
{
    Board b;
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(b.list);
    ASSERT_NE(list, nullptr);
    std::vector<QString> names;
    for (int i = 0; i < list->childCount(); ++i)
        if (QAccessibleInterface* child = list->child(i); child && child->role() == QAccessible::ListItem)
            names.push_back(child->text(QAccessible::Name));
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], QStringLiteral("发送者：行政部 发布时间：%1 截止时间：%2 公告标题：五一放假通知 "
                                       "公告内容：五月一日至五日放假，请安排好工作。")
                            .arg(FormatProclaimTime(L"1700000000"), FormatProclaimTime(L"1702000000")));
    EXPECT_TRUE(names[1].startsWith(QStringLiteral("发送者：我 "))) << names[1].toStdString();

    ProclaimListItem unnamed{L"n9", L"x@corp", L"1", L"2", L"t", L"c", L"1"};
    EXPECT_TRUE(ProclaimAccessibleText(unnamed, nullptr).startsWith(QStringLiteral("发送者：x@corp ")))
        << "without a name source the sender's id is read";
}

// A sender's name is read when the card is drawn and, for what a screen
// reader reads, again on RefreshNames: a directory that arrives (or renames
// the sender) is followed without adding the entry again.
TEST(HyperList, SenderNamesFollowTheDirectory)
{
    Board b;
    std::wstring known = L"行政部";
    b.list->nameFor = [&](const std::wstring& id) {
        return id == L"me@corp" ? QStringLiteral("我") : QString::fromStdWString(known);
    };
    known = L"综合办公室";
    b.list->RefreshNames();
    EXPECT_TRUE(b.list->item(0)->data(Qt::AccessibleTextRole).toString().startsWith(QStringLiteral("发送者：综合办公室 ")));
    EXPECT_TRUE(b.list->item(1)->data(Qt::AccessibleTextRole).toString().startsWith(QStringLiteral("发送者：我 ")));
    EXPECT_EQ(b.list->count(), 2);
}

TEST(HyperList, KnownIdsWheelAndClearing)
{
    Board b;
    b.list->AddProclaimItem(L"n1", L"admin@corp", L"1", L"2", L"again", L"again", L"1", false);
    for (int i = 0; i < 6; ++i)
        b.list->AddProclaimItem(L"m" + std::to_wstring(i), L"admin@corp", L"1", L"2", L"t", L"c", L"1", false);
    EXPECT_EQ(b.list->count(), 9);
    EXPECT_EQ(b.list->LastIndex(), 8);
    EXPECT_TRUE(b.list->HasProclaimId(L"n1"));
    EXPECT_FALSE(b.list->HasProclaimId(L"N1"));

    b.list->wheelLines = 3;
    Deliver();
    ASSERT_GE(b.list->verticalScrollBar()->maximum(), 3);
    QScrollBar* bar = b.list->verticalScrollBar();
    bar->setValue(0);
    const QPoint at(50, 50);
    QWheelEvent down(at, b.list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(b.list->viewport(), &down);
    EXPECT_EQ(bar->value(), 3 * bar->singleStep());

    b.list->DeleteAllItemData();   // entries and records together
    EXPECT_EQ(b.list->count(), 0);
    EXPECT_EQ(b.list->Record(0), nullptr);
    EXPECT_TRUE(b.list->HasProclaimId(L"n2"));
}

} // namespace
