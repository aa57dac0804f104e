// The recipient picker: what it lists from the organisation and the friend
// list, how picks reach its boxes, the search, and what OK hands back.
#include "proclaim/receiver_picker.h"

#include "directory/friend_list.h"
#include "directory/org_manager.h"
#include "modules_support.h"
#include "testsupport/event_loop.h"
#include "testsupport/qt_app.h"
#include "utility/user_set.h"

#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

using modtest::RecordingWindow;

const char kOrg[] =
    "<iq type=\"ok\" id=\"3\" method=\"structure\"><structure>"
    "<group id=\"1\" name=\"总部\"><user uid=\"Boss\" name=\"老板\"/>"
    "<group id=\"11\" name=\"研发\"><user uid=\"dev1\" name=\"开发一\"/>"
    "<group id=\"111\" name=\"平台\"><user uid=\"plat\"/></group></group>"
    "<group id=\"12\" name=\"市场\"><user uid=\"mk1\" name=\"市场一\" nickname=\"MK\"/></group>"
    "<group id=\"13\" name=\"空部门\"/></group>"
    "<group id=\"2\" name=\"分公司\"><user uid=\"far\" name=\"远\"/></group>"
    "</structure></iq>";

const char kRoster[] =
    "<iq type=\"ok\" id=\"2\" method=\"roster\">"
    "<group name=\"同学\" pos=\"2\"><item uid=\"bob\" name=\"阿明\"/><item uid=\"amy\"/></group>"
    "<group name=\"同事\" pos=\"1\"><item uid=\"carl\" name=\"卡尔\"/></group>"
    "</iq>";

// A directory with a row that has no uid.
class FixedDirectory : public IReceiverDirectory {
public:
    std::vector<std::wstring> GroupEntries() override { return {L"一组"}; }
    std::vector<ReceiverRow> Rows(int) override { return {{L"无名", L""}, {L"Alice", L"alice"}, {L"Bob", L"bob"}}; }
};

struct Chosen {
    int count = 0;
    std::wstring to;
    std::wstring copy;
    bool copyGiven = false;
};

class PickerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::App();
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(kOrg));
        ASSERT_TRUE(m_org.ParseDocument(doc));
        m_opener.hook = [this](uint32_t message, uintptr_t wParam, intptr_t lParam) {
            if (message != WM_RECEIVERS_CHOSEN)
                return;
            ++m_chosen.count;
            m_chosen.to = *reinterpret_cast<const std::wstring*>(wParam);
            m_chosen.copyGiven = lParam != 0;
            if (lParam)
                m_chosen.copy = *reinterpret_cast<const std::wstring*>(lParam);
        };
    }

    std::unique_ptr<CDlgSelectReceiver> Make(int mode, ReceiverPickerInput input,
                                             std::unique_ptr<IReceiverDirectory> directory = nullptr)
    {
        if (!directory)
            directory = MakeOrgReceiverDirectory(m_org);
        auto picker = std::make_unique<CDlgSelectReceiver>(
            mode, std::make_unique<ReceiverPickerInput>(std::move(input)), std::move(directory), m_opener.handle());
        picker->show();
        return picker;
    }

    static std::vector<std::wstring> Column(const CDlgSelectReceiver& picker, int column)
    {
        std::vector<std::wstring> out;
        for (int i = 0; i < picker.users->topLevelItemCount(); ++i)
            out.push_back(picker.users->topLevelItem(i)->text(column).toStdWString());
        return out;
    }
    static void Select(CDlgSelectReceiver& picker, std::initializer_list<int> rows)
    {
        picker.users->clearSelection();
        for (int row : rows)
            picker.users->topLevelItem(row)->setSelected(true);
    }
    static std::wstring Box(const QPlainTextEdit* box) { return box->toPlainText().toStdWString(); }

    CUserOrgCtrlManager m_org;
    RecordingWindow m_opener;
    Chosen m_chosen;
};

