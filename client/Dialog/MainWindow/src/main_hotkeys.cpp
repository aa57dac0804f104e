// The main window's global hot keys and the screenshot they can take.
#include "mainwnd/main_hotkeys.h"

#include "mainwnd/ovikim_dlg.h"

#include "app/user_app.h"
#include "chat/chat_dialog.h"
#include "event/app_event.h"
#include "event/client_log.h"
#include "faces/screenshot_view.h"
#include "groupchat/mul_chat_dialog.h"
#include "message/im_config.h"
#include "msgflow/msg_cache.h"
#include "platform/log.h"
#include "richedit/rich_format.h"
#include "richedit/vis_rich_edit.h"
#include "settings/setting_pages.h"
#include "utility/user_set.h"

#include <QApplication>
#include <QFileInfo>

#include <shared_mutex>

namespace mainwnd {

namespace {

// The order matters: GlobalHotKeyCodes and RegisterGlobalHotKeys match keys and results to these
// ids by position.
constexpr std::array<int, 3> kIds = {kHotKeyShowHide, kHotKeySnap, kHotKeyGetMessage};

// Not owned. The first MainHotKeys sets it when it is empty, and the destructor of the one whose
// registrar it is clears it.
hotkey::IHotKeyRegistrar* g_programRegistrar = nullptr;

// Puts the picture into a conversation's input box and gives that box the focus. One template
// serves both kinds of window; a missing or hidden window, or one without an input box, gives
// false.
template <class Dialog>
bool InsertInto(Dialog* dialog, const std::wstring& path)
{
    if (!dialog || !dialog->isVisible() || !dialog->InputBox())
        return false;
    const std::wstring name = QFileInfo(QString::fromStdWString(path)).fileName().toStdWString();
    dialog->InputBox()->InsertAnimatedImage(richedit::PictureInfo(path, 0, 3, name), path);
    dialog->InputBox()->setFocus();
    return true;
}

// Which kind of conversation had an input box focused last. Each kind
// remembers its own last window; the focus of one kind's input box makes
// the other kind's window forgotten as a target (see InsertCapturedImage).
bool g_groupChatFocusedLast = false;

// Watches the application's focus to keep g_groupChatFocusedLast current. The connection is made
// once per run, however many MainHotKeys are built; a call before the QApplication exists leaves
// the flag unset, so a later call can still connect.
void FollowConversationFocus()
{
    static bool connected = false;
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (connected || !application)
        return;
    connected = true;
    QObject::connect(application, &QApplication::focusChanged, application, [](QWidget*, QWidget* now) {
        // Focus leaving the application reports no widget; the last conversation stays remembered
        // then.
        if (!now)
            return;
        // Climbs from the focused widget to the conversation window that contains it. Only the
        // input box or something inside it changes the flag, so a click elsewhere in the window
        // leaves it alone.
        for (QWidget* w = now; w; w = w->parentWidget()) {
            if (auto* chat = dynamic_cast<CChatDialog*>(w)) {
                if (chat->InputBox() == now || chat->InputBox()->isAncestorOf(now))
                    g_groupChatFocusedLast = false;
                return;
            }
            if (auto* room = dynamic_cast<CMulChatDialog*>(w)) {
                if (room->InputBox() == now || room->InputBox()->isAncestorOf(now))
                    g_groupChatFocusedLast = true;
                return;
            }
        }
    });
}

} // namespace

bool LastFocusedConversationIsGroupChat() { return g_groupChatFocusedLast; }

// Decides what a hot key does without doing it; OnHotKey carries it out. The lock state matters
// only to the message key, and an unknown id gives Nothing.
HotKeyAction HotKeyActionFor(int id, bool mainWindowVisible, bool locked)
{
    switch (id) {
    case kHotKeyShowHide:
        return mainWindowVisible ? HotKeyAction::HideWindow : HotKeyAction::ShowWindow;
    case kHotKeySnap:
        return HotKeyAction::Screenshot;
    case kHotKeyGetMessage:
        // While locked no conversation opens: what waits stays unseen until
        // the password is given.
        return locked ? HotKeyAction::Nothing : HotKeyAction::OpenPendingSender;
    default:
        return HotKeyAction::Nothing;
    }
}

std::array<int, 3> GlobalHotKeyCodes(int showMainWnd, int snap, int getMsg) { return {showMainWnd, snap, getMsg}; }

// Registers the three keys and reports each result by position. Code 0 means no key is set, so
// with codes {a, 0, c} the second result is false and nothing is registered for it.
std::array<bool, 3> RegisterGlobalHotKeys(hotkey::IHotKeyRegistrar& registrar, const std::array<int, 3>& keys)
{
    std::array<bool, 3> results{};
    for (size_t i = 0; i < kIds.size(); ++i) {
        // The id is released first, so a changed or cleared key does not leave the former one
        // active.
        registrar.UnregisterHotKey(kIds[i]);
        results[i] = keys[i] != 0 && registrar.RegisterHotKey(kIds[i], keys[i]);
        // The shared flag is updated together with the result, so other code can ask whether this
        // key is in force.
        hotkey::HotKeyRegistered(kIds[i]) = results[i];
    }
    return results;
}

void UnregisterGlobalHotKeys(hotkey::IHotKeyRegistrar& registrar)
{
    for (int id : kIds) {
        registrar.UnregisterHotKey(id);
        hotkey::HotKeyRegistered(id) = false;
    }
}

hotkey::IHotKeyRegistrar* ProgramHotKeyRegistrar() { return g_programRegistrar; }
void SetProgramHotKeyRegistrar(hotkey::IHotKeyRegistrar* registrar) { g_programRegistrar = registrar; }

bool InsertCapturedImage(const std::wstring& path)
{
    // Only the conversation whose input box had the focus last, while it
    // is shown: a window of the other kind focused before it is forgotten.
    if (LastFocusedConversationIsGroupChat())
        return InsertInto(LastFocusedGroupChat(), path);
    return InsertInto(LastFocusedChat(), path);
}

// ---------------------------------------------------------------------------

MainHotKeys::MainHotKeys(COvikIMDlg& window) : MainHotKeys(window, Services{}) {}

// Fills in whatever service the caller left out, then hooks into the window's messages. Objects
// made here are owned by m_own and m_ownScreen, while m_services holds plain pointers to them or
// to the caller's objects.
MainHotKeys::MainHotKeys(COvikIMDlg& window, Services services) : m_window(window), m_services(std::move(services))
{
    if (!m_services.registrar) {
        m_own = std::make_unique<CGlobalHotKeys>();
        // Presses are wired up only for the registrar made here; with a supplied one, its owner
        // has to pass them to OnHotKey.
        m_own->SetPressed([this](int id) { OnHotKey(id); });
        m_services.registrar = m_own.get();
    }
    if (!m_services.screen) {
        m_ownScreen = faces::MakeDisplayScreenSource();
        m_services.screen = m_ownScreen.get();
    }
    if (!m_services.insertImage)
        m_services.insertImage = [](const std::wstring& path) { InsertCapturedImage(path); };
    // Must follow the choice of the screen source above, since that pointer is dereferenced here.
    m_screenshot = std::make_unique<faces::ScreenShotHotKey>(*m_services.screen);
    FollowConversationFocus();
    if (!ProgramHotKeyRegistrar())
        SetProgramHotKeyRegistrar(m_services.registrar);
    // The hook already in place is kept and called first, so other parts of the window still see
    // each message; the destructor puts it back.
    m_earlierAfter = m_window.seams().afterMessage;
    m_window.seams().afterMessage = [this, earlier = m_earlierAfter](COvikIMDlg& w, uint32_t message, uintptr_t wParam,
                                                                     intptr_t lParam) {
        if (earlier)
            earlier(w, message, wParam, lParam);
        After(message, wParam, lParam);
    };
}

MainHotKeys::~MainHotKeys()
{
    m_window.seams().afterMessage = m_earlierAfter;
    if (ProgramHotKeyRegistrar() == m_services.registrar)
        SetProgramHotKeyRegistrar(nullptr);
    // The body runs before the members are destroyed, so a registrar held in m_own still exists
    // for this call.
    UnregisterAll();
}

// Reads the key codes from the user's settings and registers them. Without settings nothing is
// touched and all three results are false.
std::array<bool, 3> MainHotKeys::RegisterFromSettings()
{
    CUserApp* app = CUserApp::Existing();
    CUserSet* settings = app ? app->GetUserSet() : nullptr;
    if (!settings)
        return {};
    std::array<int, 3> keys{};
    {
        std::shared_lock lock(SettingsMutex());
        keys = GlobalHotKeyCodes(settings->hkShowMainWnd, settings->hkSnap, settings->hkGetMsg);
    }
    // Set even when some keys are refused, so that UnregisterAll still releases those that were
    // accepted.
    m_registered = true;
    return RegisterGlobalHotKeys(*m_services.registrar, keys);
}

void MainHotKeys::UnregisterAll()
{
    // Makes repeated calls harmless: sign-out and the destructor may both come here, and the
    // second finds nothing to do.
    if (!m_registered)
        return;
    m_registered = false;
    UnregisterGlobalHotKeys(*m_services.registrar);
}

// Carries out the action for a pressed key, judged by the window's visibility and lock state at
// that moment.
void MainHotKeys::OnHotKey(int id)
{
    QWidget& window = m_window.Window();
    switch (HotKeyActionFor(id, window.isVisible(), m_window.controller().Locked())) {
    case HotKeyAction::HideWindow:
        window.hide();
        break;
    case HotKeyAction::ShowWindow:
        window.showNormal();
        window.raise();
        window.activateWindow();
        break;
    case HotKeyAction::Screenshot:
        TakeScreenshot();
        break;
    case HotKeyAction::OpenPendingSender: {
        CUserApp* app = CUserApp::Existing();
        IMMsgCacheMgr* cache = app ? app->GetMsgCacheMgr() : nullptr;
        if (!cache)
            break;
        const std::vector<std::wstring> senders = cache->GetPendingSenders(1);
        // One press opens a single conversation, that of the first sender waiting; with nobody
        // waiting it does nothing.
        if (!senders.empty())
            cache->OpenSender(senders.front());
        break;
    }
    case HotKeyAction::Nothing:
        break;
    }
}

// Runs the capture with two callbacks: one passes the saved picture's path to the insertImage
// service, the other logs that the screen could not be read.
bool MainHotKeys::TakeScreenshot()
{
    return m_screenshot->Run(
        &m_window.Window(), [this](const std::wstring& path) { m_services.insertImage(path); },
        [] {
            platform::Write_LogW(ClientLog(), platform::LOG_ERROR, platform::LOG_FAIL, __FILE__, __LINE__,
                               L"this display does not let the screenshot read the screen");
        });
}

// Writes the key that locks the window into the front end's lock hint. The code is copied under
// the settings lock and formatted after its release.
void MainHotKeys::FillLockHint()
{
    CDUIMain* frontEnd = m_window.FrontEnd();
    CUserApp* app = CUserApp::Existing();
    CUserSet* settings = app ? app->GetUserSet() : nullptr;
    if (!frontEnd || !settings)
        return;
    int key = 0;
    {
        std::shared_lock lock(SettingsMutex());
        key = settings->hkLockMainWnd;
    }
    frontEnd->SetLockKeyText(LockKeyText(FormatHotKeyText(static_cast<uint32_t>(key))));
}

// Runs after the window has handled a message, so the state it reads, such as Locked, is already
// the new one.
void MainHotKeys::After(uint32_t message, uintptr_t wParam, intptr_t)
{
    switch (message) {
    case WM_APP_EVENT_LOCAL:
        if (wParam == EVENT_SUB_AUTH_OK)
            RegisterFromSettings();
        break;
    // The state travels as an unsigned wParam, where -1 would be a huge number; the casts bring
    // the sign back, without which a negative state would not compare as offline.
    case WM_PRESENCE_CHANGED:
        // Signed out, cancelled or cut off: the keys are free again until
        // the next login.
        if (static_cast<int>(static_cast<intptr_t>(wParam)) <= kStateOffline)
            UnregisterAll();
        break;
    case mainmsg::kLock:
        if (m_window.controller().Locked())
            FillLockHint();
        break;
    default:
        break;
    }
}

} // namespace mainwnd
