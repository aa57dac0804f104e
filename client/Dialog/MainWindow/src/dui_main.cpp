/*
 * Runs the main window's skin form: turns its events into messages for the notifier and lets the
 * program change what the form shows. The login, main and lock views share one form and are
 * switched by showing and hiding named elements. OnEvent takes clicks and menu commands through
 * tables, where the first match counts. InitView must have built the views before the switching
 * methods can work; until then they log and fail. Many setters return 0 when done and 1 when an
 * element was missing, so results can be joined with |=.
 */
#include "mainwnd/dui_main.h"

#include "qt_text.h"

#include "event/client_log.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/text.h"
#include "skinres/skin_res.h"

#include <QCursor>
#include <QFileInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <array>
#include <atomic>

// A failed check of the front end or of its login, main and lock views logs
// "p = v" with its source by __FILE__, this file's path in the tree, where a
// Windows build names ".\UI\DUIMain", ".\UI\UILogin", ".\UI\UIMainFrame"
// and ".\UI\UILockFrame".

namespace {

// "skin\logo.png" on Windows; the folder separator here is "/". It is looked
// for in the program folder: the program is not started from there, so the
// working folder says nothing about where its skin lies.
constexpr const wchar_t* kLogo = L"skin/logo.png";

// Statuses of the login view's status button, by its text.
constexpr std::array<const wchar_t*, 4> kStatusTexts{L"", L"联机", L"忙碌", L"离开"};

// Item data for the account list, counted up by AddAccount so that two accounts added do not share
// a value.
std::atomic<intptr_t> g_accountData{100};

using main_text::Q;

} // namespace

// ---------------------------------------------------------------------------
// Views

UIView::UIView(ISkinForm* form, ISkinEngine* engine, const wchar_t* sourceName)
    : m_form(form), m_engine(engine), m_source(sourceName)
{
}

// Finds an element once and then answers from the cache. A failed search is not cached, so it is
// repeated on the next call.
ISkinElement* UIView::Element(const std::wstring& name)
{
    if (!m_form || !m_engine)
        return nullptr;
    if (auto it = m_cache.find(name); it != m_cache.end())
        return it->second;
    auto* element = static_cast<ISkinElement*>(m_engine->FindObject(SKIN_KIND_ELEMENT, name, m_form, 0xFFFF));
    if (element)
        m_cache.emplace(name, element);
    return element;
}

// Returns just 0 or 1, so callers can join several results with |= and still get 0 only if every
// element was found.
int UIView::Show(const std::wstring& name, bool visible)
{
    ISkinElement* element = Element(name);
    if (!element) {
        platform::Write_LogW(ClientLog(), 1, 1, __FILE__, __LINE__, L"p = v (%ls: %ls)", m_source, name.c_str());
        return 1;
    }
    element->SetVisible(visible, -1, 0);
    return 0;
}

UILogin::UILogin(ISkinForm* form, ISkinEngine* engine)
    : UIView(form, engine, L"UILogin"),
      m_main(std::make_unique<UILoginPanel>(form, engine, L"UILogin")),
      m_userName(std::make_unique<UILoginPanel>(form, engine, L"UILogin")),
      m_none(std::make_unique<UILoginPanel>(form, engine, L"UILogin"))
{
}

int UILogin::ShowForm()
{
    // Called for the cache alone; the element is not used here.
    Element(L"StaLoginLogo");
    int result = Show(L"UifNone", false);
    result |= Show(L"UifLoginMain", true);
    result |= Show(L"UifUserNameBlock", true);
    result |= Show(L"UifLogin", true);
    return result;
}

int UILogin::ShowSigningIn()
{
    int result = Show(L"UifUserNameBlock", false);
    result |= Show(L"UifLoginMain", false);
    result |= Show(L"UifNone", true);
    return result;
}

UIMainFrame::UIMainFrame(ISkinForm* form, ISkinEngine* engine) : UIView(form, engine, L"UIMainFrame") {}

UILockFrame::UILockFrame(ISkinForm* form, ISkinEngine* engine) : UIView(form, engine, L"UILockFrame") {}

int UILockFrame::ShowPassword(bool show)
{
    if (!show)
        return Show(L"UifCipher", false);
    // The lock panel and the password panel take each other's place: one is hidden before the
    // other is shown. ShowLockPanel is the way back.
    int result = Show(L"UifLock", false);
    result |= Show(L"UifCipher", true);
    return result;
}

int UILockFrame::ShowLockPanel()
{
    int result = Show(L"UifCipher", false);
    result |= Show(L"UifLock", true);
    return result;
}

// ---------------------------------------------------------------------------
// Front end

