// The add-contact windows under the offscreen platform, driven with real
// clicks and keys: the wizard's three pages, the add dialog in its modes,
// the request dialog and the details dialog, with their screenshots.
#include "addcontact_fixture.h"

#include "controls/picture_controls.h"
#include "controls/search_list.h"
#include "platform/text.h"
#include "testsupport/message_box_watch.h"

#include <cstdlib>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTest>

#include "controls/member_lists.h"

using namespace actest;
using testsupport::PumpUntil;

namespace {

// QTest aims at the centre of the widget and delivers press and release before it returns, so the
// slots of the dialog have run when the next line checks their effect. A disabled button ignores
// the click, which lets a test show that a greyed link does nothing.
void Click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }

// Saves a picture of the widget as a PNG in the artefact folder. A picture that can't be written
// is reported through EXPECT, so the test goes on with its other checks.
void Shot(QWidget* w, const char* name)
{
    // Repaint draws at once, and the event pass after it lets queued layout and paint work finish,
    // so the picture shows the state the test has just set up.
    w->repaint();
    QCoreApplication::processEvents();
    EXPECT_TRUE(w->grab().save(testsupport::ArtefactDir() + "/" + name + ".png"));
}

// Brings pending deleteLater calls to an end. With no event loop running, processEvents leaves
// DeferredDelete events in the queue, so they are sent by hand. The pass before it runs queued
// work that may ask for further deletions, and the pass after it takes what the destructors
// posted. Tests call it before they check that a window is gone.
void Flush()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Builds a search reply in which total is the number of hits claimed and count the rows actually
// in this page: 45 and 30 make a first page with more to come. Row i takes its status from i % 4,
// its gender from odd or even and its birth year from 70 + i % 20, so user1 is away, F and born
// 1971-03-04. The uids start again at user0 on each call.
std::string Results(int id, int total, int count)
{
    std::string xml = "<iq type=\"ok\" id=\"" + std::to_string(id) + "\"><result total=\"" + std::to_string(total) + "\">";
    const char* statuses[] = {"available", "away", "dnd", "unavailable"};
    for (int i = 0; i < count; ++i)
        xml += "<item uid=\"user" + std::to_string(i) + "@corp\" name=\"昵称" + std::to_string(i) +
               "\" realname=\"姓名" + std::to_string(i) + "\" department=\"研发部\" status=\"" + statuses[i % 4] +
               "\" gender=\"" + (i % 2 ? "F" : "M") + "\" birthday=\"19" + std::to_string(70 + i % 20) + "-03-04\"/>";
    return xml + "</result></iq>";
}

// Gives each test its own world, log, services and dialogs. The order of the fields matters: C++
// destroys them from the last to the first, so the dialogs go before the services, and the
// services before the log and the world they were built on.
class DialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs the application object before the first widget is made, so this comes ahead of
        // the dialogs.
        App();
        // "dave@corp" is found by the search below and is on nobody's list.
        services = std::make_unique<TestServices>(world, log);
        dialogs = std::make_unique<CContactDialogs>(services->services);
    }
    void TearDown() override
    {
        // The dialogs go here and not with the other fields, so that Flush can run the deletions
        // they posted while the services, the log and the world are still alive.
        dialogs.reset();
        Flush();
    }
    // Opens the wizard through the same command as the client, with 1 for being online. The
    // pointer is borrowed: it dangles once the wizard has closed and Flush has run. The checks are
    // EXPECT because the ASSERT macros of gtest need a function that returns void.
    CAddUserBaseDlg* OpenWizard()
    {
        EXPECT_EQ(dialogs->OnAddFriendCommand(1), 0);
        CAddUserBaseDlg* wizard = dialogs->Wizard();
        EXPECT_TRUE(wizard);
        return wizard;
    }
    // The notices collected so far, oldest first. The list isn't emptied between steps, so tests
    // either count on from the earlier notices or look at back().
    std::vector<std::wstring>& Notices() { return services->notices; }

    ContactWorld world;
    StanzaLog log;
    std::unique_ptr<TestServices> services;
    std::unique_ptr<CContactDialogs> dialogs;
};

