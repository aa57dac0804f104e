// The member, notice and settings list boxes: menu and tooltip decisions,
// notice texts and the one-row hot rule, then the widgets under real input.
#include "controls_support.h"

#include "controls/member_lists.h"

#include <QMenu>
#include <QPainter>

#include <map>

using namespace controlstest;

namespace {

// A notice source backed by two maps that each test fills as it needs.
class FakeSource : public INoticeSource {
public:
    std::optional<QString> FindName(const QString& id) const override
    {
        auto it = names.find(id);
        // An unknown id gives nullopt, which is not the same as a known id with an empty name;
        // NoticeText has to cope with both.
        if (it == names.end())
            return std::nullopt;
        return it->second;
    }
    int UnreadCount(const QString& id) const override
    {
        // Looked up with find because the method is const and operator[] would insert. An id
        // without an entry has 0 unread.
        auto it = unread.find(id);
        return it == unread.end() ? 0 : it->second;
    }
    std::map<QString, QString> names;
    std::map<QString, int> unread;
};

TEST(MemberListRules, TooltipMenuAndRemoveItem)
{
    const QString name = QStringLiteral("王小明");
    // The flag adds the prefix that marks the member who started the chat. Without a name there is
    // no tooltip, not even the bare prefix.
    EXPECT_EQ(MemberTooltip(&name, true), QStringLiteral("发起人:王小明"));
    EXPECT_EQ(MemberTooltip(&name, false), name);
    EXPECT_EQ(MemberTooltip(nullptr, true), QString());

    // The user's own id gets no menu, and neither does an empty id. The comparison is
    // case-sensitive, so "Li@" and "li@" count as two members.
    EXPECT_FALSE(MemberMenuAllowed(QStringLiteral("li@example.com"), QStringLiteral("li@example.com")));
    EXPECT_TRUE(MemberMenuAllowed(QStringLiteral("Li@example.com"), QStringLiteral("li@example.com")));
    EXPECT_FALSE(MemberMenuAllowed(QString(), QStringLiteral("li@example.com")));

    // A member named moderator after the first menu gets the removal entry.
    MemberMenuItems first;
    EXPECT_EQ(first.Items(false), std::vector<int>{ID_MEMBER_SEND_MESSAGE});
    EXPECT_EQ(first.Items(true), (std::vector<int>{ID_MEMBER_SEND_MESSAGE, ID_MEMBER_REMOVE}));
    // Asking the same object again must not add the removal entry a second time.
    EXPECT_EQ(first.Items(true), (std::vector<int>{ID_MEMBER_SEND_MESSAGE, ID_MEMBER_REMOVE}));
    MemberMenuItems second;
    EXPECT_EQ(second.Items(true), (std::vector<int>{ID_MEMBER_SEND_MESSAGE, ID_MEMBER_REMOVE}));
}

TEST(NoticeRules, TextsAndTheOneRowHotRule)
{
    FakeSource source;
    // Covers the ways a caption is found: "sysmessage" has no name in the source but gets a fixed
    // caption, zhang@corp has an empty name and falls back to the part before the @, wu@corp shows
    // its name. An id with neither name nor count gives an empty text.
    source.unread = {{QStringLiteral("sysmessage"), 3}, {QStringLiteral("zhang@corp"), 2}, {QStringLiteral("wu@corp"), 1}};
    source.names = {{QStringLiteral("zhang@corp"), QString()}, {QStringLiteral("wu@corp"), QStringLiteral("吴")}};
    EXPECT_EQ(NoticeText(QStringLiteral("sysmessage"), source), QStringLiteral("系统消息 (3)"));
    EXPECT_EQ(NoticeText(QStringLiteral("zhang@corp"), source), QStringLiteral("zhang (2)"));
    EXPECT_EQ(NoticeText(QStringLiteral("wu@corp"), source), QStringLiteral("吴 (1)"));
    EXPECT_EQ(NoticeText(QStringLiteral("nobody@corp"), source), QString());

    NoticeHotState one;
    EXPECT_FALSE(NoticeMoveOver(one, 0, 1));   // a single row never becomes hot
    EXPECT_EQ(NoticeClickRow(one), 0);         // but -1 judges the click against row 0
    one.hotRow = 2;
    EXPECT_EQ(NoticeClickRow(one), 2);
    NoticeHotState many;
    // The result tells whether the hot row changed: entering row 1 of 3 does, moving on within it
    // does not.
    EXPECT_TRUE(NoticeMoveOver(many, 1, 3));
    EXPECT_FALSE(NoticeMoveOver(many, 1, 3));
    EXPECT_EQ(many.hotRow, 1);

    // Worked through for a row 200 wide and 24 high: the cross starts at 200 - 18 = 182 and is
    // centred vertically, (24 - 10) / 2 = 7. The icon ends at x 26 and the text begins 8 further
    // on, at 34.
    const NoticeLayout l = LayoutNotice(200, 24);
    EXPECT_EQ(l.close, QRect(182, 7, 10, 10));
    EXPECT_EQ(l.icon, QRect(8, 3, 18, 18)) << "(8, 3) to (h + 2, h - 3), edges exclusive";
    EXPECT_EQ(l.text.left(), 34);
}

// Draws a small head and shoulders on a coloured ground. The lower ellipse reaches down to y 52
// and is cut off by the 40-pixel image.
QImage Avatar(QColor colour)
{
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(colour);
    QPainter p(&image);
    p.setBrush(QColor(250, 220, 180));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRect(12, 6, 16, 16));
    p.drawEllipse(QRect(6, 24, 28, 28));
    return image;
}