CDUIMain::CDUIMain() : CSkinFrontEndT<CDUIMainNotify>(L"DUIMain") {}

CDUIMain::~CDUIMain()
{
    // The views first, in this order; the notifier goes with the base.
    m_login.reset();
    m_main.reset();
    m_lock.reset();
}

// Peeks at the value the next AddAccount will use, without taking it.
intptr_t CDUIMain::NextAccountData() { return g_accountData.load(); }

int CDUIMain::Init(QWidget* host, platform::WindowHandle owner)
{
    m_host = host;
    return CSkinFrontEnd::Init(host, owner);
}

// Builds the three views and hides what the start does not need, so that the login form shows
// first. Returns 0 without BtnMainSysMsg, else 1; a missing menu or logo is passed over.
int CDUIMain::InitView()
{
    ISkinForm* form = GetForm();
    ISkinEngine* engine = GetEngine();
    m_login = std::make_unique<UILogin>(form, engine);
    m_login->Show(L"UifLogin", true);
    m_main = std::make_unique<UIMainFrame>(form, engine);
    m_main->Show(L"UifList", false);
    m_lock = std::make_unique<UILockFrame>(form, engine);
    m_lock->Show(L"UifChage", false);
    ISkinElement* sysMsg = m_main->Element(L"BtnMainSysMsg");
    if (!sysMsg) {
        // A form without it is not the main window's: no event reaches here.
        OVIK_LOG_PV(ClientLog());
        form->SetEventSink(nullptr);
        return 0;
    }
    sysMsg->SetVisible(false, -1, 0);
    for (const wchar_t* name : {L"PopupMenuLinkers", L"PopupMenuLinker"})
        if (ISkinElement* menu = Menu(name))
            menu->AttachToForm(form);
    const std::wstring logoPath = platform::GetAppPath() + kLogo;
    // Without the file the logo element stays as the skin has it.
    if (QFileInfo(Q(logoPath)).isFile())
        if (ISkinElement* logo = m_login->Element(L"StaLoginLogo"))
            logo->LoadFile(logoPath, true);
    return 1;
}

bool CDUIMain::Matches(intptr_t param, const wchar_t* name) { return param != 0 && IsElement(param, name); }

// Columns are element, action, message, its two parameters and a menu name. StaSearch and BtnDel
// share kSearch and differ in the parameter, 1 against 0; BtnCipherTure and BtnCipherFalse share
// kUnlock the same way.
std::span<const CDUIMain::ClickRow> CDUIMain::ClickTable()
{
    using A = ClickAction;
    static const ClickRow rows[] = {
        {L"BtnLogin", A::PostLoginStatus, mainmsg::kLogin},
        {L"BtnNone", A::ShowLoginForm, mainmsg::kCancelLogin},
        {L"BtnState", A::StatusMenu, 0, 0, 0, L"PopupMenu"},
        {L"CbkSavePass", A::PostCheck, mainmsg::kSavePassword},
        {L"BtnDeleteAccount", A::RemoveAccount, mainmsg::kRemoveAccount},
        {L"CbkAutoLogin", A::PostCheck, mainmsg::kAutoLogin},
        {L"BtnMailBox", A::Post, mainmsg::kOpenMail},
        {L"BtnMainState", A::StatusMenu, 0, 0, 0, L"PopupStatMenu"},
        {L"BtnMainGroup", A::Post, mainmsg::kGroupChat},
        {L"BtnMainSet", A::Post, mainmsg::kSettings},
        {L"BtnMainSns", A::Post, 2048},
        {L"BtnMainWeb", A::Post, 2049},
        {L"BtnMainSysMsg", A::Post, 2050},
        {L"BtnMainVote", A::Post, 2051},
        {L"BtnMainWeibo", A::Post, 2101},
        {L"BtnMainOa", A::Post, 2100},
        {L"BtnMainMeun", A::MainMenu, 0, 0, 0, L"PopupMenuMain"},
        {L"BtnAddFriend", A::Post, mainmsg::kAddContact},
        {L"BtnAddFriend2", A::Post, mainmsg::kViewOptions},
        {L"BtnMin", A::Post, mainmsg::kMinimise},
        {L"CbkMax", A::Post, mainmsg::kMaximise},
        {L"BtnClose", A::Post, mainmsg::kClose},
        {L"BtnChg", A::PostRect, mainmsg::kSkinChooser},
        {L"StaLock", A::UnlockPrompt, mainmsg::kUnlockPrompt, 0, 5},
        {L"BtnCipherTure", A::UnlockConfirm, mainmsg::kUnlock, 1, 0},
        {L"BtnCipherFalse", A::UnlockCancel, mainmsg::kUnlock, 0, 0},
        {L"StaSearch", A::Post, mainmsg::kSearch, 1, 0},
        {L"BtnMianFind", A::Post, mainmsg::kSearch, 1, 0},
        {L"BtnDel", A::Post, mainmsg::kSearch, 0, 0},
    };
    return rows;
}