TEST_F(DialogsTest, TypedAddressLeadsToTheAddDialogAndOneSubscribe)
{
    // 0 stands for being offline: the command is refused with 1 and leaves one notice, where an
    // accepted command returns 0.
    EXPECT_EQ(dialogs->OnAddFriendCommand(0), 1);
    ASSERT_EQ(Notices().size(), 1u);
    EXPECT_EQ(Notices()[0], L"离线状态不能添加好友");

    CAddUserBaseDlg* wizard = OpenWizard();
    EXPECT_EQ(wizard->windowTitle(), QStringLiteral("添加联系人"));
    CAUAddrDlg* page = wizard->AddressPage();
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->next->isEnabled());
    // Any text enables the button, valid or not: 'bob' has no at-sign, yet the address is judged
    // when Next is clicked, and the refusal then quotes it.
    QTest::keyClicks(page->address, QStringLiteral("bob"));
    EXPECT_TRUE(page->next->isEnabled());
    Shot(wizard, "addcontact_wizard_address");
    Click(page->next);
    ASSERT_EQ(Notices().size(), 2u);
    EXPECT_EQ(Notices()[1], L"您输入的联系人地址'bob'不是合法地址, 请重新输入！");
    QTest::keyClick(page->address, Qt::Key_Return);
    EXPECT_EQ(dialogs->AddDialogCount(), 0) << "Enter does nothing on the page";
    // dave@corp passes the checks that 'bob' failed, so the same button now leads on to the add
    // dialog.
    page->address->setText(QStringLiteral("dave@corp"));
    Click(page->next);
    ASSERT_EQ(dialogs->AddDialogCount(), 1);
    EXPECT_FALSE(wizard->isVisible()) << "hidden while the add dialog is open";
    CAddUserDlg* add = dialogs->LastAddDialog();
    ASSERT_TRUE(add);
    // Mode 1 is the way in from a typed address. It offers Previous and puts the address into a
    // sentence instead of a field. isVisibleTo asks about the control relative to its dialog, so
    // the answer doesn't depend on whether the dialog itself is on screen.
    EXPECT_EQ(add->Mode(), 1);
    EXPECT_TRUE(add->previous->isVisibleTo(add));
    EXPECT_FALSE(add->address->isVisibleTo(add));
    EXPECT_EQ(add->sentence->text(), QStringLiteral("您将添加\"dave@corp\"为联系人"));
    // The add-friend command now brings the add dialog forward, not a new wizard.
    EXPECT_EQ(dialogs->OnAddFriendCommand(1), 0);
    EXPECT_EQ(dialogs->Wizard(), wizard);

    // No group has been picked yet, so the submit stops at the group message and no stanza goes
    // out. The dialog stays open for a second try.
    Click(add->add);
    EXPECT_EQ(Notices().back(), kChooseGroupMessage);
    EXPECT_TRUE(log.sent.empty());
    // The entries are the prompt, the default group \"联系人\" and then \"同学\", which makes index 2
    // the first group of the user's own.
    add->group->setCurrentIndex(2); // "同学"
    add->message->setText(QStringLiteral("你好"));
    Shot(add, "addcontact_add_dialog");
    Click(add->add);
    ASSERT_EQ(log.sent.size(), 1u);
    EXPECT_EQ(log.sent[0], L"<presence to=\"dave@corp\" type=\"subscribe\" from=\"me@corp\"><item><uid>me@corp</uid>"
                           L"<group>同学</group><text>你好</text></item></presence>");
    // The record keeps the group chosen here. When the other side accepts later, the friend is
    // filed from this record, and an acceptance without a record is ignored.
    EXPECT_EQ(services->pending.Find(L"dave@corp"), std::optional<std::wstring>(L"同学"));
    Flush();
    EXPECT_EQ(dialogs->AddDialogCount(), 0);
    EXPECT_FALSE(dialogs->Wizard()) << "the hidden wizard ends with the dialog it led to";
}