TEST_F(PickerTest, TheOrganisationIsListedDepthFirst)
{
    auto picker = Make(CDlgSelectReceiver::kPhoneMode, {});
    std::vector<std::wstring> entries;
    for (int i = 0; i < picker->groups->count(); ++i)
        entries.push_back(picker->groups->itemText(i).toStdWString());
    EXPECT_EQ(entries, (std::vector<std::wstring>{L"全部", L"总部", L"  研发", L"    平台", L"  市场", L"  空部门",
                                                  L"分公司"}));
    // "全部" is the first top-level group with everything below it.
    EXPECT_EQ(Column(*picker, 1), (std::vector<std::wstring>{L"Boss", L"dev1", L"plat", L"mk1"}));
    EXPECT_EQ(Column(*picker, 0), (std::vector<std::wstring>{L"老板", L"开发一", L"plat", L"市场一"}))
        << "a user without a name shows the uid";
    EXPECT_TRUE(picker->users->topLevelItem(0)->isSelected()) << "row 0 starts selected";

    picker->groups->setCurrentIndex(2);
    EXPECT_EQ(Column(*picker, 1), (std::vector<std::wstring>{L"dev1", L"plat"}));
    picker->groups->setCurrentIndex(5);
    EXPECT_EQ(picker->users->topLevelItemCount(), 0) << "a department without users";
    picker->groups->setCurrentIndex(6);
    EXPECT_EQ(Column(*picker, 1), std::vector<std::wstring>{L"far"});
}

TEST_F(PickerTest, TheFriendListStandsInWithoutTheOrganisation)
{
    CFrindListMgr friends;
    CXmlDocument roster(kRoster);
    roster.Load();
    ASSERT_TRUE(friends.LoadList(roster));
    CUserSet settings;
    settings.enable_struct = true;
    EXPECT_EQ(MakeReceiverDirectory(&settings, m_org, friends)->GroupEntries().size(), 6u) << "the organisation";
    settings.enable_struct = false;
    auto picker = Make(CDlgSelectReceiver::kPhoneMode, {}, MakeReceiverDirectory(&settings, m_org, friends));
    // The groups in the friend list's display order.
    std::vector<GroupInfo*> order;
    friends.GetGroupsInOrder(order);
    ASSERT_EQ(order.size(), 2u);
    ASSERT_EQ(picker->groups->count(), 3);
    EXPECT_EQ(picker->groups->itemText(1).toStdWString(), order[0]->name);
    EXPECT_EQ(picker->groups->itemText(2).toStdWString(), order[1]->name);
    const int classmates = order[0]->name == L"同学" ? 1 : 2;
    EXPECT_EQ(Column(*picker, 1), classmates == 1 ? (std::vector<std::wstring>{L"amy", L"bob", L"carl"})
                                                  : (std::vector<std::wstring>{L"carl", L"amy", L"bob"}));
    picker->groups->setCurrentIndex(classmates);
    EXPECT_EQ(Column(*picker, 1), (std::vector<std::wstring>{L"amy", L"bob"}));
    EXPECT_EQ(Column(*picker, 0), (std::vector<std::wstring>{L"amy", L"阿明"})) << "no name: the uid";
}

TEST_F(PickerTest, PicksGoInFrontNewestFirstAndDuplicatesStay)
{
    auto picker = Make(CDlgSelectReceiver::kPhoneMode, {L"", L"", L"x", L""});
    EXPECT_EQ(Box(picker->receiverBox), L"x");
    Select(*picker, {0, 1, 3});
    QTest::mouseClick(picker->toButton, Qt::LeftButton);
    EXPECT_EQ(Box(picker->receiverBox), L"mk1;dev1;Boss;x") << "rows top to bottom end up bottom to top";
    Select(*picker, {1});
    QTest::mouseClick(picker->toButton, Qt::LeftButton);
    EXPECT_EQ(picker->ReceiverText(), L"dev1;mk1;dev1;Boss;x");

    // A double click adds the first selected row.
    const QRect row2 = picker->users->visualItemRect(picker->users->topLevelItem(2));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(picker.get()));
    QWidget* viewport = picker->users->viewport();
    QTest::mouseDClick(picker->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                       viewport->mapTo(picker.get(), row2.center()));
    EXPECT_EQ(picker->ReceiverText(), L"plat;dev1;mk1;dev1;Boss;x");
}