// A row holds the command, a message to send with its parameter, or 0 for none, and a message to
// post with its parameter. Command 501 sends kAutoAway with 1, then posts kTrayStatus with 1; 502
// just posts kTrayStatus with 2.
std::span<const CDUIMain::CommandRow> CDUIMain::CommandTable()
{
    static const CommandRow rows[] = {
        {23, 0, 0, 2116, 0}, {24, 0, 0, 2117, 0}, {25, 0, 0, 2118, 0}, {26, 0, 0, 2119, 0},
        {27, 0, 0, 2120, 0}, {28, 0, 0, 2115, 0}, {29, 0, 0, 2104, 0}, {30, 0, 0, 2105, 0},
        {31, 0, 0, 2106, 0}, {32, 0, 0, 2098, 0}, {33, 0, 0, 2108, 0}, {39, 0, 0, 2114, 0},
        {63, 0, 0, 2070, 0}, {64, 0, 0, 2069, 0}, {65, 0, 0, 2071, 0}, {66, 0, 0, 2074, 0},
        {67, 0, 0, 2075, 0}, {68, 0, 0, 2076, 0}, {69, 0, 0, 2077, 0}, {70, 0, 0, 2078, 0},
        {71, 0, 0, 2079, 0}, {72, 0, 0, 2072, 0}, {73, 0, 0, 2073, 0}, {74, 0, 0, 2099, 0},
        {78, 0, 0, 2122, 0},
        {501, mainmsg::kAutoAway, 1, mainmsg::kTrayStatus, 1},
        {502, 0, 0, mainmsg::kTrayStatus, 2},
        {503, mainmsg::kAutoAway, 0, mainmsg::kTrayStatus, 3},
        {510, 0, 0, mainmsg::kTraySignIn, 0},
        {520, 0, 0, mainmsg::kTrayStatus, 0},
        {530, 0, 0, mainmsg::kTrayShow, 0},
        {540, 0, 0, mainmsg::kQuit, 0},
    };
    return rows;
}

// Lacks the commands that OnMainMenuCommand hands to OnStatusCommand: 41, 43, 44, 45 and 55.
std::span<const CDUIMain::MainMenuRow> CDUIMain::MainMenuTable()
{
    static const MainMenuRow rows[] = {
        {46, mainmsg::kOpenMail}, {47, 2052}, {48, 2053}, {49, mainmsg::kQuit}, {51, mainmsg::kAddContact},
        {52, mainmsg::kGroupChat}, {54, 2056}, {57, 2057}, {58, 2058}, {59, 2059},
    };
    return rows;
}

// What param means depends on code: an element for a press, a click or a combo choice, a tab id
// for a tab change, a command number for a menu command.
int32_t CDUIMain::OnEvent(ISkinForm*, int32_t code, intptr_t param, intptr_t)
{
    CDUIMainNotify* notify = GetNotify();
    if (!notify)
        return 0;
    switch (code) {
    case SKIN_EVENT_PRESS:
        // Any press closes the signature editor, one on the signature opens it.
        notify->Send(mainmsg::kSignatureEditor, 0, Matches(param, L"BtnPersonalSign") ? 5 : 0);
        break;
    case SKIN_EVENT_CLICK:
        if (param != 0)
            OnClick(param);
        break;
    case SKIN_EVENT_COMBO_SELECT:
        if (Matches(param, L"ComEmail")) {
            // The text lives only during the call.
            const std::wstring text = reinterpret_cast<ISkinElement*>(param)->GetText();
            // Sent and not posted, because the receiver gets a bare pointer to the local text.
            notify->Send(mainmsg::kSelectAccount, reinterpret_cast<uintptr_t>(text.c_str()), 0);
        }
        break;
    case SKIN_EVENT_TAB_CHANGED:
        // The friend bar goes with tabs 100 and 200 alone; any other page hides it.
        if (ISkinElement* friendBar = MainElement(L"UifFriend"))
            friendBar->SetVisible(param == 100 || param == 200, -1, 0);
        notify->Post(mainmsg::kPage, static_cast<uintptr_t>(param), 0);
        break;
    case SKIN_EVENT_MENU_COMMAND:
        OnCommand(static_cast<int>(param));
        break;
    default:
        break;
    }
    return 0;
}