TEST_F(DialogsTest, GoingBackFromTheAddDialogShowsTheWizardAgain)
{
    CAddUserBaseDlg* wizard = OpenWizard();
    wizard->AddressPage()->address->setText(QStringLiteral("dave@corp"));
    Click(wizard->AddressPage()->next);
    CAddUserDlg* add = dialogs->LastAddDialog();
    ASSERT_TRUE(add);
    // Previous ends the add dialog and shows the hidden wizard again. The comparison of pointers
    // below proves that it is the same wizard and not a new one.
    Click(add->previous);
    Flush();
    EXPECT_EQ(dialogs->Wizard(), wizard);
    EXPECT_TRUE(wizard->isVisible());
    EXPECT_EQ(dialogs->AddDialogCount(), 0);
    // The key goes to the field inside the page, so it has to travel up to the wizard. If the page
    // alone took it, the wizard would still be there after the Flush.
    QTest::keyClick(wizard->AddressPage()->address, Qt::Key_Escape);
    Flush();
    EXPECT_FALSE(dialogs->Wizard()) << "Escape closes the whole wizard";
}

// Follows one search from the conditions through results, details and paging and back to the first
// page. The steps build on each other: the ids come from the log as it grows, and sentBefore,
// taken halfway, is the base for the later counts of stanzas.
TEST_F(DialogsTest, SearchPagesResultsDetailsAndAdd)
{
    CAddUserBaseDlg* wizard = OpenWizard();
    Click(wizard->AddressPage()->advanced);
    CAUAdvanceSHDlg* search = wizard->SearchPage();
    ASSERT_TRUE(search);
    EXPECT_EQ(wizard->windowTitle(), QStringLiteral("高级搜索"));
    // The keys are typed one by one because a validator acts on typing and not on setText. The 'a'
    // is dropped and the '3' after it still gets in, so '12a3' leaves '123'.
    QTest::keyClicks(search->telephone, QStringLiteral("12a3"));
    EXPECT_EQ(search->telephone->text(), QStringLiteral("123")) << "digits only";
    search->gender->setCurrentIndex(1);
    Shot(wizard, "addcontact_wizard_search");
    Click(search->find);
    CAUSHResultDlg* results = wizard->ResultPage();
    ASSERT_TRUE(results);
    EXPECT_EQ(wizard->windowTitle(), QStringLiteral("查找结果"));
    ASSERT_EQ(log.sent.size(), 1u);
    // The program picks the id itself, so the test reads it from the log. The last one registered
    // belongs to the request just sent, and the reply must carry it to reach its handler.
    const int firstId = log.registered.back();
    // The condition holds the two fields that were filled in, plus status 'all' since online-only
    // isn't ticked, and the order by uid. The limit is offset and page size: 0,30 asks for the
    // first thirty hits.
    EXPECT_EQ(log.sent[0], L"<iq method=\"user\" type=\"find\" id=\"" + std::to_wstring(firstId) +
                               L"\" from=\"me@corp\"><condition><telephone>123</telephone><gender>F</gender>"
                               L"<status>all</status><order-by>uid</order-by></condition><limit>0,30</limit></iq>");
    EXPECT_FALSE(results->nextLink->isEnabled()) << "下页 waits for the first reply";
    Click(results->nextLink);
    EXPECT_EQ(log.sent.size(), 1u);

    // Deliver returns true when a handler was registered for the id. The rows appear only once the
    // UI thread has applied the reply, so PumpUntil runs events until all thirty are there.
    ASSERT_TRUE(log.Deliver(firstId, Results(firstId, 45, 30)));
    ASSERT_TRUE(PumpUntil([&] { return results->list->topLevelItemCount() == 30; }));
    EXPECT_EQ(results->status->text(), QStringLiteral("以下是为您查找到的用户:"));
    EXPECT_TRUE(results->nextLink->isEnabled());
    EXPECT_FALSE(results->prevLink->isEnabled());
    QTreeWidgetItem* away = nullptr;
    // The row is looked up by its uid and not by its index, because a list in text order puts
    // user10@corp before user2@corp.
    for (int i = 0; i < results->list->topLevelItemCount(); ++i)
        if (results->list->topLevelItem(i)->text(0) == QStringLiteral("user1@corp"))
            away = results->list->topLevelItem(i);
    ASSERT_TRUE(away);
    EXPECT_EQ(away->text(4), QStringLiteral("在线")) << "away counts as online";
    // Each row shows the program's status mark: the green one for online
    // (picture 133), the grey one for offline (141).
    const auto markCentre = [](QTreeWidgetItem* item) {
        // Samples the middle of the 16 by 16 mark. The checks compare colour channels and not
        // exact values: on the green mark green must lead red by more than 40.
        return item->icon(0).pixmap(16, 16).toImage().pixelColor(8, 8);
    };
    EXPECT_GT(markCentre(away).green(), markCentre(away).red() + 40) << "online mark is green";
    for (int i = 0; i < results->list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = results->list->topLevelItem(i);
        if (row->text(4) == QStringLiteral("离线")) {
            const QColor grey = markCentre(row);
            // Grey means that red and green lie less than 8 apart. The alpha check belongs to it,
            // because a fully transparent pixel would pass that comparison as well. One offline
            // row is enough, hence the break.
            EXPECT_TRUE(grey.alpha() == 255 && std::abs(grey.red() - grey.green()) < 8) << "offline mark is grey";
            break;
        }
    }
    EXPECT_EQ(away->text(5), QStringLiteral("女"));
    Shot(wizard, "addcontact_wizard_results");

    // Details: one dialog per uid, values with the reply.
    results->list->setCurrentItem(away);
    // What setCurrentItem selects depends on the selection mode of the list, so the row is
    // selected explicitly before Details acts on it.
    away->setSelected(true);
    Click(results->details);
    CVDBaseDlg* details = dialogs->Details().FindDialog(L"user1@corp");
    ASSERT_TRUE(details);
    // Taken after the first click, so it counts the search and the vCard request, two stanzas. A
    // second click for the same uid must leave it at that, and the paging below measures against
    // it too.
    const size_t sentBefore = log.sent.size();
    Click(results->details);
    EXPECT_EQ(log.sent.size(), sentBefore) << "brought forward, no second request";
    EXPECT_EQ(details->summary->fields[0]->text(), QStringLiteral("user1@corp"));
    EXPECT_EQ(details->summary->fields[1]->text(), QString()) << "nickname waits for the reply";
    // Looks at direct children only, so a timer that belongs to a control inside the dialog
    // doesn't count.
    EXPECT_TRUE(details->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly).isEmpty()) << "no clock gives the reply up";
    const int cardId = log.registered.back();
    ASSERT_TRUE(log.Deliver(cardId, "<iq type=\"ok\" id=\"" + std::to_string(cardId) +
                                        "\"><vcard><uid>user1@corp</uid><realname>姓名一</realname><department>研发部"
                                        "</department><duty>工程师</duty><email>u1@corp</email><telephone>8001"
                                        "</telephone><mobilephone>13900000001</mobilephone></vcard></iq>"));
    // The department in the vCard differs from what the dialog showed before, so its arrival in
    // field 4 is the sign that the reply has been applied and the other fields can be read.
    ASSERT_TRUE(PumpUntil([&] { return details->summary->fields[4]->text() == QStringLiteral("研发部"); }));
    // The vCard above has neither nickname nor gender. Both values come from the search row of
    // user1, yet the nickname is held back until the reply is in.
    EXPECT_EQ(details->summary->fields[1]->text(), QStringLiteral("昵称1"));
    EXPECT_EQ(details->summary->fields[3]->text(), QStringLiteral("女"));
    EXPECT_EQ(details->addButton->text(), QStringLiteral("加为好友"));
    Shot(details, "addcontact_details_summary");
    details->pageList->setCurrentRow(1);
    EXPECT_TRUE(details->detailsPage->isVisibleTo(details));
    EXPECT_FALSE(details->summary->isVisibleTo(details));
    EXPECT_EQ(details->detailsPage->pos(), details->summary->pos()) << "both pages stand in one place";
    EXPECT_EQ(details->summary->pos(), QPoint(140, 5));
    EXPECT_EQ(details->detailsPage->fields[0]->text(), QStringLiteral("u1@corp"));
    // The birthday also comes from the search row, 70 + 1 % 20 giving 1971, as the vCard has none.
    EXPECT_EQ(details->detailsPage->fields[3]->text(), QStringLiteral("1971-03-04"));
    Shot(details, "addcontact_details_more");
    // user1 is no directory member here: the add check refuses it.
    Click(details->addButton);
    EXPECT_EQ(Notices().back(), L"此联系人不存在！");
    EXPECT_EQ(dialogs->AddDialogCount(), 0);
    QTest::keyClick(details, Qt::Key_Escape);
    Flush();
    EXPECT_FALSE(dialogs->Details().FindDialog(L"user1@corp"));

    // Paging forward, and back from the cache.
    Click(results->nextLink);
    // One stanza more than before: neither the refused add nor the closing of the details sent
    // anything.
    ASSERT_EQ(log.sent.size(), sentBefore + 1);
    const int secondId = log.registered.back();
    // The second page starts at offset 30 and again asks for thirty, although just fifteen of the
    // 45 hits are left.
    EXPECT_NE(log.sent.back().find(L"<limit>30,30</limit>"), std::wstring::npos);
    ASSERT_TRUE(log.Deliver(secondId, Results(secondId, 45, 15)));
    ASSERT_TRUE(PumpUntil([&] { return results->list->topLevelItemCount() == 15; }));
    EXPECT_FALSE(results->nextLink->isEnabled());
    // The first page is read from its cache file, so its thirty rows are there right after the
    // click, with no event pumping and no new stanza.
    Click(results->prevLink);
    EXPECT_EQ(results->list->topLevelItemCount(), 30);
    EXPECT_EQ(log.sent.size(), sentBefore + 1);

    // Back to the conditions: they are kept; forward again searches anew.
    Click(results->previous);
    EXPECT_EQ(search->telephone->text(), QStringLiteral("123"));
    // Changes a condition between the two searches, so the new request can be told from the old
    // one by its status 'online'.
    search->onlineOnly->setChecked(true);
    Click(search->find);
    EXPECT_EQ(wizard->CurrentPage(), 2);
    // Asks the wizard for its focus widget and not the application, since that answer doesn't need
    // the window to be active.
    EXPECT_EQ(wizard->focusWidget(), results->list) << "a new search focuses the list";
    EXPECT_NE(log.registered.back(), secondId);
    EXPECT_NE(log.sent.back().find(L"<status>online</status>"), std::wstring::npos);
    // The old pages go as soon as the new search starts, before its reply, so results for the
    // earlier conditions can't turn up among the new ones.
    EXPECT_TRUE(results->Pager().CacheFiles().empty());
    // Back twice to the address page and forward: the conditions are cleared,
    // the online-only box is not.
    Click(results->previous);
    Click(search->previous);
    EXPECT_EQ(wizard->CurrentPage(), 0);
    // Coming in from the address page clears the form, while coming back from the results kept it.
    // Index -1 is how a combo box says that nothing is chosen.
    Click(wizard->AddressPage()->advanced);
    EXPECT_EQ(search->telephone->text(), QString());
    EXPECT_EQ(search->gender->currentIndex(), -1);
    EXPECT_TRUE(search->onlineOnly->isChecked());
}

