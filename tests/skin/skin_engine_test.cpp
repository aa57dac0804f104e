// The skin engine under the offscreen platform: forms and elements by name,
// texts, states, checks, combos, lists with row templates, tabs, menus, the
// events each interaction raises, layout and images.
#include "support.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "testsupport/zip_bomb.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

class SkinEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine = OpenSampleEngine();
        ASSERT_NE(engine, nullptr);
        host = std::make_unique<QWidget>();
        form = engine->OpenForm(L"DUISample", host.get());
        ASSERT_NE(form, nullptr);
        form->SetEventSink(&sink);
        host->show();
        PumpEvents();
    }

    ISkinElement* E(const wchar_t* name)
    {
        auto* element = static_cast<ISkinElement*>(engine->FindObject(SKIN_KIND_ELEMENT, name, form, 0xFFFF));
        EXPECT_NE(element, nullptr) << QString::fromWCharArray(name).toStdString();
        return element;
    }

    static QPoint Centre(ISkinElement* element)
    {
        ISkinRect* rect = element->GetRect();
        return QPoint((rect->GetLeft() + rect->GetRight()) / 2, (rect->GetTop() + rect->GetBottom()) / 2);
    }

    // A real mouse click on the middle of an element.
    void Click(ISkinElement* element)
    {
        PumpEvents();
        QWidget* root = form->GetWidget();
        const QPoint centre = Centre(element);
        QWidget* target = root->childAt(centre);
        if (!target)
            target = root;
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(root, centre));
    }

    // Runs `act` once the popup menu is open and returns the popup.
    static void WhenMenuOpens(std::function<void(QMenu*)> act)
    {
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                poll->stop();
                poll->deleteLater();
                act(menu);
            }
        });
        poll->start(5);
    }

    static void Choose(QMenu* menu, int id)
    {
        for (QAction* action : menu->actions())
            if (action->data().toInt() == id) {
                menu->setActiveAction(action);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        menu->close();
    }

    intptr_t P(ISkinElement* element) { return reinterpret_cast<intptr_t>(element); }

    std::unique_ptr<ISkinEngine> engine;
    std::unique_ptr<QWidget> host;
    ISkinForm* form = nullptr;
    RecordingSink sink;
};