// Runs the first row whose element was clicked and returns; a click on an element outside the
// table does nothing.
void CDUIMain::OnClick(intptr_t param)
{
    CDUIMainNotify* notify = GetNotify();
    for (const ClickRow& row : ClickTable()) {
        if (!Matches(param, row.element))
            continue;
        auto* element = reinterpret_cast<ISkinElement*>(param);
        switch (row.action) {
        case ClickAction::Post:
            notify->Post(row.message, row.wParam, row.lParam);
            break;
        case ClickAction::PostLoginStatus:
            // Carries 0 when the button's text is none of the known statuses.
            notify->Post(row.message, static_cast<uintptr_t>(GetLoginStatus()), 0);
            break;
        case ClickAction::ShowLoginForm:
            if (m_login)
                m_login->ShowForm();
            notify->Post(row.message);
            break;
        case ClickAction::StatusMenu:
            // The menu is tracked first and its result is the command, so the choice is handled
            // within the click.
            OnStatusCommand(TrackMenuUnder(row.element, row.menu));
            break;
        case ClickAction::MainMenu:
            OnMainMenuCommand(TrackMenuUnder(row.element, row.menu));
            break;
        case ClickAction::PostCheck:
            notify->Post(row.message, static_cast<uintptr_t>(element->GetCheck()), 0);
            break;
        case ClickAction::RemoveAccount:
            // Asks for the removal just when the account list and both check boxes are there;
            // otherwise it logs.
            if (LoginElement(L"CbkSavePass") && LoginElement(L"CbkAutoLogin") && LoginElement(L"ComEmail"))
                notify->Send(row.message, 0, 0);
            else
                OVIK_LOG_PV(ClientLog());
            break;
        case ClickAction::PostRect: {
            ISkinRect* rect = element->GetRect();
            // The message carries a copy of the edges and not the element's rectangle itself.
            // Without a rectangle the copy goes out as it was built.
            NotifyRect copy;
            if (rect)
                copy = {rect->GetLeft(), rect->GetTop(), rect->GetRight(), rect->GetBottom()};
            notify->PostRect(row.message, copy);
            break;
        }
        // The password panel comes up at once; the main window is told afterwards.
        case ClickAction::UnlockPrompt:
            if (m_lock)
                m_lock->ShowPassword(true);
            notify->Post(row.message, row.wParam, row.lParam);
            break;
        case ClickAction::UnlockConfirm:
            // The main window checks the password; 0 means it was right.
            if (notify->Send(row.message, row.wParam, row.lParam) == 0)
                SetLocked(false);
            break;
        case ClickAction::UnlockCancel:
            // The main window hears of the cancel before the lock panel replaces the password
            // panel; its answer is not used.
            notify->Send(row.message, row.wParam, row.lParam);
            if (m_lock)
                m_lock->ShowLockPanel();
            break;
        }
        return;
    }
}

void CDUIMain::OnCommand(int command)
{
    CDUIMainNotify* notify = GetNotify();
    for (const CommandRow& row : CommandTable()) {
        if (row.command != command)
            continue;
        // Sent first, so that the auto-away change is done before the status message is handled.
        if (row.sendMessage != 0)
            notify->Send(row.sendMessage, row.sendWParam, 0);
        notify->Post(row.postMessage, row.postWParam, 0);
        return;
    }
    // Commands outside the table go on by number: 80 arrives as kOtherCommand with 80.
    notify->Post(mainmsg::kOtherCommand, static_cast<uintptr_t>(command), 0);
}

// Numbers 1 to 3 and 11 to 13 set the login button's text; 43 and 45 switch auto-away without
// touching it. Command 2 changes the text and leaves auto-away as it was. Whatever the case, the
// number is then posted as kStatusChoice, also when no case fits it.
int CDUIMain::OnStatusCommand(int command)
{
    CDUIMainNotify* notify = GetNotify();
    if (!GetEngine() || !m_main || !notify) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    switch (command) {
    case 1:
    case 11:
        SetText(m_login.get(), L"BtnState", kStatusTexts[1]);
        notify->Send(mainmsg::kAutoAway, 1, 0);
        break;
    case 2:
    case 12:
        SetText(m_login.get(), L"BtnState", kStatusTexts[2]);
        break;
    case 3:
    case 13:
        SetText(m_login.get(), L"BtnState", kStatusTexts[3]);
        notify->Send(mainmsg::kAutoAway, 0, 0);
        break;
    case 43:
        notify->Send(mainmsg::kAutoAway, 1, 0);
        break;
    case 45:
        notify->Send(mainmsg::kAutoAway, 0, 0);
        break;
    case 5:
        // kLock is posted only after every element was switched; with one missing, SetLocked
        // returns 1 and no kLock goes out.
        if (SetLocked(true) == 0)
            notify->Post(mainmsg::kLock);
        break;
    case 6:
    case 14:
    case 55:
        notify->Post(mainmsg::kSettings);
        break;
    default:
        break;
    }
    notify->Post(mainmsg::kStatusChoice, static_cast<uintptr_t>(command), 0);
    return 0;
}