TEST_F(DialogsTest, ChoosingAFoundUserOpensTheAddDialogWithoutBack)
{
    CAddUserBaseDlg* wizard = OpenWizard();
    Click(wizard->AddressPage()->advanced);
    Click(wizard->SearchPage()->find);
    const int id = log.registered.back();
    // The two items carry no name, gender or birthday, so the list must also cope with rows that
    // lack these attributes.
    ASSERT_TRUE(log.Deliver(id, "<iq type=\"ok\" id=\"" + std::to_string(id) +
                                    "\"><result total=\"2\"><item uid=\"dave@corp\" status=\"away\"/>"
                                    "<item uid=\"bob@corp\" status=\"available\"/></result></iq>"));
    CAUSHResultDlg* results = wizard->ResultPage();
    ASSERT_TRUE(PumpUntil([&] { return results->list->topLevelItemCount() == 2; }));
    // Two hits fit into one page, so there is nothing to page to.
    EXPECT_FALSE(results->nextLink->isEnabled());
    Click(results->add);
    EXPECT_EQ(dialogs->AddDialogCount(), 0) << "nothing selected";
    // Sets the selection of both rows, on for one and off for the other, so exactly one is
    // selected in whatever order the list shows them.
    for (int i = 0; i < 2; ++i) {
        QTreeWidgetItem* item = results->list->topLevelItem(i);
        item->setSelected(item->text(0) == QStringLiteral("bob@corp"));
    }
    Click(results->add);
    // The same refusal as for a typed address, but it asks the user to choose again and not to
    // type again.
    EXPECT_EQ(Notices().back(), L"联系人'bob@corp'已经在好友列表中, 请重新选择！");
    for (int i = 0; i < 2; ++i) {
        QTreeWidgetItem* item = results->list->topLevelItem(i);
        item->setSelected(item->text(0) == QStringLiteral("dave@corp"));
    }
    Click(results->add);
    ASSERT_EQ(dialogs->AddDialogCount(), 1);
    CAddUserDlg* add = dialogs->LastAddDialog();
    // Mode 2 is the way in from a found user. There is no Previous, and cancelling ends just this
    // dialog, while in mode 1 a cancel takes the hidden wizard along.
    EXPECT_EQ(add->Mode(), 2);
    EXPECT_FALSE(add->previous->isVisibleTo(add));
    Click(add->cancel);
    Flush();
    EXPECT_EQ(dialogs->AddDialogCount(), 0);
    // The details dialog's "加为好友" asks for the same add dialog.
    Click(results->details);
    CVDBaseDlg* details = dialogs->Details().FindDialog(L"dave@corp");
    ASSERT_TRUE(details);
    Click(details->addButton);
    ASSERT_EQ(dialogs->AddDialogCount(), 1);
    EXPECT_EQ(dialogs->LastAddDialog()->Mode(), 2);
    EXPECT_EQ(dialogs->LastAddDialog()->address->text(), QStringLiteral("dave@corp"));
    Click(dialogs->LastAddDialog()->cancel);
    Click(details->close);
    Flush();
    EXPECT_FALSE(dialogs->Details().FindDialog(L"dave@corp"));
    EXPECT_EQ(dialogs->Wizard(), wizard) << "closing a mode-2 dialog leaves the wizard alone";
    EXPECT_EQ(log.sent.size(), 2u) << "the search and the vCard request only";
}