TEST(SkinEngineOpen, RefusesMissingOrBrokenFiles)
{
    TestApp();
    QTemporaryDir dir;
    const std::wstring folder = dir.path().toStdWString() + L"/";
    const std::wstring package = BuiltSkinDir() + L"BlueIce.skn";
    QFile broken(dir.filePath("broken.dui"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("<skin><form name=");
    broken.close();
    QFile other(dir.filePath("other.dui"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("<forms/>");
    other.close();

    struct Case {
        const char* what;
        std::wstring ui, skin;
    } cases[] = {
        {"no form file", folder + L"missing.dui", package},
        {"form file that is no XML", folder + L"broken.dui", package},
        {"XML without a skin root", folder + L"other.dui", package},
        {"no image package", SampleFormFile(), folder + L"missing.skn"},
        {"image package that is no zip", SampleFormFile(), SampleFormFile()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<ISkinEngine> engine(OpenSkinW(c.ui, c.skin, 0, 0, 1));
        EXPECT_EQ(engine, nullptr);
    }
}

// Every image of a package stays in memory, so a package is bounded as a
// whole: one that declares too much is refused before anything is unpacked,
// and the engine comes up on the built-in images with a message saying why.
TEST(SkinEngineOpen, APackageTooLargeInAllGivesWayToTheBuiltInImages)
{
    TestApp();
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString() + "/";
    // Each image declared within the per-image cap, their sum far beyond any
    // skin (the bytes behind them need not be there: nothing is unpacked).
    std::vector<testsupport::BombEntry> large;
    for (int i = 0; i < 192; ++i)
        large.push_back({"image" + std::to_string(i) + ".png", 1, kMaxSkinImageBytes});
    testsupport::WriteZipBomb(folder + "large.skn", large);
    // Small images, but more than a skin has.
    std::vector<testsupport::BombEntry> many;
    for (uint64_t i = 0; i <= kMaxSkinImages; ++i)
        many.push_back({"tiny" + std::to_string(i) + ".png", 1, 1});
    testsupport::WriteZipBomb(folder + "many.skn", many);
    // Just within the bound: taken as it is.
    testsupport::WriteZipBomb(folder + "within.skn", {{"a.png", kMaxSkinImageBytes, kMaxSkinImageBytes},
                                                      {"b.png", kMaxSkinImageBytes, kMaxSkinImageBytes}});

    struct Case {
        const char* what;
        std::string package;
        bool refused;
    } cases[] = {
        {"192 images of 16 MiB", folder + "large.skn", true},
        {"one image more than the most a package may hold", folder + "many.skn", true},
        {"two images of 16 MiB", folder + "within.skn", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring refusal = L"untouched";
        std::unique_ptr<ISkinEngine> engine(
            OpenSkinW(SampleFormFile(), QString::fromStdString(c.package).toStdWString(), 0, 0, 1, &refusal));
        ASSERT_NE(engine, nullptr);
        auto* shipped = static_cast<ISkinImage*>(engine->FindObject(SKIN_KIND_IMAGE, L"state_busy.spp", nullptr));
        if (c.refused) {
            EXPECT_NE(refusal.find(L"已改用内置皮肤"), std::wstring::npos);
            EXPECT_NE(refusal.find(QString::fromStdString(c.package).toStdWString()), std::wstring::npos);
            ASSERT_NE(shipped, nullptr) << "the built-in images";
            EXPECT_EQ(shipped->GetHBitmap().size(), QSize(16, 16));
            EXPECT_EQ(engine->FindObject(SKIN_KIND_IMAGE, L"image0", nullptr), nullptr);
        } else {
            EXPECT_EQ(refusal, L"untouched");
            EXPECT_EQ(shipped, nullptr);
            EXPECT_NE(engine->FindObject(SKIN_KIND_IMAGE, L"a", nullptr), nullptr);
        }
    }
}

TEST_F(SkinEngineTest, FindsElementsAndImagesByName)
{
    for (const wchar_t* name : {L"UifBackground", L"StaCaption", L"BtnClose", L"PicAvatar", L"EdtSign", L"CbkSavePass",
                                L"RadA", L"ComEmail", L"TabMain", L"ListFriends", L"RowFriend", L"HostEdit",
                                L"PopupMenu", L"MenuLeave"})
        EXPECT_EQ(form->FindChild(name), E(name));
    EXPECT_EQ(form->FindChild(L"NoSuchElement"), nullptr);
    EXPECT_EQ(engine->FindObject(SKIN_KIND_ELEMENT, L"NoSuchElement", form, 0xFFFF), nullptr);
    EXPECT_EQ(engine->FindObject(SKIN_KIND_ELEMENT, L"BtnClose", nullptr, 0xFFFF), nullptr);
    // Row template elements exist only in rows.
    EXPECT_EQ(form->FindChild(L"BtnRowDel"), nullptr);

    auto* image = static_cast<ISkinImage*>(engine->FindObject(SKIN_KIND_IMAGE, L"state_busy.spp", nullptr, 0xFFFF));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetHBitmap().size(), QSize(16, 16));
    EXPECT_EQ(image->Draw(QRect(0, 0, 40, 30)).size(), QSize(40, 30));
    EXPECT_EQ(engine->FindObject(SKIN_KIND_BITMAP, L"state_busy.spp", nullptr, 0xFFFF), image);
    EXPECT_EQ(engine->FindObject(SKIN_KIND_IMAGE, L"logback_p3", nullptr, 0xFFFF),
              engine->FindObject(SKIN_KIND_IMAGE, L"logback_p3.png", nullptr, 0xFFFF));
    EXPECT_EQ(engine->FindObject(SKIN_KIND_IMAGE, L"no_such.spp", nullptr, 0xFFFF), nullptr);
    EXPECT_EQ(engine->FindObject(7, L"state_busy.spp", nullptr, 0xFFFF), nullptr);

    // A replaced background is decoded again when it is next drawn.
    EXPECT_EQ(engine->ApplyImage(image), 0);
    EXPECT_FALSE(image->GetHBitmap().isNull());
    EXPECT_EQ(engine->ApplyImage(nullptr), 1);
}

TEST_F(SkinEngineTest, OpenFormNeedsAKnownFormAndAHost)
{
    QWidget other;
    EXPECT_EQ(engine->OpenForm(L"DUINoSuchForm", &other), nullptr);
    EXPECT_EQ(engine->OpenForm(L"DUISample", nullptr), nullptr);
    // The form sizes a smaller host to its own size and fills it.
    EXPECT_EQ(host->size(), QSize(360, 320));
    EXPECT_EQ(form->GetWidget()->geometry(), host->rect());
}

TEST_F(SkinEngineTest, TextsOfEveryKindThatHasOne)
{
    struct Case {
        const wchar_t* element;
        std::wstring initial;
    } cases[] = {
        {L"StaCaption", L"OvikIM 示例"}, {L"BtnState", L"联机"}, {L"EdtSign", L""},
        {L"CbkSavePass", L"记住密码"},   {L"RadB", L"乙"},        {L"ComEmail", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromWCharArray(c.element).toStdString());
        ISkinElement* element = E(c.element);
        EXPECT_EQ(element->GetText(), c.initial);
        EXPECT_EQ(element->SetText(L"新的文字"), 0);
        EXPECT_EQ(element->GetText(), L"新的文字");
    }
    // Kinds without a text refuse it.
    EXPECT_EQ(E(L"PicAvatar")->SetText(L"x"), 1);
    EXPECT_EQ(E(L"PicAvatar")->GetText(), L"");
    EXPECT_EQ(E(L"BtnClose")->SetTipText(L"关闭窗口"), 0);
}

TEST_F(SkinEngineTest, VisibilityAndEnabledState)
{
    EXPECT_FALSE(E(L"UifHidden")->IsVisible());
    ISkinElement* button = E(L"BtnClose");
    EXPECT_TRUE(button->IsVisible());
    button->SetVisible(false, -1, 0);
    EXPECT_FALSE(button->IsVisible());
    button->SetVisible(true);
    EXPECT_TRUE(button->IsVisible());

    // A disabled button raises no click.
    button->SetEnabled(false, -1);
    Click(button);
    const std::vector<int> codes = sink.codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), SKIN_EVENT_CLICK), 0);
    button->SetEnabled(true);
    Click(button);
    EXPECT_EQ(sink.codes().back(), SKIN_EVENT_CLICK);
    EXPECT_EQ(sink.events.back().param, P(button));
    EXPECT_EQ(sink.events.back().source, form);
}

TEST_F(SkinEngineTest, ChecksOfCheckboxesAndRadios)
{
    ISkinElement* check = E(L"CbkSavePass");
    ISkinElement* a = E(L"RadA");
    ISkinElement* b = E(L"RadB");
    EXPECT_EQ(check->GetCheck(), 0);
    EXPECT_EQ(a->GetCheck(), 1);
    EXPECT_EQ(check->SetCheck(1), 0);
    EXPECT_EQ(check->GetCheck(), 1);
    b->SetCheck(1, -1);
    EXPECT_EQ(a->GetCheck(), 0);   // radios of one parent exclude each other
    EXPECT_EQ(b->GetCheck(), 1);
    EXPECT_EQ(E(L"StaName")->SetCheck(1), 1);
    EXPECT_EQ(E(L"BtnClose")->GetCheck(), 0);

    // The click arrives after the state changed, so the sink reads the new one.
    int seen = -1;
    sink.then = [&](const RecordedEvent& event) {
        if (event.code == SKIN_EVENT_CLICK)
            seen = reinterpret_cast<ISkinElement*>(event.param)->GetCheck();
    };
    Click(check);
    EXPECT_EQ(sink.events.back().param, P(check));
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(check->GetCheck(), 0);
}

TEST_F(SkinEngineTest, ComboItemsAndSelection)
{
    ISkinElement* combo = E(L"ComEmail");
    EXPECT_EQ(combo->GetCount(), 2);
    EXPECT_EQ(combo->GetItemText(1), L"bob");
    EXPECT_EQ(combo->AddItem(L"carol", 33, 0), 2);
    EXPECT_EQ(combo->GetCount(), 3);
    EXPECT_EQ(combo->GetItemText(2), L"carol");
    EXPECT_EQ(combo->GetItemText(3), L"");
    EXPECT_EQ(combo->GetItemText(-1), L"");
    EXPECT_EQ(combo->DeleteItem(0), 0);
    EXPECT_EQ(combo->DeleteItem(5), 1);
    EXPECT_EQ(combo->GetItemText(0), L"bob");
    EXPECT_EQ(E(L"StaName")->AddItem(L"x"), -1);

    // Choosing an entry with the keyboard raises the combo selection.
    auto* widget = form->GetWidget()->childAt(Centre(combo));
    while (widget && !qobject_cast<QComboBox*>(widget))
        widget = widget->parentWidget();
    ASSERT_NE(widget, nullptr);
    QTest::keyClick(widget, Qt::Key_Down);
    ASSERT_FALSE(sink.events.empty());
    EXPECT_EQ(sink.events.back().code, SKIN_EVENT_COMBO_SELECT);
    EXPECT_EQ(sink.events.back().param, P(combo));
    EXPECT_EQ(combo->GetText(), L"carol");
}

TEST_F(SkinEngineTest, ListRowsFromTemplates)
{
    ISkinElement* list = E(L"ListFriends");
    EXPECT_EQ(list->GetCount(), 0);
    EXPECT_EQ(list->SetItemText(0, L"alice", false), 0);   // no row to set
    EXPECT_EQ(list->SetItemText(1, L"alice", true), 0);    // only the next row may be added
    EXPECT_EQ(list->SetItemText(0, L"alice", true), 1);
    EXPECT_EQ(list->SetItemText(1, L"bob", true), 1);
    EXPECT_EQ(list->SetCellText(1, 1, L"忙碌", false), 1);
    EXPECT_EQ(list->SetCellText(1, 7, L"?", false), 0);     // the template has no such cell
    EXPECT_EQ(list->GetCount(), 2);
    EXPECT_EQ(list->GetItemText(0, 0), L"alice");
    EXPECT_EQ(list->GetItemText(1, 1), L"忙碌");
    EXPECT_EQ(list->GetItemText(2, 0), L"");
    EXPECT_EQ(list->SetItemText(0, L"alice2", false), 1);
    EXPECT_EQ(list->GetItemText(0, 0), L"alice2");

    EXPECT_EQ(list->SetItemData(1, 4242), 0);
    EXPECT_EQ(list->GetItemData(1), 4242);
    EXPECT_EQ(list->GetItemData(5), 0);

    // A row's own elements are found through its form.
    ISkinElement* row = list->GetItem(1);
    ASSERT_NE(row, nullptr);
    ASSERT_NE(row->GetForm(), nullptr);
    EXPECT_NE(row->GetForm()->FindChild(L"BtnRowDel"), nullptr);
    EXPECT_NE(row->GetForm()->FindChild(L"BtnRowDel"), list->GetItem(0)->GetForm()->FindChild(L"BtnRowDel"));
    EXPECT_EQ(list->GetItem(2), nullptr);

    // Another template for the rows that follow.
    EXPECT_EQ(list->SetItemTemplate(E(L"RowPlain")), 0);
    EXPECT_EQ(list->SetItemTemplate(E(L"BtnClose")), 1);
    EXPECT_EQ(list->SetItemText(2, L"plain", true), 1);
    EXPECT_EQ(list->GetItem(2)->GetForm()->FindChild(L"BtnRowDel"), nullptr);

    EXPECT_EQ(list->RemoveAt(0), 0);
    EXPECT_EQ(list->GetItemText(0, 0), L"bob");
    EXPECT_EQ(list->GetItemData(0), 4242);
    EXPECT_EQ(list->RemoveAt(9), 1);
    EXPECT_EQ(list->RemoveAll(), 0);
    EXPECT_EQ(list->GetCount(), 0);
    EXPECT_EQ(list->RefreshList(), 0);
}

TEST_F(SkinEngineTest, ListSelectionAndRowButtonsRaiseListEvents)
{
    ISkinElement* list = E(L"ListFriends");
    for (const wchar_t* name : {L"alice", L"bob", L"carol"})
        list->SetItemText(list->GetCount(), name, true);
    EXPECT_EQ(list->GetSelection()->GetIndex(), -1);

    // Clicking a row's text selects the row.
    ISkinElement* bob = list->GetItem(1);
    Click(bob->GetForm()->FindChild(L"PicState"));
    auto isList = [](const RecordedEvent& event) { return event.code == SKIN_EVENT_LIST; };
    auto found = std::find_if(sink.events.begin(), sink.events.end(), isList);
    ASSERT_NE(found, sink.events.end());
    const RecordedEvent selection = *found;
    EXPECT_EQ(std::count_if(sink.events.begin(), sink.events.end(), isList), 1);
    EXPECT_EQ(selection.listSubCode, SKIN_LIST_SELECTION);
    EXPECT_EQ(selection.list, list);
    EXPECT_EQ(selection.row, 1);
    EXPECT_EQ(list->GetSelection()->GetIndex(), 1);

    // A row button reports its row and name, and does not select.
    sink.events.clear();
    Click(list->GetItem(2)->GetForm()->FindChild(L"BtnRowDel"));
    ASSERT_FALSE(sink.events.empty());
    const RecordedEvent& button = sink.events.back();
    EXPECT_EQ(button.listSubCode, SKIN_LIST_ROW_BUTTON);
    EXPECT_EQ(button.row, 2);
    EXPECT_EQ(button.buttonName, L"BtnRowDel");
    EXPECT_EQ(list->GetSelection()->GetIndex(), 1);

    // A row may be removed from inside its own button's event.
    sink.then = [list](const RecordedEvent& event) {
        if (event.listSubCode == SKIN_LIST_ROW_BUTTON)
            list->RemoveAt(event.row);
    };
    Click(list->GetItem(0)->GetForm()->FindChild(L"BtnRowDel"));
    PumpEvents();
    EXPECT_EQ(list->GetCount(), 2);
    EXPECT_EQ(list->GetItemText(0, 0), L"bob");
    EXPECT_EQ(list->GetSelection()->GetIndex(), 0);   // bob moved up

    // Rows go on being added after removed ones are gone.
    list->RemoveAll();
    PumpEvents();
    EXPECT_EQ(list->SetItemText(0, L"dave", true), 1);
    EXPECT_EQ(list->GetCount(), 1);
}

TEST_F(SkinEngineTest, TabItemsRaiseTheirIds)
{
    ISkinElement* tab = E(L"TabMain");
    ISkinElement* recent = tab->GetItem(300);
    ASSERT_NE(recent, nullptr);
    EXPECT_EQ(tab->GetItem(999), nullptr);
    EXPECT_EQ(tab->GetItem(100)->GetCheck(), 1);

    Click(recent);
    ASSERT_FALSE(sink.events.empty());
    EXPECT_EQ(sink.events.back().code, SKIN_EVENT_TAB_CHANGED);
    EXPECT_EQ(sink.events.back().param, 300);
    EXPECT_EQ(recent->GetCheck(), 1);
    EXPECT_EQ(tab->GetItem(100)->GetCheck(), 0);

    // Choosing from code raises nothing.
    sink.events.clear();
    EXPECT_EQ(tab->Select(1), 0);
    EXPECT_EQ(tab->GetItem(200)->GetCheck(), 1);
    EXPECT_EQ(tab->Select(3), 1);
    EXPECT_TRUE(sink.events.empty() || sink.events.back().code != SKIN_EVENT_TAB_CHANGED);

    // Hidden items leave their room to the others.
    const int before = recent->GetRect()->GetWidth();
    tab->GetItem(200)->SetVisible(false);
    EXPECT_GT(recent->GetRect()->GetWidth(), before);
    EXPECT_EQ(recent->SetImage(static_cast<ISkinImage*>(engine->FindObject(SKIN_KIND_IMAGE, L"tabbuttonpress",
                                                                           nullptr, 0xFFFF))),
              0);
}

TEST_F(SkinEngineTest, MenuItemsByCommandAndPosition)
{
    ISkinElement* menu = E(L"PopupMenu");
    EXPECT_EQ(menu->FindItem(3, -1, 0), E(L"MenuLeave"));
    EXPECT_EQ(menu->FindItem(3, -1, 1), E(L"MenuLeave"));   // the separator counts as a position
    EXPECT_EQ(menu->FindItem(1, -1, 1)->GetText(), L"忙碌");
    EXPECT_EQ(menu->FindItem(40, -1, 0)->GetText(), L"锁定");   // inside a sub-menu
    EXPECT_EQ(menu->FindItem(41, -1, 0), nullptr);
    EXPECT_EQ(menu->FindItem(9, -1, 1), nullptr);
    EXPECT_EQ(E(L"BtnClose")->FindItem(1, -1, 0), nullptr);

    ISkinElement* leave = E(L"MenuLeave");
    EXPECT_EQ(leave->SetText(L"离开一会"), 0);
    EXPECT_EQ(leave->GetText(), L"离开一会");
    EXPECT_EQ(leave->SetState(SKIN_STATE_DISABLED), 0);
    EXPECT_EQ(menu->SetItemVisibleAt(0, -1, false), 0);
    EXPECT_FALSE(menu->FindItem(1, -1, 0)->IsVisible());
    EXPECT_EQ(menu->SetItemVisibleAt(17, -1, false), 1);
}

TEST_F(SkinEngineTest, TrackPopupReturnsTheChosenCommand)
{
    ISkinElement* menu = E(L"PopupMenu");
    WhenMenuOpens([](QMenu* popup) { Choose(popup, 2); });
    EXPECT_EQ(menu->TrackPopup(1, 20, 20, host.get()), 2);

    WhenMenuOpens([](QMenu* popup) { popup->close(); });
    EXPECT_EQ(menu->TrackPopup(1, 20, 20, host.get()), 0);
    // A tracked choice is returned, not raised.
    const std::vector<int> codes = sink.codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), SKIN_EVENT_MENU_COMMAND), 0);
}