int CDUIMain::OnMainMenuCommand(int command)
{
    // These share their handling with the status menus. 55, for one, posts kSettings and then
    // kStatusChoice with 55.
    switch (command) {
    case 41:
    case 43:
    case 44:
    case 45:
    case 55:
        return OnStatusCommand(command);
    default:
        break;
    }
    for (const MainMenuRow& row : MainMenuTable())
        if (row.command == command && GetNotify())
            GetNotify()->Post(row.message);
    return 0;
}

// Opens the menu at the button's lower left corner, mapped from the host to the screen, and gives
// back the chosen command. 0 also stands for a missing button, menu or host.
int CDUIMain::TrackMenuUnder(const wchar_t* buttonName, const wchar_t* menuName)
{
    ISkinElement* button = Element(buttonName);
    ISkinElement* menu = Element(menuName);
    if (!button || !menu || !m_host)
        return 0;
    ISkinRect* rect = button->GetRect();
    const QPoint screen = m_host->mapToGlobal(QPoint(rect->GetLeft(), rect->GetBottom()));
    return menu->TrackPopup(1, static_cast<int16_t>(screen.x()), static_cast<int16_t>(screen.y()), m_host);
}

// The main view's cache serves once it exists; before that the front end searches itself.
ISkinElement* CDUIMain::Menu(const wchar_t* name) { return m_main ? m_main->Element(name) : Element(name); }
// These give null until InitView has made the view, so callers need a single null check for view
// and element.
ISkinElement* CDUIMain::MainElement(const wchar_t* name) { return m_main ? m_main->Element(name) : nullptr; }
ISkinElement* CDUIMain::LoginElement(const wchar_t* name) { return m_login ? m_login->Element(name) : nullptr; }
ISkinElement* CDUIMain::LockElement(const wchar_t* name) { return m_lock ? m_lock->Element(name) : nullptr; }

// ---- view switching ----

int CDUIMain::ShowLogin()
{
    // Checked before the first change, so that a missing view does not leave the form half
    // switched.
    if (!m_login || !m_main || !m_lock) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    // With |= each step runs even after one has failed, and the result still tells of the failure.
    int result = m_lock->Show(L"UifChage", false);
    result |= m_main->Show(L"UifList", false);
    result |= m_login->ShowForm();
    return result;
}

int CDUIMain::ShowSigningIn()
{
    if (!m_login) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    return m_login->ShowSigningIn();
}

int CDUIMain::ShowMainFrame()
{
    if (!m_login || !m_main || !m_lock) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    int result = m_login->Show(L"UifLogin", false);
    result |= m_lock->Show(L"UifChage", false);
    // These four tabs are hidden again at each switch, before the list appears.
    for (int id : {400, 500, 600, 700})
        result |= HideTab(1, id);
    result |= m_main->Show(L"UifList", true);
    return result;
}

int CDUIMain::SetLocked(bool locked)
{
    if (!m_login || !m_main || !m_lock) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    int result = 0;
    if (locked) {
        result |= m_main->Show(L"UifList", false);
        result |= m_login->Show(L"UifLogin", false);
        // Every lock starts on the lock panel, even if the password panel was open the last time.
        // The panels are set before UifChage is shown.
        result |= m_lock->Show(L"UifCipher", false);
        result |= m_lock->Show(L"UifLock", true);
        result |= m_lock->Show(L"UifChage", true);
    } else {
        // Unlocking leads back to the main list, so the login form is kept hidden and not
        // restored.
        result |= m_main->Show(L"UifList", true);
        result |= m_login->Show(L"UifLogin", false);
        result |= m_lock->Show(L"UifChage", false);
    }
    return result;
}

int CDUIMain::ShowFriendBar(bool show)
{
    ISkinElement* list = MainElement(L"HwndMain");
    ISkinElement* bar = MainElement(L"UifFriend");
    if (!list || !bar) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    bar->SetVisible(show, -1, 0);
    // The list gives way to the bar: its top is 116 with the bar and 91 without, a difference of
    // 25. The changed layout is put back and then applied by Relayout.
    ISkinRect* layout = list->GetLayout();
    layout->PutTop(show ? 116 : 91);
    list->PutLayout(layout);
    list->Relayout();
    return 0;
}