// The client's own boxes (nothing replaces them here): plain, an OK button
// only, "提示" or the application's title; Escape in the add dialog is its
// cancel button and ends the hidden wizard with it.
TEST_F(DialogsTest, NoticesArePlainBoxesAndEscapeCancelsTheAddDialog)
{
    AddContactServices withBoxes = services->services;
    // Puts the client's own notice function back in place of the collecting one, so real message
    // boxes come up and Notices() stays out of this test. The dialogs are given their services
    // when they are built, which is why they are destroyed, flushed and built anew.
    withBoxes.notice = SessionServices().notice;
    dialogs.reset();
    Flush();
    dialogs = std::make_unique<CContactDialogs>(withBoxes);
    testsupport::MessageBoxWatch boxes;
    // A live view of the boxes seen so far: its size grows while events are pumped, and that is
    // what the waits below rely on.
    const std::vector<testsupport::MessageBoxWatch::Box>& seen = boxes.Seen();
    CAddUserBaseDlg* wizard = OpenWizard();
    CAUAddrDlg* page = wizard->AddressPage();
    QTest::keyClicks(page->address, QStringLiteral("bob"));
    Click(page->next);
    ASSERT_TRUE(PumpUntil([&] { return seen.size() == 1; }));
    // This address has an at-sign but isn't in the directory, which brings up the other kind of
    // refusal. The first box stands under \"提示\", this one under the name of the application.
    page->address->setText(QStringLiteral("ghost@corp"));
    Click(page->next);
    ASSERT_TRUE(PumpUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen[0].title, QStringLiteral("提示"));
    EXPECT_EQ(seen[0].text, QStringLiteral("您输入的联系人地址'bob'不是合法地址, 请重新输入！"));
    EXPECT_EQ(seen[1].title, QApplication::applicationName());
    EXPECT_EQ(seen[1].text, QStringLiteral("此联系人不存在！"));
    for (const testsupport::MessageBoxWatch::Box& box : seen) {
        EXPECT_EQ(box.icon, QMessageBox::NoIcon);
        EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
    boxes.Stop();

    page->address->setText(QStringLiteral("dave@corp"));
    Click(page->next);
    CAddUserDlg* add = dialogs->LastAddDialog();
    ASSERT_TRUE(add);
    // Escape is sent to the message field and works as the cancel button of a mode 1 dialog. The
    // wizard therefore ends too, unlike after Previous, which shows it again.
    QTest::keyClick(add->message, Qt::Key_Escape);
    Flush();
    EXPECT_EQ(dialogs->AddDialogCount(), 0);
    EXPECT_FALSE(dialogs->Wizard()) << "the hidden wizard ends with the dialog it led to";
    EXPECT_TRUE(log.sent.empty());
}

TEST_F(DialogsTest, AddDialogFromTheDirectoryWithEnter)
{
    // Spaces and stars are trimmed from the ends of the whole text before it is split at ';'. The
    // inner spaces stay with their parts: 'dave@corp ' and ' erin@corp'.
    CAddUserDlg* add = dialogs->OpenAddContactDialog(L" dave@corp ; erin@corp*", 0);
    ASSERT_TRUE(add);
    EXPECT_TRUE(add->address->isVisibleTo(add));
    EXPECT_EQ(add->message->text(), QString()) << "the address emptied the placeholder";
    add->group->setCurrentIndex(1);
    add->address->setFocus();
    // Enter submits in this dialog, while it does nothing on the address page of the wizard. Both
    // addresses get a stanza of their own.
    QTest::keyClick(add->address, Qt::Key_Return);
    ASSERT_EQ(log.sent.size(), 2u);
    EXPECT_NE(log.sent[0].find(L"to=\"dave@corp \""), std::wstring::npos) << "spaces around ';' are kept";
    EXPECT_NE(log.sent[1].find(L"to=\" erin@corp\""), std::wstring::npos);
    EXPECT_NE(log.sent[0].find(L"<text/>"), std::wstring::npos);
}

TEST_F(DialogsTest, RequestDialogsOnePerRequestAndTheirAnswers)
{
    ContactRequestRecord record{L"他的组", L"dave@corp", kMe, L""};
    CAddUserRequestDlg* first = dialogs->OnContactRequest(record);
    ASSERT_TRUE(first);
    // A second request with the same requester and text yields no window, and the null result
    // tells the caller so.
    EXPECT_FALSE(dialogs->OnContactRequest(record)) << "the same requester and text: one window";
    EXPECT_EQ(first->height(), CAddUserRequestDlg::kBaseHeight);
    EXPECT_FALSE(first->message->isVisibleTo(first));
    // A long message: three lines grow the dialog by 2 x (h + 6).
    const QFontMetrics metrics(first->message->font());
    std::wstring text;
    // Adds the phrase until prefix and text are wider than two lines, measured with the font of
    // the label itself. The text thus ends just past two widths, which counts as three lines
    // whatever font the platform picks.
    while (metrics.horizontalAdvance(QStringLiteral("消息:") + QString::fromStdWString(text)) <=
           2 * (CAddUserRequestDlg::kBaseWidth - first->message->x()))
        text += L"请加我为好友";
    ContactRequestRecord longer{L"他的组", L"dave@corp", kMe, text};
    // The requester is the same but the text differs, so this request gets a window of its own.
    CAddUserRequestDlg* second = dialogs->OnContactRequest(longer);
    ASSERT_TRUE(second);
    EXPECT_EQ(dialogs->RequestDialogCount(), 2);
    EXPECT_EQ(second->MessageLines(), 3);
    EXPECT_EQ(second->height() - CAddUserRequestDlg::kBaseHeight, 2 * (metrics.height() + 6));
    Shot(second, "addcontact_request_dialog");

    // Accept without a group: refused; then into "同学".
    Click(first->ok);
    EXPECT_EQ(Notices().back(), kChooseGroupMessage);
    EXPECT_TRUE(log.sent.empty());
    first->group->setCurrentIndex(2);
    Click(first->ok);
    ASSERT_EQ(log.sent.size(), 1u);
    // The acceptance names both sides: the own uid with the group chosen here, and the requester
    // with the group that came in the request.
    EXPECT_EQ(log.sent[0], L"<presence to=\"dave@corp\" type=\"both\" from=\"me@corp\"><item><uid>me@corp</uid>"
                           L"<group>同学</group></item><item><uid>dave@corp</uid><group>他的组</group></item>"
                           L"</presence>");
    ASSERT_EQ(services->friendsAdded.size(), 1u);
    EXPECT_EQ(services->friendsAdded[0], L"dave@corp|同学");

    // Refuse: a cancel alone, nothing local.
    second->refuse->setChecked(true);
    // The second window is answered with a refusal. The list of added friends must keep its single
    // entry from the acceptance before.
    Click(second->ok);
    ASSERT_EQ(log.sent.size(), 2u);
    EXPECT_EQ(log.sent[1], L"<presence to=\"dave@corp\" type=\"cancel\" from=\"me@corp\"/>");
    EXPECT_EQ(services->friendsAdded.size(), 1u);
    Flush();
    EXPECT_EQ(dialogs->RequestDialogCount(), 0);

    // Cancel answers nothing; accepting someone already in the group adds nothing.
    CAddUserRequestDlg* third = dialogs->OnContactRequest({L"", L"bob@corp", kMe, L"again"});
    ASSERT_TRUE(third);
    Click(third->cancel);
    EXPECT_EQ(log.sent.size(), 2u);
    // No Flush comes between the cancel and this line, so closing the window is enough to free the
    // request. It doesn't have to wait for the deletion.
    CAddUserRequestDlg* fourth = dialogs->OnContactRequest({L"", L"bob@corp", kMe, L"again"});
    ASSERT_TRUE(fourth) << "a closed request window lets the same request open again";
    // bob@corp is already in \"同学\". The answer still goes out as the third stanza, but no friend
    // is added a second time.
    fourth->group->setCurrentIndex(2);
    QTest::keyClick(fourth->ok, Qt::Key_Return);
    EXPECT_EQ(log.sent.size(), 3u);
    EXPECT_EQ(services->friendsAdded.size(), 1u);
}

} // namespace