TEST_F(SkinEngineTest, ShownPopupRaisesItsCommandToTheAttachedForm)
{
    ISkinElement* menu = E(L"PopupMenu");
    bool chosen = false;
    WhenMenuOpens([&](QMenu* popup) {
        Choose(popup, 1);
        chosen = true;
    });
    EXPECT_EQ(menu->ShowPopup(1, 30, 30, host.get()), 0);
    ASSERT_TRUE(PumpUntil([&] { return chosen && !sink.events.empty(); }));
    EXPECT_EQ(sink.events.back().code, SKIN_EVENT_MENU_COMMAND);
    EXPECT_EQ(sink.events.back().param, 1);

    // Bound to another form, the command goes to that form's sink.
    QWidget otherHost;
    ISkinForm* other = engine->OpenForm(L"DUIOther", &otherHost);
    RecordingSink otherSink;
    other->SetEventSink(&otherSink);
    EXPECT_EQ(menu->AttachToForm(other), 0);
    chosen = false;
    WhenMenuOpens([&](QMenu* popup) {
        Choose(popup, 3);
        chosen = true;
    });
    menu->ShowPopup(1, 30, 30, host.get());
    ASSERT_TRUE(PumpUntil([&] { return chosen && !otherSink.events.empty(); }));
    EXPECT_EQ(otherSink.events.back().param, 3);
    EXPECT_EQ(otherSink.events.back().source, other);
}