// Flag 0 shows the delete button alone; any other value shows the find button and the search
// element in its place. The three go together, so nothing changes unless all are found.
int CDUIMain::ShowSearchButtons(int flag)
{
    ISkinElement* del = MainElement(L"BtnDel");
    ISkinElement* find = MainElement(L"BtnMianFind");
    ISkinElement* search = MainElement(L"StaSearch");
    if (!del || !find || !search) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    del->SetVisible(flag == 0, -1, 0);
    find->SetVisible(flag != 0, -1, 0);
    search->SetVisible(flag != 0, -1, 0);
    return 0;
}

// ---- hosts ----

int CDUIMain::Attach(UIView* view, const wchar_t* host, QWidget* window)
{
    // A null view counts like a missing element, so a call before InitView logs and returns 1.
    ISkinElement* element = view ? view->Element(host) : nullptr;
    if (!element) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    element->Attach(window);
    return 0;
}

int CDUIMain::AttachMainList(QWidget* window) { return Attach(m_main.get(), L"HwndMain", window); }

int CDUIMain::DetachMainList(QWidget* window)
{
    ISkinElement* element = MainElement(L"HwndMain");
    if (!element) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    element->Detach(window);
    return 0;
}

int CDUIMain::AttachAccountEdit(QWidget* window) { return Attach(m_login.get(), L"HwdEmail", window); }
int CDUIMain::AttachPasswordEdit(QWidget* window) { return Attach(m_login.get(), L"HwdPassword", window); }
int CDUIMain::AttachSearchEdit(QWidget* window) { return Attach(m_main.get(), L"HndFriend", window); }
// The lock password's host is reached through m_main. The views search the same form, so this
// finds it as m_lock would; the element just lands in the main view's cache.
int CDUIMain::AttachLockPasswordEdit(QWidget* window) { return Attach(m_main.get(), L"HndCipher", window); }

int CDUIMain::AttachSignatureEdit(QWidget* window)
{
    ISkinElement* element = MainElement(L"HwndObjSign");
    if (!element || !window) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    element->Attach(window);
    // An edit lower than one line of its text grows by 4 pixels, and its
    // host with it. The edit is a one-line Qt edit, which centres its line
    // itself: it needs no multi-line style and no formatting rectangle.
    const QFontMetrics metrics(window->font());
    // A font line of 16 and an edit 14 high give an edit of 18, with the host's bottom edge moved
    // by the same 4.
    if (window->height() < metrics.height() + metrics.leading()) {
        ISkinRect* rect = element->GetRect();
        rect->PutBottom(rect->GetBottom() + 4);
        element->PutRect(rect);
        window->resize(window->width(), window->height() + 4);
    }
    return 0;
}

// ---- texts, pictures, states ----

int CDUIMain::SetText(UIView* view, const wchar_t* name, const std::wstring& text)
{
    ISkinElement* element = view ? view->Element(name) : nullptr;
    if (!element) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    element->SetText(text);
    return 0;
}

int CDUIMain::SetCaption(const std::wstring& text)
{
    ISkinElement* caption = Element(L"StaCaption");
    if (!caption) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    caption->SetText(text);
    return 0;
}

int CDUIMain::SetUserName(const std::wstring& text) { return SetText(m_main.get(), L"BtnUserName", text); }

int CDUIMain::SetSignature(const std::wstring& text)
{
    ISkinElement* sign = Element(L"BtnPersonalSign");
    if (!sign) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    sign->SetText(text);
    sign->SetTipText(text);
    return 0;
}

std::wstring CDUIMain::GetSignature()
{
    // A missing element reads as empty text and is not logged.
    ISkinElement* sign = Element(L"BtnPersonalSign");
    return sign ? sign->GetText() : std::wstring();
}

int CDUIMain::SetStateImage(int status)
{
    CSkinRes* resources = GetAppSkinRes();
    ISkinElement* picture = MainElement(L"LogMainState");
    if (!resources || !picture || !GetEngine()) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    // The images are ordered otherwise than the statuses: 1, 2, 3 and 0 take images 0, 1, 2 and 3.
    // Any other status returns 1 and keeps the picture.
    int index = -1;
    switch (status) {
    case 1: index = 0; break;
    case 2: index = 1; break;
    case 3: index = 2; break;
    case 0: index = 3; break;
    default: return 1;
    }
    // Images are searched without a form, where elements are searched within theirs.
    auto* image = static_cast<ISkinImage*>(
        GetEngine()->FindObject(SKIN_KIND_IMAGE, resources->GetStateImageName(index), nullptr, 0xFFFF));
    if (!image)
        return 1;
    picture->SetImage(image, -1);
    return 0;
}