TEST(MemberList, RightClickMenuAndTooltipUnderRealInput)
{
    Owner owner;
    owner.resize(220, 160);
    auto* list = new CExtListBox(&owner);
    list->setGeometry(0, 0, 200, 120);
    list->ownId = QStringLiteral("me@corp");
    const QStringList ids = {QStringLiteral("me@corp"), QStringLiteral("zhang@corp"), QStringLiteral("wu@corp")};
    // The list holds no ids of its own here but asks for them by row. A row past the last id gives
    // an empty one, for which the menu is refused.
    list->memberIdAt = [&](int row) { return row < ids.size() ? ids[row] : QString(); };
    list->AddMember(QStringLiteral("我"), false);
    list->AddMember(QStringLiteral("张三"), true);
    list->AddMember(QStringLiteral("吴"), false);
    const QImage a = Avatar(QColor(90, 150, 220)), b = Avatar(QColor(200, 120, 90));
    list->AddImageFromBitmap(&a);
    list->AddImageFromBitmap(&b);
    list->AddImageFromBitmap(nullptr);
    EXPECT_FALSE(list->AddImageFromFile(QStringLiteral("/nonexistent.png")));
    EXPECT_EQ(list->MemberImage(2), nullptr);
    ShowAndActivate(&owner);

    // Works out the position at the time of the call, in viewport coordinates, which is what the
    // mouse calls on the viewport expect.
    const auto rowCentre = [&](int row) { return list->visualItemRect(list->item(row)).center(); };
    QTest::mouseMove(list->viewport(), rowCentre(1));
    EXPECT_EQ(list->CurrentTooltip(), QStringLiteral("发起人:张三"));
    // This point lies below the three rows but still inside the list, so the tooltip of row 1 has
    // to go.
    QTest::mouseMove(list->viewport(), QPoint(50, 110));
    EXPECT_EQ(list->CurrentTooltip(), QString());

    // The right click stores the row, and OpenContextMenu decides by that stored row; the point
    // passed to it is just a default one.
    QTest::mouseClick(list->viewport(), Qt::RightButton, Qt::NoModifier, rowCentre(0));
    EXPECT_EQ(list->RightClickIndex(), 0);
    EXPECT_FALSE(list->OpenContextMenu(QPoint(), false));   // own row: no menu
    // A right click on the empty area must clear both the stored row and the selection, otherwise
    // the menu would act on the row clicked before.
    QTest::mouseClick(list->viewport(), Qt::RightButton, Qt::NoModifier, QPoint(50, 110));
    EXPECT_EQ(list->RightClickIndex(), -1);
    EXPECT_EQ(list->currentRow(), -1);
    EXPECT_FALSE(list->OpenContextMenu(QPoint(), false));

    QTest::mouseClick(list->viewport(), Qt::RightButton, Qt::NoModifier, rowCentre(2));
    ASSERT_TRUE(list->OpenContextMenu(QPoint(), false));
    ASSERT_EQ(list->Menu()->actions().size(), 1);
    // The user becomes moderator after the menu was first shown: the menu
    // now offers the removal too.
    list->mayRemoveMembers = true;
    ASSERT_TRUE(list->OpenContextMenu(QPoint(), false));
    ASSERT_EQ(list->Menu()->actions().size(), 2);
    EXPECT_EQ(list->Menu()->actions()[1]->text(), QStringLiteral("从本聊天中移除"));
    // The actions are triggered directly. Both messages carry the right-clicked row, 2, in their
    // first parameter.
    list->Menu()->actions()[0]->trigger();
    list->Menu()->actions()[1]->trigger();
    EXPECT_EQ(owner.received, (std::vector<Received>{{WM_MEMBER_OPEN_CHAT, 2, 0}, {WM_MEMBER_REMOVE, 2, 0}}));

    owner.grab().save(ArtifactPath(QStringLiteral("member_list.png")));
    // The images were a, b and none. With row 1 removed, row 2 moves up and its missing image must
    // move with it; had only the row gone, MemberImage(1) would still return b.
    list->RemoveMember(1);
    EXPECT_EQ(list->count(), 2);
    EXPECT_EQ(list->MemberImage(1), nullptr);   // images stay parallel to rows
    list->RemoveMember(7);
    list->RemoveAll();
    EXPECT_EQ(list->count(), 0);
    EXPECT_EQ(list->MemberImage(0), nullptr);
}