TEST_F(SkinEngineTest, PressesAndClicksOfPlainElements)
{
    ISkinElement* name = E(L"StaName");
    Click(name);
    EXPECT_EQ(sink.codes(), (std::vector<int>{SKIN_EVENT_PRESS, SKIN_EVENT_CLICK}));
    EXPECT_EQ(sink.events[0].param, P(name));
    EXPECT_EQ(sink.events[1].param, P(name));

    // A press on a button is a press of that button only, then its click.
    sink.events.clear();
    ISkinElement* close = E(L"BtnClose");
    Click(close);
    EXPECT_EQ(sink.codes(), (std::vector<int>{SKIN_EVENT_PRESS, SKIN_EVENT_CLICK}));
    EXPECT_EQ(sink.events[0].param, P(close));

    // Empty background: a press of the background layout, no click.
    sink.events.clear();
    QWidget* root = form->GetWidget();
    QWidget* background = root->childAt(QPoint(300, 95));
    ASSERT_NE(background, nullptr);
    QTest::mouseClick(background, Qt::LeftButton, {}, background->mapFrom(root, QPoint(300, 95)));
    EXPECT_EQ(sink.codes(), (std::vector<int>{SKIN_EVENT_PRESS}));
    EXPECT_EQ(sink.events[0].param, P(E(L"UifBackground")));
}

