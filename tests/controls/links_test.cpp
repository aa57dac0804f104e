/*
 * Checks two kinds of link control at two levels: their key, click and colour rules as calls with
 * plain values, then the widgets under mouse and key input. The widgets sit in an Owner window,
 * and the messages they send it end up in owner.received, which the tests compare whole or count
 * by message. That list grows during a test, so counts add up over several clicks unless the test
 * clears it first. Hover is tested by moving the pointer over the owner, on and off the link's
 * rectangle.
 */
#include "controls_support.h"

#include "controls/link_controls.h"

#include <QTest>

using namespace controlstest;

namespace {

TEST(LinkButtonKeys, SpaceNeverClicksEnterClicksOnRelease)
{
    // One key event and the answer expected for it. The autoRepeat value reaches KeyUp alone,
    // since KeyDown takes just the key; in a press step it merely describes the event.
    struct Step {
        bool down;
        int key;
        bool autoRepeat;
        LinkButtonKeys::Result result;
    };
    // Each row is a whole key sequence, because the answer to a release depends on what came
    // before it. Holding Enter gives press, repeated release, repeated press, real release: the
    // repeated release is swallowed and the real one clicks, so a long hold yields one click and
    // not a stream of them.
    struct Row {
        const char* what;
        std::vector<Step> steps;
    } rows[] = {
        {"Space pressed and released", {{true, Qt::Key_Space, false, LinkButtonKeys::Swallow},
                                        {false, Qt::Key_Space, false, LinkButtonKeys::Swallow}}},
        {"Space held", {{true, Qt::Key_Space, false, LinkButtonKeys::Swallow},
                        {true, Qt::Key_Space, true, LinkButtonKeys::Swallow},
                        {false, Qt::Key_Space, true, LinkButtonKeys::Swallow},
                        {false, Qt::Key_Space, false, LinkButtonKeys::Swallow}}},
        {"Enter", {{true, Qt::Key_Return, false, LinkButtonKeys::Swallow},
                   {false, Qt::Key_Return, false, LinkButtonKeys::Click}}},
        {"keypad Enter", {{true, Qt::Key_Enter, false, LinkButtonKeys::Swallow},
                          {false, Qt::Key_Enter, false, LinkButtonKeys::Click}}},
        {"Enter held clicks once", {{true, Qt::Key_Return, false, LinkButtonKeys::Swallow},
                                    {false, Qt::Key_Return, true, LinkButtonKeys::Swallow},
                                    {true, Qt::Key_Return, true, LinkButtonKeys::Swallow},
                                    {false, Qt::Key_Return, false, LinkButtonKeys::Click}}},
        {"Enter released without its press", {{false, Qt::Key_Return, false, LinkButtonKeys::Pass}}},
        {"another key between forgets the press", {{true, Qt::Key_Return, false, LinkButtonKeys::Swallow},
                                                    {true, Qt::Key_A, false, LinkButtonKeys::Pass},
                                                    {false, Qt::Key_Return, false, LinkButtonKeys::Pass}}},
    };
    for (const Row& row : rows) {
        // A new tracker for each row, so that a press left open by one sequence cannot turn the
        // next row's release into a click.
        LinkButtonKeys keys;
        for (size_t i = 0; i < row.steps.size(); ++i) {
            const Step& s = row.steps[i];
            EXPECT_EQ(s.down ? keys.KeyDown(s.key) : keys.KeyUp(s.key, s.autoRepeat), s.result)
                << row.what << " step " << i;
        }
    }
}

struct LinkFixture : ::testing::Test {
    LinkFixture()
    {
        owner.resize(200, 80);
        // In the owner's coordinates the link covers x 10 to 109 and y 10 to 29. The tests rely on
        // this: (40, 15) lies on the link and (190, 70) lies off it.
        link.setGeometry(10, 10, 100, 20);
        link.setText(QStringLiteral("添加附件"));
        link.controlId = 1301;
        ShowAndActivate(&owner);
            }
    // The owner must be declared before the link. Members are destroyed in reverse order, so the
    // link goes first and detaches from its parent; the other way round the parent would delete a
    // child that is a plain member.
    Owner owner;
    CURLLinkButton link{&owner};
};

TEST_F(LinkFixture, ClicksAndKeysSendTheRegisteredMessage)
{
    const uint32_t clicked = LinkClickedMessage();
    // Registering the same name again must give the same number, which is how a receiver
    // recognises the message. Windows takes registered messages from 0xC000 upwards, clear of the
    // fixed ones.
    EXPECT_EQ(clicked, platform::RegisterWindowMessage(std::string_view("WM_LINK_CLICKED")));
    EXPECT_GE(clicked, 0xC000u);

    Click(&link, QPoint(50, 10));
    EXPECT_TRUE(link.IsVisited());
    EXPECT_FALSE(link.IsHot()) << "a click puts the hover out";
    DoubleClick(&link, QPoint(50, 10));
    // The single click before and the two from the double click make 3.
    EXPECT_EQ(owner.Count(clicked), 3u) << "a double click is two clicks";
    EXPECT_EQ(owner.received.front(), (Received{clicked, 1301, 0}));

    owner.received.clear();
    link.setFocus();
    ASSERT_TRUE(link.hasFocus());
    QTest::keyPress(&link, Qt::Key_Space);
    QTest::keyRelease(&link, Qt::Key_Space);
    EXPECT_TRUE(owner.received.empty()) << "Space does nothing at all";
    QTest::keyPress(&link, Qt::Key_Return);
    EXPECT_TRUE(owner.received.empty()) << "Enter clicks only on release";
    QTest::keyRelease(&link, Qt::Key_Return);
    EXPECT_EQ(owner.Count(clicked), 1u);
}

TEST_F(LinkFixture, VisitedColourAndUnderlineWhileHot)
{
    // Normal and visited share one colour here, so the first ink check holds in either state and
    // only the hover colour stands out.
    link.normalColour = ColorRef(0x8E8275);
    link.visitedColour = ColorRef(0x8E8275);
    link.hoverColour = QColor(0, 0, 255);
    // Grabs the link anew on each call, so the count follows its present state. Only exact matches
    // count; blended pixels at the edges of the glyphs do not, hence the checks for more than zero
    // instead of a fixed number.
    auto inkCount = [&](QRgb colour) {
        const QImage face = link.grab().toImage();
        int n = 0;
        for (int y = 0; y < face.height(); ++y)
            for (int x = 0; x < face.width(); ++x)
                n += face.pixel(x, y) == colour;
        return n;
    };
    EXPECT_EQ(link.grab().toImage().pixel(1, 1), ColorRefRgb(0xEEEEEE)) << "background";
    EXPECT_GT(inkCount(ColorRefRgb(0x8E8275)), 0);
    MoveTo(&owner, QPoint(40, 15));
    ASSERT_TRUE(link.IsHot());
    EXPECT_GT(inkCount(qRgb(0, 0, 255)), 0) << "hover colour";
    // The pointer has not moved since the hover check, so the blue can vanish only through the
    // disabling.
    link.setEnabled(false);
    EXPECT_EQ(inkCount(qRgb(0, 0, 255)), 0) << "disabled: the grey text, even hot";
}

TEST_F(LinkFixture, TooltipTextAndItsActivation)
{
    // An empty argument asks the link to make up its own text: the caption while prefix and target
    // are empty, otherwise the prefix followed by the target. A text that is not empty is taken as
    // it is.
    link.SetToolTipText(QString());
    EXPECT_EQ(link.ToolTipText(), QStringLiteral("添加附件")) << "no prefix or target: the caption";
    EXPECT_TRUE(link.toolTip().isEmpty()) << "inactive while the mouse is away";
    link.toolTipPrefix = QStringLiteral("打开 ");
    link.target = QStringLiteral("http://example.com/");
    link.SetToolTipText(QString());
    EXPECT_EQ(link.ToolTipText(), QStringLiteral("打开 http://example.com/"));
    link.SetToolTipText(QStringLiteral("添加少于20M的文件为附件"));
    EXPECT_EQ(link.ToolTipText(), QStringLiteral("添加少于20M的文件为附件"));
    MoveTo(&owner, QPoint(40, 15));
    EXPECT_EQ(link.toolTip(), QStringLiteral("添加少于20M的文件为附件")) << "active while hot";
    MoveTo(&owner, QPoint(190, 70));
    EXPECT_TRUE(link.toolTip().isEmpty());
}

TEST(HyperLink, ClickActionAndColourRules)
{
    // The first argument stands for an empty link text and the second for notifyParent. An empty
    // text wins over both ways of reacting.
    EXPECT_EQ(HyperLinkClickAction(true, true), HyperLinkAction::Ignore);
    EXPECT_EQ(HyperLinkClickAction(true, false), HyperLinkAction::Ignore);
    EXPECT_EQ(HyperLinkClickAction(false, true), HyperLinkAction::NotifyParent);
    EXPECT_EQ(HyperLinkClickAction(false, false), HyperLinkAction::OpenTarget);
    // Three different colours, so the result shows which one was picked. The flags are visited,
    // then hot.
    const QColor n(1, 1, 1), h(2, 2, 2), v(3, 3, 3);
    EXPECT_EQ(HyperLinkTextColour(false, false, n, h, v), n);
    EXPECT_EQ(HyperLinkTextColour(false, true, n, h, v), h);
    EXPECT_EQ(HyperLinkTextColour(true, false, n, h, v), v);
    EXPECT_EQ(HyperLinkTextColour(true, true, n, h, v), v) << "visited wins over hover";
}

TEST(HyperLink, NotifiesOrOpensAndIgnoresClicksWithoutText)
{
    Owner owner;
    owner.resize(200, 60);
    CVisHyperLink link(&owner);
    link.setGeometry(10, 10, 120, 20);
    link.controlId = 1125;
    std::vector<QString> opened;
    // Records the target in place of opening it, so the test starts no mail program.
    link.openTarget = [&](const QString& target) {
        opened.push_back(target);
        return true;
    };
    link.target = QStringLiteral("mailto:li@example.com");
    ShowAndActivate(&owner);

    Click(&link, QPoint(5, 5));
    EXPECT_TRUE(opened.empty()) << "empty link text: clicks ignored";
    EXPECT_EQ(link.cursor().shape(), Qt::ArrowCursor);

    link.SetLinkText(QStringLiteral("li@example.com"));
    EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(link.font().underline());
    Click(&link, QPoint(5, 5));
    EXPECT_EQ(opened, std::vector<QString>{QStringLiteral("mailto:li@example.com")});
    EXPECT_TRUE(owner.received.empty());

    link.notifyParent = true;
    Click(&link, QPoint(5, 5));
    EXPECT_EQ(opened.size(), 1u) << "a notifying link never opens its target";
    EXPECT_EQ(owner.received, (std::vector<Received>{{WM_HYPERLINK_CLICKED, 1125, 0}}));
    DoubleClick(&link, QPoint(5, 5));
    // One click and one double click make 2. CURLLinkButton differs: there a double click alone
    // counts twice.
    EXPECT_EQ(owner.Count(WM_HYPERLINK_CLICKED), 2u) << "a double click clicks once";

    link.mailLink = false;
    link.SetMailToolTip();
    EXPECT_TRUE(link.toolTip().isEmpty());
    link.mailLink = true;
    link.SetMailToolTip();
    EXPECT_EQ(link.toolTip(), QStringLiteral("向此联系人发送邮件"));
}

TEST(HyperLink, HoverChangesColourUnlessVisited)
{
    Owner owner;
    owner.resize(200, 60);
    CVisHyperLink link(&owner);
    link.setGeometry(10, 10, 120, 20);
    link.SetLinkText(QStringLiteral("主页"));
    ShowAndActivate(&owner);
    EXPECT_EQ(link.TextColour(), ColorRef(0xFF0000));
    MoveTo(&owner, QPoint(20, 20));
    EXPECT_TRUE(link.IsHot());
    EXPECT_EQ(link.TextColour(), ColorRef(255));
    // Set directly while the pointer is still on the link: the colour has to follow at the next
    // call, without a new mouse event.
    link.visited = true;
    EXPECT_EQ(link.TextColour(), ColorRef(0x8F2205));
    MoveTo(&owner, QPoint(190, 50));
    EXPECT_FALSE(link.IsHot());
    EXPECT_EQ(link.TextColour(), ColorRef(0x8F2205));
}

} // namespace
