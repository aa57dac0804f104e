/*
 * Gives the chat window its default access to the application, the message flow, the sound and
 * history functions and the desktop's dialogs. Callers go through ChatEnvironment(), which hands
 * out the object set with SetChatEnvironment() or else a built-in one whose methods are the ones
 * defined here. They hold no state of their own: the application or message flow is asked afresh
 * on each call, and where no application object exists the answer is false, null or an empty
 * lookup.
 */
#include "chat/chat_environment.h"

#include "app/user_app.h"
#include "controls/file_dialogs.h"
#include "conversation/conversation_views.h"
#include "directory/friend_list.h"
#include "directory/org_manager.h"
#include "faces/face_panel.h"
#include "module/request.h"
#include "msgflow/context.h"
#include "msgflow/msg_cache.h"
#include "platform/history_store.h"
#include "richedit/rules.h"
#include "richedit/small_edits.h"
#include "richedit/vis_rich_edit.h"
#include "utility/user_set.h"

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QTextCharFormat>
#include <QTextCursor>

namespace {

// Not owned: nothing here deletes it, so the installer must keep the object alive until another
// one or null is set.
IChatEnvironment* g_environment = nullptr;

// Copies the entry at one moment; a later change of status does not reach the copy. Only the value
// 1 counts as male, so an unset or unknown value becomes false.
chat::PeerEntry ToPeer(const UserEntry& entry)
{
    chat::PeerEntry peer;
    peer.name = entry.nickname;
    peer.mood = entry.mood;
    peer.status = entry.status.load();
    peer.avatar = entry.avatar;
    peer.male = entry.male == 1;
    return peer;
}

IAppUser* AppUser()
{
    CUserApp* app = CUserApp::Existing();
    return app ? app->GetUser() : nullptr;
}

} // namespace

void SetChatEnvironment(IChatEnvironment* environment) { g_environment = environment; }

IChatEnvironment& ChatEnvironment()
{
    // Built on the first call and kept to the end of the process, so the returned reference stays
    // valid. Setting null as the environment brings this object back.
    static IChatEnvironment fallback;
    return g_environment ? *g_environment : fallback;
}

bool IChatEnvironment::HasApp() { return CUserApp::Existing() != nullptr; }

bool IChatEnvironment::SignedIn()
{
    CUserApp* app = CUserApp::Existing();
    // The state manager is checked before its state is read. Zero and negative states both count
    // as signed out.
    return app && app->GetStateManager() && app->GetStateManager()->CurrentState() > 0;
}

bool IChatEnvironment::IsLocked() { return MsgFlowContext().IsLocked(); }

CUserSet* IChatEnvironment::UserSet()
{
    CUserApp* app = CUserApp::Existing();
    return app ? app->GetUserSet() : nullptr;
}

CSingleChatMsgMgr* IChatEnvironment::PacketBuilder() { return MsgFlowContext().GetSingleChatMsgMgr(); }

int IChatEnvironment::SendPacket(const std::wstring& stanza) { return ::SendPacket(stanza); }

bool IChatEnvironment::WriteHistory(const his_feild_st& record) { return ::WriteHistoryRecord(record); }

// The message carries the address of the uid's characters, so it is sent and not posted: the text
// need only live until the call returns. A receiver that keeps the uid must copy it.
void IChatEnvironment::TellRecentTalk(const std::wstring& uid, std::time_t when)
{
    const platform::WindowHandle recent = MsgFlowContext().RecentTalkWindow();
    if (recent)
        platform::SendMessage(recent, WM_RECENT_TALK, reinterpret_cast<uintptr_t>(uid.c_str()),
                            static_cast<intptr_t>(when));
}

chat::PeerLookup IChatEnvironment::LookUpPeer(const std::wstring& uid)
{
    // The two lookups are independent, so both entries, one or neither may be filled. Callers
    // prefer the friend entry and fall back to the directory entry.
    chat::PeerLookup lookup;
    IAppUser* user = AppUser();
    if (!user)
        return lookup;
    std::vector<UserEntry> entries;
    // One uid can yield several entries; the first one stands for the peer.
    if (user->GetFriendListMgr()->GetUserEntries(uid, entries) > 0)
        lookup.friendEntry = ToPeer(entries.front());
    UserEntry entry;
    if (user->GetOrgManager()->store().FindUser(uid, entry))
        lookup.directoryEntry = ToPeer(entry);
    return lookup;
}

// A peer found only in the directory gives an empty name here, just like an unknown one.
std::wstring IChatEnvironment::FriendDisplayName(const std::wstring& uid)
{
    const chat::PeerLookup lookup = LookUpPeer(uid);
    return lookup.friendEntry ? lookup.friendEntry->name : std::wstring();
}

bool IChatEnvironment::PlaySound(SoundEvent event) { return PlayEventSound(event); }

void IChatEnvironment::RemovePendingSender(const std::wstring& uid)
{
    if (IMMsgCacheMgr* cache = MsgFlowContext().GetMsgCacheMgr())
        cache->RemoveSender(uid, true);
}

bool IChatEnvironment::IsPendingSender(const std::wstring& uid)
{
    IMMsgCacheMgr* cache = MsgFlowContext().GetMsgCacheMgr();
    if (!cache)
        return false;
    return cache->IsPending(uid);
}

void IChatEnvironment::OpenPendingSender(const std::wstring& uid)
{
    if (IMMsgCacheMgr* cache = MsgFlowContext().GetMsgCacheMgr())
        cache->OpenSender(uid);
}

// About three flashes of the task-bar entry at the desktop's usual rate.
bool IChatEnvironment::Alert(QWidget* window)
{
    // Read before the alert, because the result tells the caller whether the window already had
    // the focus. Qt shows no alert for an active window.
    const bool wasActive = window && window->isActiveWindow();
    QApplication::alert(window, 1500);
    return wasActive;
}

void IChatEnvironment::MessageBox(QWidget* parent, const std::wstring& text, const std::wstring& caption)
{
    QMessageBox::information(parent, QString::fromStdWString(caption), QString::fromStdWString(text));
}

bool IChatEnvironment::Ask(QWidget* parent, const std::wstring& text, const std::wstring& caption)
{
    // Closing the box or pressing Escape counts as No, so only an explicit Yes returns true.
    return QMessageBox::warning(parent, QString::fromStdWString(caption), QString::fromStdWString(text),
                                QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

QString IChatEnvironment::ChoosePicture(QWidget* parent, bool bitmapFilter)
{
    // A Qt filter: the name as Windows shows it, then its patterns apart with
    // blanks in brackets.
    QString filter = QStringLiteral("所有图片(*.bmp;*.gif;*.jpg;*.jpeg;*.png;) (*.bmp *.gif *.jpg *.jpeg *.png)");
    // Two semicolons separate filters in Qt. The bitmap filter is appended, so the general picture
    // filter stays first in the list.
    if (bitmapFilter)
        filter += QStringLiteral(";;Windows Bitmap(*.bmp) (*.bmp)");
    return filedialog::OpenFile(parent, QStringLiteral("选择图片"), filter);
}

std::wstring IChatEnvironment::ChooseOfflineFile(QWidget* parent) { return ChooseAnyFile(parent); }

std::wstring IChatEnvironment::ChooseSavePath(QWidget* parent, const std::wstring& storedPath)
{
    return ChooseSaveFile(parent, storedPath);
}