TEST(NoticeList, CrossClickReportsRowAndLeavingIsPosted)
{
    FakeSource source;
    source.unread = {{QStringLiteral("sysmessage"), 3}, {QStringLiteral("zhang@corp"), 2}};
    source.names = {{QStringLiteral("zhang@corp"), QStringLiteral("张三")}};
    // The hot row is shared state that outlives a list, so the test resets it before and after; a
    // value left by another test would change how clicks are judged.
    SharedNoticeHotState() = {};
    Owner owner;
    owner.resize(260, 120);
    auto* list = new CMsgTipListBox(&owner);
    list->setGeometry(0, 0, 220, 80);
    list->source = &source;
    QPixmap icon(16, 16);
    icon.fill(QColor(60, 140, 220));
    list->AddNotice(QStringLiteral("sysmessage"), QIcon(icon));
    list->AddNotice(QStringLiteral("zhang@corp"), QIcon(icon));
    ShowAndActivate(&owner);

    const QPoint cross = list->CloseRect(1).center();
    // The pointer goes to the cross first, because a click on it is judged against the hot row
    // that this move sets.
    MoveTo(list->viewport(), cross);
    EXPECT_EQ(SharedNoticeHotState().hotRow, 1);
    owner.grab().save(ArtifactPath(QStringLiteral("notice_list.png")));
    // A busy machine can deliver the leave of the pointer's earlier place
    // only now; it is no answer to the click.
    owner.received.clear();
    Click(list->viewport(), cross);
    // A late leave message may also arrive during the click itself, so it is filtered out before
    // the exact comparison.
    std::erase_if(owner.received, [](const Received& r) { return r.message == WM_NOTICE_LIST_LEAVE; });
    // The row, 1, travels in the second parameter here, unlike in the member list's messages.
    EXPECT_EQ(owner.received, (std::vector<Received>{{WM_NOTICE_CLOSE, 0, 1}}));
    owner.received.clear();
    Click(list->viewport(), QPoint(60, list->CloseRect(0).center().y()));   // on a row, off the cross
    EXPECT_TRUE(owner.received.empty());
    EXPECT_EQ(list->currentRow(), 0);
    MoveTo(&owner, QPoint(250, 110));
    // The leave message is posted and not sent, so it has to be delivered before it can be
    // counted.
    Deliver();
    EXPECT_EQ(owner.Count(WM_NOTICE_LIST_LEAVE), 1u);
    SharedNoticeHotState() = {};
}

TEST(NoticeList, SingleRowCrossWorksOnlyFromItsOwnOrNoHotRow)
{
    FakeSource source;
    Owner owner;
    owner.resize(260, 80);
    auto* list = new CMsgTipListBox(&owner);
    list->setGeometry(0, 0, 220, 40);
    list->source = &source;
    list->AddNotice(QStringLiteral("sysmessage"), QIcon());
    ShowAndActivate(&owner);
    SharedNoticeHotState() = {};
    // Row 3 is not the clicked row 0, so the cross does nothing. Moving over a single row does not
    // set the hot row, so the old value is not corrected on the way. With -1 the click is judged
    // against row 0 and goes through.
    SharedNoticeHotState().hotRow = 3;   // left over from a longer list
    Click(list->viewport(), list->CloseRect(0).center());
    EXPECT_EQ(owner.Count(WM_NOTICE_CLOSE), 0u);
    SharedNoticeHotState().hotRow = -1;
    Click(list->viewport(), list->CloseRect(0).center());
    EXPECT_EQ(owner.Count(WM_NOTICE_CLOSE), 1u);
    SharedNoticeHotState() = {};
}

TEST(SettingList, RowsAreWhiteAndTheSelectedOneFilledWithItsCaptionFromTheLeft)
{
    Owner owner;
    owner.resize(160, 100);
    auto* list = new CListboxSetting(&owner);
    list->setGeometry(0, 0, 140, 80);
    list->addItem(QStringLiteral("基本设置"));
    list->addItem(QStringLiteral("热键设置"));
    ShowAndActivate(&owner);
    // Selecting row 1 leaves row 0 on plain white, which the search for its caption needs.
    list->setCurrentRow(1);
    const QImage shot = list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect first = list->visualItemRect(list->item(0));
    const QRect second = list->visualItemRect(list->item(1));
    EXPECT_EQ(first.height(), 25);
    // The caption is drawn in the row rectangle itself: its first stroke
    // lies within a few pixels of the row's left edge.
    auto leftmostInk = [&](const QRect& row) {
        // Goes column by column from the left, so the first pixel that is not white gives the
        // caption's distance from the row's edge. A blank row gives -1, which the check for at
        // least 0 catches.
        for (int x = row.left(); x <= row.right(); ++x)
            for (int y = row.top(); y <= row.bottom(); ++y)
                if (shot.pixel(x, y) != qRgb(255, 255, 255))
                    return x - row.left();
        return -1;
    };
    const int ink = leftmostInk(first);
    EXPECT_GE(ink, 0) << "the caption is there";
    EXPECT_LT(ink, 5) << "the caption starts at the row's left";
    EXPECT_EQ(shot.pixel(second.left(), second.center().y()), qRgb(255, 255, 255)) << "one white column at the left";
    // Sampled 10 pixels before the right edge, away from the caption that starts at the left.
    EXPECT_EQ(QColor(shot.pixel(second.right() - 10, second.center().y())), ColorRef(0xC56A31)) << "the selection fill";
}

} // namespace