TEST_F(SkinEngineTest, LayoutFollowsTheHostAndCanBeChanged)
{
    ISkinElement* close = E(L"BtnClose");
    ISkinRect* rect = close->GetRect();
    EXPECT_EQ(rect->GetLeft(), 332);
    EXPECT_EQ(rect->GetTop(), 4);
    EXPECT_EQ(rect->GetRight(), 352);
    EXPECT_EQ(rect->GetBottom(), 24);

    host->resize(400, 320);
    PumpEvents();
    EXPECT_EQ(close->GetRect()->GetLeft(), 372);
    EXPECT_EQ(close->GetRect()->GetWidth(), 20);

    // Layouts counted from the far edges follow the host.
    ISkinElement* state = E(L"BtnState");
    EXPECT_EQ(state->GetRect()->GetBottom(), 320 - 10);

    // A changed layout takes effect on Relayout.
    close->GetLayout()->PutTop(10);
    EXPECT_EQ(close->GetRect()->GetTop(), 4);
    close->Relayout();
    EXPECT_EQ(close->GetRect()->GetTop(), 10);

    // PutRect works in form coordinates, also for nested elements.
    auto* moved = close->GetRect();
    moved->PutLeft(100);
    moved->PutRight(130);
    EXPECT_EQ(close->PutRect(moved), 0);
    EXPECT_EQ(close->GetRect()->GetLeft(), 100);
    EXPECT_EQ(close->GetRect()->GetWidth(), 30);
    EXPECT_EQ(E(L"PopupMenu")->GetRect()->GetWidth(), 0);
}