TEST_F(PickerTest, ADoubleClickGoesWhereTheOpenerAskedAndSkipsAnEmptyUid)
{
    struct Case {
        int mode;
        std::wstring target;
        bool toRecipients;
    } cases[] = {{CDlgSelectReceiver::kMailMode, L"RECVER", true},
                 {CDlgSelectReceiver::kMailMode, L"COPYSEND", false},
                 {CDlgSelectReceiver::kPhoneMode, L"COPYSEND", true}};
    for (const Case& c : cases) {
        auto picker = Make(c.mode, {c.target, L"", L"", L""}, std::make_unique<FixedDirectory>());
        Select(*picker, {0});
        picker->OnUserDoubleClick();
        EXPECT_EQ(picker->ReceiverText(), L"");
        EXPECT_EQ(picker->CopyText(), L"");
        Select(*picker, {2, 1});
        picker->OnUserDoubleClick();
        EXPECT_EQ(picker->ReceiverText(), c.toRecipients ? L"alice" : L"") << c.target;
        EXPECT_EQ(picker->CopyText(), c.toRecipients ? L"" : L"alice") << c.target;
        // The add buttons skip the empty uid too.
        Select(*picker, {0, 2});
        picker->AddSelectedToRecipients();
        EXPECT_EQ(picker->ReceiverText(), c.toRecipients ? L"bob;alice" : L"bob");
    }
}

TEST_F(PickerTest, TheSearchIgnoresCaseAndFallsBackToTheFirstRow)
{
    auto picker = Make(CDlgSelectReceiver::kMailMode, {L"RECVER", L"", L"", L""});
    auto selected = [&] {
        std::vector<int> rows;
        for (int i = 0; i < picker->users->topLevelItemCount(); ++i)
            if (picker->users->topLevelItem(i)->isSelected())
                rows.push_back(i);
        return rows;
    };
    QTest::keyClicks(picker->search, QStringLiteral("MK"));
    EXPECT_EQ(selected(), std::vector<int>{3});
    picker->search->setText(QStringLiteral("boss"));
    EXPECT_EQ(selected(), std::vector<int>{0}) << "stored in capitals, typed in lower case";
    picker->search->setText(QStringLiteral("nobody"));
    EXPECT_EQ(selected(), std::vector<int>{0});
    picker->search->clear();
    EXPECT_EQ(selected(), std::vector<int>{0});
}

TEST_F(PickerTest, OkHandsBothTextsBackAndCancelNothing)
{
    auto mail = Make(CDlgSelectReceiver::kMailMode, {L"RECVER", L"c1;c2", L"r1", L""});
    EXPECT_EQ(Box(mail->copyBox), L"c1;c2");
    mail->receiverBox->clear();
    mail->copyBox->clear();
    QTest::mouseClick(mail->okButton, Qt::LeftButton);
    EXPECT_EQ(m_chosen.count, 1);
    EXPECT_EQ(m_chosen.to, L"");
    EXPECT_TRUE(m_chosen.copyGiven) << "empty boxes empty the opener's fields";
    EXPECT_EQ(m_chosen.copy, L"");
    EXPECT_EQ(mail->result(), QDialog::Accepted);

    auto phone = Make(CDlgSelectReceiver::kPhoneMode, {L"", L"", L"alice;bob", L""});
    QTest::mouseClick(phone->okButton, Qt::LeftButton);
    EXPECT_EQ(m_chosen.count, 2);
    EXPECT_EQ(m_chosen.to, L"alice;bob");
    EXPECT_FALSE(m_chosen.copyGiven);

    auto cancelled = Make(CDlgSelectReceiver::kPhoneMode, {L"", L"", L"zed", L""});
    QTest::mouseClick(cancelled->cancelButton, Qt::LeftButton);
    EXPECT_EQ(m_chosen.count, 2);
}