// Reads the status back from the button's label, so the labels must be the ones in kStatusTexts. A
// missing button and an unknown text both give 0.
int CDUIMain::GetLoginStatus()
{
    ISkinElement* state = LoginElement(L"BtnState");
    if (!state)
        return 0;
    const std::wstring text = state->GetText();
    for (size_t i = 1; i < kStatusTexts.size(); ++i)
        if (text == kStatusTexts[i])
            return static_cast<int>(i);
    return 0;
}

int CDUIMain::SetLoginStatusText(int status)
{
    // Values outside 1 to 3 change nothing and return 0.
    if (status < 1 || status > 3)
        return 0;
    return SetText(m_login.get(), L"BtnState", kStatusTexts[size_t(status)]);
}

int CDUIMain::SetAvatarBitmap(const QPixmap& bitmap)
{
    ISkinElement* header = MainElement(L"LogHeader");
    if (!header) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    header->SetBitmap(bitmap, 0);
    return 0;
}

int CDUIMain::LoadAvatar(const std::wstring& path)
{
    // Failure is -1 here, where SetAvatarBitmap returns 1.
    return LoadElementPicture(path, 5, MainElement(L"LogHeader")) ? 0 : -1;
}

// 100 shows as "99+", 99 as "99" and -1 as "(0)".
int CDUIMain::SetMailCount(int count)
{
    std::wstring text;
    if (count > 99)
        text = L"99+";
    else if (count < 0)
        text = L"(0)";
    else
        text = std::to_wstring(count);
    return SetText(m_main.get(), L"Sta_MailNum", text);
}

// Returns 1 when the image was changed and 0 otherwise, the reverse of HideTab and SetTabText.
// State 1 takes image 34 and state 2 image 35; other states are refused.
int CDUIMain::SetNoticeTabImage(int state)
{
    CSkinRes* resources = GetAppSkinRes();
    ISkinElement* tabs = MainElement(L"TabLeft");
    if (!resources || !tabs || !GetEngine() || (state != 1 && state != 2))
        return 0;
    auto* image = static_cast<ISkinImage*>(GetEngine()->FindObject(
        SKIN_KIND_IMAGE, resources->GetImageName(state == 1 ? 34 : 35), nullptr, 0xFFFF));
    ISkinElement* item = tabs->GetItem(300);
    if (!image || !item)
        return 0;
    item->SetImage(image, -1);
    tabs->Refresh();
    return 1;
}

// hide is a flag with 0 for show: HideTab(1, 400) hides tab 400 and HideTab(0, 400) shows it.
int CDUIMain::HideTab(int hide, int id)
{
    ISkinElement* tabs = MainElement(L"TabLeft");
    ISkinElement* item = tabs ? tabs->GetItem(id) : nullptr;
    if (!item) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    item->SetVisible(hide == 0, -1, 0);
    return 0;
}

int CDUIMain::SelectFirstTab()
{
    ISkinElement* tabs = MainElement(L"TabLeft");
    if (!tabs) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    tabs->Select(0);
    return 0;
}

int CDUIMain::SetTabText(int id, const std::wstring& text)
{
    ISkinElement* tabs = MainElement(L"TabLeft");
    // A missing tab bar and an unknown id both end in a null item, so one check covers them.
    ISkinElement* item = tabs ? tabs->GetItem(id) : nullptr;
    if (!item) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    item->SetText(text);
    return 0;
}

int CDUIMain::SetSavePassword(int state)
{
    ISkinElement* box = LoginElement(L"CbkSavePass");
    if (!box) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    box->SetCheck(state, -1);
    return 0;
}

int CDUIMain::GetSavePassword()
{
    ISkinElement* box = LoginElement(L"CbkSavePass");
    // A missing box is logged and reads as 0.
    if (!box) {
        OVIK_LOG_PV(ClientLog());
        return 0;
    }
    return box->GetCheck();
}

int CDUIMain::SetAutoLogin(int state)
{
    ISkinElement* box = LoginElement(L"CbkAutoLogin");
    if (!box) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    box->SetCheck(state, -1);
    return 0;
}

int CDUIMain::GetAutoLogin()
{
    ISkinElement* box = LoginElement(L"CbkAutoLogin");
    if (!box) {
        OVIK_LOG_PV(ClientLog());
        return 0;
    }
    return box->GetCheck();
}

int CDUIMain::AddAccount(const std::wstring& name)
{
    ISkinElement* combo = LoginElement(L"ComEmail");
    if (!combo) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    // fetch_add returns the old value: the first account gets 100, and NextAccountData then gives
    // 101.
    combo->AddItem(name, g_accountData.fetch_add(1), 0);
    return 0;
}