// A window made hidden sizes and places things from its form before it is
// shown: the form's elements stand where their layouts put them from the
// start, those nested in panels and counted from the far edges as well, and
// a layout changed while hidden takes its children along.
TEST(SkinEngineHiddenForm, ElementsArePlacedBeforeTheFormShows)
{
    std::unique_ptr<ISkinEngine> engine = OpenSampleEngine();
    ASSERT_NE(engine, nullptr);
    QWidget host;
    ISkinForm* form = engine->OpenForm(L"DUISample", &host);
    ASSERT_NE(form, nullptr);
    ASSERT_FALSE(host.isVisible());
    const auto place = [&](const wchar_t* name) {
        auto* element = static_cast<ISkinElement*>(engine->FindObject(SKIN_KIND_ELEMENT, name, form));
        if (!element)
            return QRect();
        const ISkinRect* rect = element->GetRect();
        return QRect(QPoint(rect->GetLeft(), rect->GetTop()), QPoint(rect->GetRight() - 1, rect->GetBottom() - 1));
    };
    struct Row {
        const wchar_t* element;
        QRect expected; // in the 360 x 320 form
    } rows[] = {
        {L"UifBackground", QRect(0, 0, 360, 320)},
        {L"BtnClose", QRect(332, 4, 20, 20)},   // from the right edge
        {L"ComEmail", QRect(8, 114, 344, 24)},  // stretched to the right edge
        {L"HostEdit", QRect(8, 280, 252, 32)},  // from the bottom right corner
        {L"BtnState", QRect(268, 284, 84, 26)},
    };
    for (const Row& row : rows)
        EXPECT_EQ(place(row.element), row.expected) << QString::fromWCharArray(row.element).toStdString();

    auto* background = static_cast<ISkinElement*>(engine->FindObject(SKIN_KIND_ELEMENT, L"UifBackground", form));
    ASSERT_NE(background, nullptr);
    background->GetLayout()->PutBottom(-20);
    background->Relayout();
    EXPECT_EQ(place(L"BtnState"), QRect(268, 264, 84, 26));
    EXPECT_EQ(place(L"HostEdit"), QRect(8, 260, 252, 32));

    // Shown, nothing moves.
    host.show();
    PumpEvents();
    EXPECT_EQ(place(L"BtnState"), QRect(268, 264, 84, 26));
    EXPECT_EQ(place(L"BtnClose"), QRect(332, 4, 20, 20));
}