TEST_F(PickerTest, TheListDrawsGridLinesAndUnderlinesTheHoveredRow)
{
    auto picker = Make(CDlgSelectReceiver::kMailMode, {L"RECVER", L"", L"", L"添加抄送"});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(picker.get()));
    ASSERT_GE(picker->users->topLevelItemCount(), 2);
    QWidget* viewport = picker->users->viewport();
    QTreeWidgetItem* second = picker->users->topLevelItem(1);
    const QRect row = picker->users->visualItemRect(second);
    const QImage before = viewport->grab().toImage();
    EXPECT_EQ(before.pixelColor(row.center().x(), row.bottom()), QColor::fromRgb(kReceiverGridRgb))
        << "no grid line under the row";
    const int columnEdge = picker->users->header()->sectionSize(0) - 1;
    EXPECT_EQ(before.pixelColor(columnEdge, row.center().y()), QColor::fromRgb(kReceiverGridRgb))
        << "no grid line between the columns";
    QTest::mouseMove(viewport, row.center());
    ASSERT_TRUE(testsupport::PumpUntil([&] { return viewport->grab().toImage().copy(row) != before.copy(row); }))
        << "the hovered row looks as before";
}

TEST_F(PickerTest, ModesShowTheirControls)
{
    auto phone = Make(CDlgSelectReceiver::kPhoneMode, {});
    EXPECT_EQ(phone->prompt->text(), QStringLiteral("键入手机用户ID或直接从列表中选择:"));
    EXPECT_EQ(phone->users->headerItem()->text(1), QStringLiteral("用户ID"));
    EXPECT_FALSE(phone->copyBox->isVisible());
    EXPECT_FALSE(phone->copyButton->isVisible());
    phone->grab().save(testsupport::ArtefactDir() + "/proclaim_receiver_picker_phone.png");

    auto hiddenCopies = Make(CDlgSelectReceiver::kMailMode, {L"RECVER", L"", L"", L"添加抄送"});
    EXPECT_TRUE(hiddenCopies->copyBox->isVisible());
    EXPECT_FALSE(hiddenCopies->copyBox->isEnabled());
    EXPECT_FALSE(hiddenCopies->copyButton->isEnabled());

    auto mail = Make(CDlgSelectReceiver::kMailMode, {L"RECVER", L"carol", L"", L"删除抄送"});
    EXPECT_EQ(mail->prompt->text(), QStringLiteral("键入收件地址或直接从列表中选择:"));
    EXPECT_EQ(mail->users->headerItem()->text(1), QStringLiteral("电子邮件"));
    EXPECT_TRUE(mail->copyBox->isEnabled());
    Select(*mail, {0, 1});
    mail->AddSelectedToRecipients();
    // A long text grows the box, at most by two lines; emptying it shrinks it back.
    const int oneLine = mail->receiverBox->height();
    mail->receiverBox->setPlainText(QString(40, QChar(u'长')));
    const int grown = mail->receiverBox->height();
    EXPECT_GT(grown, oneLine);
    mail->receiverBox->setPlainText(QString(400, QChar(u'长')));
    const int most = mail->receiverBox->height();
    EXPECT_GE(most, grown);
    mail->receiverBox->setPlainText(QString(800, QChar(u'长')));
    EXPECT_EQ(mail->receiverBox->height(), most);
    mail->receiverBox->clear();
    EXPECT_EQ(mail->receiverBox->height(), oneLine);
    mail->receiverBox->setPlainText(QStringLiteral("dev1;Boss"));
    mail->grab().save(testsupport::ArtefactDir() + "/proclaim_receiver_picker_mail.png");
}

} // namespace