int CDUIMain::RemoveAccountItem(const std::wstring& name)
{
    ISkinElement* combo = LoginElement(L"ComEmail");
    if (!combo) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    // Deleting shifts the later items, which would make count and i stale, so the loop ends at the
    // first match. A name not in the list still returns 0.
    const int count = combo->GetCount();
    for (int i = 0; i < count; ++i) {
        if (combo->GetItemText(i) == name) {
            combo->DeleteItem(i);
            break;
        }
    }
    return 0;
}

int CDUIMain::SetLockUserName(const std::wstring& text) { return SetText(m_lock.get(), L"LockIMUserName", text); }
int CDUIMain::SetLockKeyText(const std::wstring& text) { return SetText(m_lock.get(), L"Stalock_key", text); }

bool CDUIMain::SetLockAvatar(const std::wstring& path, bool female)
{
    // Looked up afresh each time: the lock view is rarely shown.
    ISkinElement* picture =
        GetEngine() && GetForm()
            ? static_cast<ISkinElement*>(GetEngine()->FindObject(SKIN_KIND_ELEMENT, L"LogMain", GetForm(), 0xFFFF))
            : nullptr;
    if (!picture) {
        OVIK_LOG_PV(ClientLog());
        return false;
    }
    // The default picture steps in when the file cannot be loaded. The result is true in both
    // cases; false means that the element is missing.
    if (!LoadElementPicture(path, 0, picture))
        SetDefaultAvatarImage(true, picture, !female);
    return true;
}

// ---- menus ----

ISkinElement* CDUIMain::GetOrgItemMenu()
{
    // The menu is attached to the form at each request, before the caller can show it.
    ISkinElement* menu = Element(L"PopupMenuOrcItem");
    if (menu)
        menu->AttachToForm(GetForm());
    return menu;
}

ISkinElement* CDUIMain::GetOrgGroupMenu()
{
    ISkinElement* menu = Element(L"PopupMenuOrcGroup");
    if (menu)
        menu->AttachToForm(GetForm());
    return menu;
}

ISkinElement* CDUIMain::GetTaskbarMenu()
{
    ISkinElement* menu = Element(L"PopupMenuTaskbar");
    if (menu)
        menu->AttachToForm(GetForm());
    return menu;
}

namespace {
// Tries two ways of lookup, which differ in FindItem's last argument; the second runs only when
// the first finds nothing. A null menu gives null, so callers need not check it.
ISkinElement* FindMenuItem(ISkinElement* menu, int n)
{
    if (!menu)
        return nullptr;
    if (ISkinElement* item = menu->FindItem(n, -1, 0))
        return item;
    return menu->FindItem(n, -1, 1);
}
} // namespace

ISkinElement* CDUIMain::FindOrgGroupMenuItem(int n) { return FindMenuItem(GetOrgGroupMenu(), n); }

ISkinElement* CDUIMain::FindLinkersMenuItem(int n)
{
    ISkinElement* menu = Element(L"PopupMenuLinkers");
    if (menu)
        menu->AttachToForm(GetForm());
    return FindMenuItem(menu, n);
}

// Takes a null menu, so ShowOrgGroupMenu and ShowTaskbarMenu can pass on a lookup's result
// unchecked.
int CDUIMain::ShowPopupAtCursor(ISkinElement* menu)
{
    if (!menu) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    const QPoint cursor = QCursor::pos();
    menu->ShowPopup(1, cursor.x(), cursor.y(), m_host);
    return 0;
}

int CDUIMain::ShowOrgGroupMenu() { return ShowPopupAtCursor(GetOrgGroupMenu()); }
int CDUIMain::ShowTaskbarMenu() { return ShowPopupAtCursor(GetTaskbarMenu()); }

// The menu element is used again at each call, so items 0 and 2 get their texts anew each time. 1
// means online; any other value gives the offline texts.
int CDUIMain::ShowOrgItemMenu(int online)
{
    ISkinElement* menu = GetOrgItemMenu();
    if (!menu) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    if (ISkinElement* chat = FindMenuItem(menu, 0))
        chat->SetText(online == 1 ? L"发送即时消息" : L"发送离线消息");
    if (ISkinElement* file = FindMenuItem(menu, 2))
        file->SetText(online == 1 ? L"发送文件" : L"发送离线文件");
    return ShowPopupAtCursor(menu);
}

// Returns what TrackPopup gives, where ShowPopupAtCursor returns 0 or 1 for success or failure;
// without the menu the result is 0.
int CDUIMain::TrackLinkersMenu()
{
    ISkinElement* menu = Element(L"PopupMenuLinkers");
    if (!menu)
        return 0;
    menu->AttachToForm(GetForm());
    const QPoint cursor = QCursor::pos();
    return menu->TrackPopup(1, cursor.x(), cursor.y(), m_host);
}