TEST_F(SkinEngineTest, HostAttachesAWindowAndImagesGoOnElements)
{
    ISkinElement* hostElement = E(L"HostEdit");
    auto* attached = new QLabel("hosted");
    EXPECT_EQ(hostElement->Attach(attached), 0);
    EXPECT_EQ(attached->size(), QSize(hostElement->GetRect()->GetWidth(), hostElement->GetRect()->GetHeight()));
    EXPECT_EQ(E(L"BtnClose")->Attach(static_cast<QWidget*>(attached)), 1);
    EXPECT_EQ(hostElement->Detach(attached), 0);
    EXPECT_EQ(attached->parentWidget(), nullptr);
    EXPECT_EQ(hostElement->Detach(attached), 1);
    delete attached;

    // A window and a background together.
    auto* both = new QLabel("both");
    auto* back = static_cast<ISkinImage*>(engine->FindObject(SKIN_KIND_IMAGE, L"logback_2", nullptr, 0xFFFF));
    EXPECT_EQ(hostElement->Attach(both, back), 0);
    EXPECT_EQ(form->GetWidget()->childAt(Centre(hostElement)), both);   // it covers the host
    EXPECT_EQ(hostElement->Attach(static_cast<QWidget*>(nullptr), nullptr), 1);

    auto* busy = static_cast<ISkinImage*>(engine->FindObject(SKIN_KIND_IMAGE, L"state_busy.spp", nullptr, 0xFFFF));
    EXPECT_EQ(E(L"UifBackground")->Attach(busy), 0);
    EXPECT_EQ(E(L"StaName")->Attach(busy), 1);
    EXPECT_EQ(E(L"PicAvatar")->SetImage(busy, -1), 0);
    EXPECT_EQ(E(L"BtnState")->SetImage(busy, -1), 0);
    EXPECT_EQ(E(L"BtnClose")->SetStateImage(SKIN_STATE_PRESSED, busy), 0);
    EXPECT_EQ(E(L"BtnClose")->SetStateImage(9, busy), 1);
    EXPECT_EQ(E(L"PicAvatar")->SetBitmap(busy->GetHBitmap(), 0), 0);
    EXPECT_EQ(E(L"StaName")->SetBitmap(busy->GetHBitmap(), 0), 1);

    QTemporaryDir dir;
    const QString file = dir.filePath("logo.png");
    ASSERT_TRUE(busy->GetHBitmap().save(file));
    EXPECT_EQ(E(L"PicAvatar")->LoadFile(file.toStdWString(), true), 0);
    EXPECT_EQ(E(L"PicAvatar")->LoadFile(dir.filePath("none.png").toStdWString(), true), 1);
    EXPECT_EQ(E(L"PicAvatar")->Refresh(), 0);
}

// A host is only the place of the window put into it: while none is there,
// or it is hidden, a press on that place is one of what is drawn under the
// host; a shown window takes the press itself.
TEST_F(SkinEngineTest, AHostWithoutAShownWindowLetsPressesThrough)
{
    ISkinElement* hostElement = E(L"HostEdit");
    const auto pressed = [&] {
        sink.events.clear();
        Click(hostElement);
        return sink.events.empty() ? intptr_t(0) : sink.events.front().param;
    };
    auto* window = new QLabel("hosted");
    const struct {
        const char* what;
        std::function<void()> make;
        bool throughToBelow;
    } rows[] = {
        {"nothing attached", [] {}, true},
        {"a window attached", [&] { ASSERT_EQ(hostElement->Attach(window), 0); }, false},
        {"its window hidden", [&] { window->hide(); }, true},
        {"its window shown again", [&] { window->show(); }, false},
        {"its window taken away", [&] { ASSERT_EQ(hostElement->Detach(window), 0); }, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        row.make();
        const QPoint centre = Centre(hostElement);
        if (row.throughToBelow) {
            EXPECT_NE(pressed(), P(hostElement));
            EXPECT_NE(form->GetWidget()->childAt(centre), window);
        } else {
            EXPECT_EQ(form->GetWidget()->childAt(centre), window);
        }
    }
    delete window;
}

TEST_F(SkinEngineTest, FormGoesWithItsHost)
{
    ISkinElement* list = E(L"ListFriends");
    list->SetItemText(0, L"alice", true);
    QPointer<QWidget> root = form->GetWidget();
    host.reset();
    EXPECT_TRUE(root.isNull());
    // The engine's images outlive the forms and the forms the engine.
    QWidget second;
    ISkinForm* again = engine->OpenForm(L"DUISample", &second);
    ASSERT_NE(again, nullptr);
    engine.reset();
    again->FindChild(L"PicAvatar")->Refresh();
}

} // namespace
