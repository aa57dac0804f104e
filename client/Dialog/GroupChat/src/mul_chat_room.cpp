// The group-chat window's room work: members and room events, invitations
// and removals, sending and receiving, the send-mode and mail menus. The
// decisions are groupchat::CRoomRoster's and room_roster.h's; this file
// carries them out on the widgets.
#include "groupchat/mul_chat_dialog.h"

#include "groupchat/mul_chat_ui.h"

#include "chat/chat_environment.h"
#include "chat/chat_links.h"
#include "chat/chat_logic.h"
#include "chat/held_messages.h"
#include "chatfile/chat_file_ui.h"
#include "controls/member_lists.h"
#include "conversation/chat_font_dialog.h"
#include "conversation/conversation_views.h"
#include "event/client_log.h"
#include "faces/face_panel.h"
#include "faces/screenshot_view.h"
#include "msgflow/context.h"
#include "message/records.h"
#include "modules/webmail_sso.h"
#include "msgflow/chat_packets.h"
#include "platform/folders.h"
#include "platform/history_store.h"
#include "platform/log.h"
#include "richedit/rules.h"
#include "richedit/vis_rich_edit.h"
#include "skinres/skin_res.h"
#include "ui/element_pictures.h"
#include "utility/login_record.h"
#include "utility/user_set.h"

#include <QApplication>
#include <QCursor>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <ctime>

namespace {

constexpr int kRoomDpi = 96;
constexpr int kBodyIndentTwips = 230;
constexpr uint32_t kHeaderColor = 0x00FF0000; // RGB(0, 0, 255)
// The side of a received file's type picture.
constexpr int kReceivedFileIconSide = 32;

// Numbers of the offered-file links of group-chat windows.
int g_linkId = 0;

// The picture of a member without one of its own: the skin's default
// picture of an online contact, the one the chat window shows for a peer
// without a picture. Without skin resources, a head and shoulders drawn here.
QImage DefaultMemberPicture()
{
    if (CSkinRes* resources = GetAppSkinRes()) {
        const QPixmap skin = resources->GetBitmap(resources->GetImageName(DefaultAvatarImageId(true, true)));
        if (!skin.isNull())
            return skin.toImage();
    }
    static const QImage drawn = [] {
        QImage image(32, 32, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QColor(0x8F, 0xA8, 0xC8));
        painter.setBrush(QColor(0xE4, 0xEC, 0xF6));
        painter.drawRoundedRect(QRectF(0.5, 0.5, 31, 31), 4, 4);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x6F, 0x8F, 0xB8));
        painter.drawEllipse(QRectF(10, 5, 12, 12));
        painter.drawChord(QRectF(5, 18, 22, 20), 0, 180 * 16);
        return image;
    }();
    return drawn;
}

std::wstring OwnName(IGroupChatEnvironment& env, const std::wstring& ownId)
{
    const std::wstring name = env.DisplayName(ownId, 1);
    return name.empty() ? ownId : name;
}

} // namespace

// ---- Environment defaults -----------------------------------------------------------------

std::wstring IGroupChatEnvironment::OwnId()
{
    CUserSet* settings = ChatEnvironment().UserSet();
    return settings ? settings->account : std::wstring();
}

std::wstring IGroupChatEnvironment::DisplayName(const std::wstring& uid, int kind)
{
    const chat::PeerLookup lookup = ChatEnvironment().LookUpPeer(uid);
    if (kind == 1 && lookup.directoryEntry && !lookup.directoryEntry->name.empty())
        return lookup.directoryEntry->name;
    if (kind == 2 && lookup.friendEntry && !lookup.friendEntry->name.empty())
        return lookup.friendEntry->name;
    return uid;
}

std::wstring IGroupChatEnvironment::MemberPicture(const std::wstring& uid)
{
    if (uid == OwnId())
        if (CUserSet* settings = ChatEnvironment().UserSet())
            return settings->GetAvatarPath();
    const chat::PeerLookup lookup = ChatEnvironment().LookUpPeer(uid);
    std::wstring path = platform::GetAvatarDir();
    if (lookup.friendEntry && !lookup.friendEntry->name.empty())
        path += lookup.friendEntry->avatar;
    return path;
}

groupchat::DropCandidate IGroupChatEnvironment::LookUpDropped(const std::wstring& uid)
{
    const chat::PeerLookup lookup = ChatEnvironment().LookUpPeer(uid);
    groupchat::DropCandidate candidate;
    candidate.known = lookup.directoryEntry.has_value() || lookup.friendEntry.has_value();
    candidate.friendEntry = lookup.friendEntry.has_value();
    candidate.friendStatus = lookup.friendEntry ? lookup.friendEntry->status : 0;
    candidate.directoryOnline = lookup.directoryEntry && lookup.directoryEntry->status != 0;
    return candidate;
}

bool IGroupChatEnvironment::OpenInvitePicker(CMulChatDialog&, const std::vector<std::wstring>&)
{
    // The user picker belongs to the main window, whose environment opens
    // it over the room; without the main window (this default) there is
    // none to open.
    OVIK_LOG_PV(ClientLog());
    return false;
}

void IGroupChatEnvironment::OpenChatWith(const std::wstring&) { OVIK_LOG_PV(ClientLog()); }

void IGroupChatEnvironment::OpenWebMail(const std::wstring& ownId, const std::wstring& room)
{
    (void)room;
    // The room's mail goes to the whole room through the web mail's own page.
    CWebMailSso sso;
    sso.OpenWebMail(ownId, nullptr);
}

void IGroupChatEnvironment::OpenMail(QWidget*, const std::wstring&, const std::wstring*) { OVIK_LOG_PV(ClientLog()); }

// ---- Room events ------------------------------------------------------------------------------

void CMulChatDialog::FlashUnlessActive()
{
    if (!(isVisible() && isActiveWindow()))
        ChatEnvironment().Alert(this);
}

void CMulChatDialog::OnRoomEvent(const RoomEventRecord& record)
{
    // The notice of a lost connection shows again after the next room event.
    m_joined = true;
    IGroupChatEnvironment& env = GroupChatEnvironment();
    ChatEnvironment().PlaySound(SOUND_MULTI);
    FlashUnlessActive();

    const std::wstring ownId = env.OwnId();
    m_roster.SetState(m_roomState);
    const groupchat::EventSteps steps = m_roster.Apply(record, ownId);
    m_roomState = m_roster.State();
    PublishHistoryMembers();

    if (steps.setModeratorFlag && m_memberList)
        m_memberList->mayRemoveMembers = true;
    if (steps.reenableInput && m_input) {
        for (const std::wstring& id : m_roster.Removed())
            if (id == *steps.joined) {
                m_input->setEnabled(true);
                update();
            }
    }
    if (steps.notice) {
        const groupchat::RoomNotice& notice = *steps.notice;
        if (notice.kind == groupchat::NoticeKind::KickedSelf) {
            ShowNotice(groupchat::kRoomNoticePicture, groupchat::NoticeText(notice.kind, {}));
        } else {
            std::wstring name = env.DisplayName(notice.member, 1);
            if (notice.kind != groupchat::NoticeKind::Invited && name == notice.member)
                name = env.DisplayName(notice.member, 2);
            const std::wstring text = groupchat::NoticeText(notice.kind, name);
            if (!text.empty())
                ShowRoomLine(text);
        }
    }
    if (steps.removed && m_memberList && steps.removedRow >= 0)
        m_memberList->RemoveMember(steps.removedRow);
    if (steps.record) {
        his_feild_st history;
        history.type = L"room";
        history.from = steps.record->from;
        history.to = steps.record->to;
        history.subject = steps.record->subject;
        history.time = static_cast<int64_t>(ChatEnvironment().Now());
        history.id = steps.record->number;
        ChatEnvironment().WriteHistory(history);
    }
    if (steps.joined)
        AddMemberRow(*steps.joined, steps.joinedIsModerator);
    RebuildRowIndex();
    if (steps.repaint)
        update();
    UpdateTitle();
}

void CMulChatDialog::ShowRoomLine(const std::wstring& text)
{
    if (HoldsReceived()) {
        chat::HeldRoomEntry entry;
        entry.kind = chat::HeldRoomEntry::Kind::Line;
        entry.record.body = text;
        Hold(std::move(entry));
        return;
    }
    ShowRoomLineNow(text);
}

void CMulChatDialog::ShowRoomLineNow(const std::wstring& text)
{
    if (!m_view)
        return;
    AppendPicture(*m_view, NoticeRulePicture());
    AppendIndentedBreak(*m_view, 0);
    // Without a text only the rule (an offered file's entry follows it).
    if (!text.empty()) {
        AppendToView(*m_view, text, ConversationTextFormat(groupchat::kNoticeColor));
        AppendIndentedBreak(*m_view, 0);
    }
    ScrollViewToEnd(*m_view);
}

void CMulChatDialog::AddMemberRow(const std::wstring& uid, bool moderator)
{
    if (!m_memberList)
        return;
    IGroupChatEnvironment& env = GroupChatEnvironment();
    // The default picture until the member's avatar has been decoded, and
    // for a member without one.
    const QImage picture = DefaultMemberPicture();
    if (!m_memberList->AddImageFromFile(QString::fromStdWString(env.MemberPicture(uid)), picture))
        m_memberList->AddImageFromBitmap(&picture);
    std::wstring name = env.DisplayName(uid, 1);
    if (name == uid)
        name = env.DisplayName(uid, 2);
    m_memberList->AddMember(QString::fromStdWString(name), moderator);
}

void CMulChatDialog::RebuildRowIndex()
{
    m_rowMap.clear();
    const auto& members = m_roster.Members();
    for (size_t i = 0; i < members.size(); ++i)
        m_rowMap[static_cast<int>(i)] = members[i];
    m_nextRow = static_cast<int>(members.size());
    if (m_memberList)
        m_memberList->ownId = QString::fromStdWString(GroupChatEnvironment().OwnId());
}

void CMulChatDialog::UpdateTitle()
{
    const std::wstring title = m_roster.Title();
    if (m_frontEnd)
        m_frontEnd->SetTitleText(title);
    setWindowTitle(QString::fromStdWString(title));
}

// ---- Invitations ----------------------------------------------------------------------------------

void CMulChatDialog::Invite()
{
    IGroupChatEnvironment& env = GroupChatEnvironment();
    if (!ChatEnvironment().HasApp() || !ChatEnvironment().UserSet())
        return;
    const std::wstring ownId = env.OwnId();
    if (!m_roster.MayInvite(ownId)) {
        ShowStatusNotice(groupchat::kNoRightsToInvite);
        return;
    }
    env.OpenInvitePicker(*this, m_roster.OthersThan(ownId));
}

int CMulChatDialog::OnDrop(const std::wstring& uid)
{
    IGroupChatEnvironment& env = GroupChatEnvironment();
    if (uid.empty() || !ChatEnvironment().HasApp())
        return 1;
    const groupchat::DropOutcome outcome = groupchat::DecideDrop(uid, m_roster, env.OwnId(), env.LookUpDropped(uid));
    switch (outcome) {
    case groupchat::DropOutcome::NoRights:
        ShowStatusNotice(groupchat::kNoRightsToInvite);
        break;
    case groupchat::DropOutcome::OfflineFriendNotice:
        ShowStatusNotice(groupchat::kOnlineUsersOnly);
        break;
    case groupchat::DropOutcome::OfflineUserBox:
        ChatEnvironment().MessageBox(this, groupchat::kOnlineUsersOnly, groupchat::kTipCaption);
        break;
    case groupchat::DropOutcome::Invite:
        if (CMulChatMsgMgr* rooms = env.RoomManager())
            rooms->InviteUsers({uid}, GetRoomId());
        break;
    case groupchat::DropOutcome::Nothing:
        break;
    }
    return 1;
}

// ---- Sending and receiving ------------------------------------------------------------------------

int CMulChatDialog::SendInput()
{
    if (CheckCanSend() != 0)
        return 1;
    IChatEnvironment& chatEnv = ChatEnvironment();
    IGroupChatEnvironment& env = GroupChatEnvironment();
    CUserSet* settings = chatEnv.UserSet();
    if (!chatEnv.HasApp() || !settings || !m_input || !m_view)
        return 1;
    int32_t limit = 0;
    if (!settings->GetPermissionLimit(L"limit_send_picture", limit))
        limit = 0;
    const richedit::WriteResult written = m_input->GetContentXml(platform::GetPictureDir(), RoomReceivedFolder(), limit);
    if (written.status == richedit::WriteStatus::Empty || written.text.empty())
        return 1;
    if (written.status == richedit::WriteStatus::TooLarge) {
        chatEnv.MessageBox(this, groupchat::PictureRefusal(limit), groupchat::kTipCaption);
        return 1;
    }
    if (written.status == richedit::WriteStatus::Failed) {
        chatEnv.MessageBox(this, written.text, groupchat::kTipCaption);
        return 1;
    }
    const std::wstring& body = written.text;
    const richedit::CharFormatRecord font = UserFont(*settings);
    if (CMulChatMsgMgr* rooms = env.RoomManager()) {
        const FontRecord logFont = richedit::CharFormatToLogFont(font, kRoomDpi);
        const std::wstring stanza = rooms->GetGroupMessagePack(GetRoomId(), body, logFont, font.color);
        if (chatEnv.SendPacket(stanza) < 0) {
            // Nothing went out: the user keeps the text to send again.
            ShowStatusNotice(chat::kNoticeSendFailed);
            return 1;
        }
    }
    m_input->ClearContent();
    m_input->setPlainText(QString());
    m_input->repaint();
    // What the room held comes before the user's answer to it.
    ShowHeldEntries(true);

    const std::wstring ownId = env.OwnId();
    AppendMessageHeader(*m_view, groupchat::MessageHeader(OwnName(env, ownId), chatEnv.Now()), kHeaderColor,
                        kBodyIndentTwips);
    m_view->InsertMessageXml(body, richedit::ToTextCharFormat(font), platform::GetPictureDir(), RoomReceivedFolder(),
                             BuiltInFaceStill, nullptr);
    AppendIndentedBreak(*m_view, 0);
    ScrollViewToEnd(*m_view);
    WriteMessageHistory(ownId, body);
    return 0;
}

bool CMulChatDialog::ShowRecvMessage(const RoomMessageRecord& record)
{
    return ShowRecvMessage(RoomMessageRecord(record));
}

bool CMulChatDialog::ShowRecvMessage(RoomMessageRecord&& record)
{
    IChatEnvironment& chatEnv = ChatEnvironment();
    IGroupChatEnvironment& env = GroupChatEnvironment();
    if (!chatEnv.HasApp() || !m_view)
        return false;
    if (record.body.empty())
        return true;
    if (record.from != env.OwnId())
        chatEnv.PlaySound(SOUND_MULTI); // the server's copy of the user's own message is silent
    FlashUnlessActive();
    // The reader wrote it to the history as it came, whenever it is shown:
    // what the store cannot keep until then is still in the history.
    chat::HeldRoomEntry entry;
    entry.arrived = record.arrived != 0 ? static_cast<std::time_t>(record.arrived) : chatEnv.Now();
    entry.record = std::move(record);
    if (HoldsReceived())
        Hold(std::move(entry));
    else
        ShowEntry(entry);
    return true;
}

void CMulChatDialog::PublishHistoryMembers()
{
    CMulChatMsgMgr* rooms = GroupChatEnvironment().RoomManager();
    if (!rooms || GetRoomId().empty())
        return;
    // A window made for a message before any of the room's events knows
    // its number from its key alone.
    const int32_t number = m_roster.Number() != 0 ? m_roster.Number() : groupchat::ParseRoomNumber(GetRoomId());
    rooms->SetRoomHistoryMembers(GetRoomId(), m_roster.JoinMemberIds(), number);
}

std::wstring CMulChatDialog::HeldAccount() const
{
    const CUserSet* settings = ChatEnvironment().UserSet();
    return settings ? settings->account : std::wstring();
}

bool CMulChatDialog::HoldsReceived() const
{
    if ((!m_seen && !isVisible()) || m_awaitingFile)
        return true;
    return !GetRoomId().empty() && chat::HeldRoomMessages().Waiting(HeldAccount(), GetRoomId());
}

void CMulChatDialog::Hold(chat::HeldRoomEntry entry)
{
    chat::HeldRoomMessages().Hold(HeldAccount(), GetRoomId(), std::move(entry));
    // Shown already: what was held before it is being laid out.
    if (m_seen || isVisible())
        ScheduleHeld();
}

void CMulChatDialog::ScheduleHeld()
{
    if (m_heldScheduled)
        return;
    m_heldScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_heldScheduled = false;
        ShowHeldEntries(false);
    });
}

void CMulChatDialog::ShowHeldEntries(bool all)
{
    if (!m_view || GetRoomId().empty() || m_awaitingFile)
        return;
    chat::CHeldRoomMessages& store = chat::HeldRoomMessages();
    const std::wstring account = HeldAccount();
    // What the store could not keep comes first: it was the oldest.
    if (const size_t dropped = store.TakeLeftOut(account, GetRoomId()))
        ShowNoticeNow(groupchat::kRoomNoticePicture, groupchat::LeftOutNotice(dropped));
    // Some per turn, so that a window with much held answers meanwhile.
    size_t shown = 0;
    chat::HeldRoomEntry entry;
    while ((all || shown < groupchat::kHeldCharsPerTurn) && !m_awaitingFile &&
           store.TakeFirst(account, GetRoomId(), entry, static_cast<size_t>(CVisRichEditCtrl::kSliceChars) + 1)) {
        shown += entry.record.body.size() + entry.utf8Body.size() + 1;
        ShowEntry(entry);
    }
    if (!m_awaitingFile && store.Count(account, GetRoomId()) > 0)
        ScheduleHeld();
}

void CMulChatDialog::ShowEntry(chat::HeldRoomEntry& entry)
{
    if (!m_view)
        return;
    switch (entry.kind) {
    case chat::HeldRoomEntry::Kind::Line:
        ShowRoomLineNow(entry.record.body);
        return;
    case chat::HeldRoomEntry::Kind::Notice:
        ShowNoticeNow(entry.pictureId, entry.record.body);
        return;
    case chat::HeldRoomEntry::Kind::Message:
        break;
    }
    IGroupChatEnvironment& env = GroupChatEnvironment();
    // The body goes to the view, not copied: it may be megabytes.
    RoomMessageRecord& record = entry.record;
    const std::wstring ownId = env.OwnId();
    std::wstring name = env.DisplayName(record.from, 1);
    if (name.empty())
        name = record.from;
    if (record.from == ownId)
        name = OwnName(env, ownId);
    if (record.type == L"nudge") {
        ShowNoticeNow(groupchat::kRoomNoticePicture, groupchat::NudgeNotice(name));
        return;
    }
    // The time the message carries, else the moment it came.
    const std::time_t when = chat::ParseSendTime(record.time, entry.arrived);
    m_view->BeginAppendEdit();
    AppendMessageHeader(*m_view, groupchat::MessageHeader(name, when), kHeaderColor, kBodyIndentTwips);
    richedit::CharFormatRecord format = richedit::LogFontToCharFormat(record.font, kRoomDpi);
    format.color = record.color;
    std::optional<richedit::ReceivedFile> file;
    // A long body held as UTF-8 goes in a slice at a time, converted as it goes.
    if (!entry.utf8Body.empty())
        m_view->InsertMessageUtf8(std::move(entry.utf8Body), richedit::ToTextCharFormat(format),
                                  platform::GetPictureDir(), RoomReceivedFolder(), BuiltInFaceStill, &file, record.from);
    else
        m_view->InsertMessageXml(std::move(record.body), richedit::ToTextCharFormat(format), platform::GetPictureDir(),
                                 RoomReceivedFolder(), BuiltInFaceStill, &file, record.from);
    EndMessageBody(*m_view, file.has_value());
    m_view->EndAppendEdit();
    // The offered file's block follows once it is stored on a worker; what
    // came after the message waits until then, so that the block stands
    // under its own message. One past a disk bound says so, one that
    // cannot be stored otherwise shows nothing.
    if (file) {
        m_awaitingFile = true;
        m_view->StoreReceivedFileLater(std::move(*file), [this](const richedit::ReceivedFile& stored) {
            m_awaitingFile = false;
            if (!stored.savedPath.empty())
                ShowReceivedFile(stored.savedPath);
            else if (stored.overBound)
                ShowFileOverBound(stored.name);
            ScheduleHeld();
        });
    }
    ScrollViewToEnd(*m_view);
}

void CMulChatDialog::ShowReceivedFile(const std::wstring& path)
{
    if (!m_view)
        return;
    // The offered file: the picture of its type (else the file picture), a
    // plain picture that carries nothing; its name; the refuse, receive and
    // save-as links, the three of one number.
    const std::wstring fileName = QFileInfo(QString::fromStdWString(path)).fileName().toStdWString();
    const QPixmap typePicture = FileTypePicture(fileName, kReceivedFileIconSide);
    AppendPicture(*m_view, typePicture.isNull() ? ConversationFilePicture() : typePicture.toImage());
    AppendToView(*m_view, fileName, ConversationTextFormat(0));
    AppendIndentedBreak(*m_view, 0);
    QTextCursor cursor(m_view->document());
    cursor.movePosition(QTextCursor::End);
    m_view->setTextCursor(cursor);
    const int id = ++g_linkId;
    m_view->AppendLink(L"拒绝", 6, id, path);
    AppendToView(*m_view, L"\t", ConversationTextFormat(0));
    m_view->AppendLink(L"接收", 4, id, path);
    AppendToView(*m_view, L"\t", ConversationTextFormat(0));
    LinkRecord saveAs;
    saveAs.kind = 5;
    saveAs.value = id;
    saveAs.target = path;
    saveAs.second = path;
    m_view->AppendLinkRecord(L"另存为", saveAs);
    AppendIndentedBreak(*m_view, 0);
    ScrollViewToEnd(*m_view);
}

void CMulChatDialog::ShowNudgeNotice(const std::wstring& name)
{
    ShowNotice(groupchat::kRoomNoticePicture, groupchat::NudgeNotice(name));
}

bool CMulChatDialog::WriteMessageHistory(const std::wstring& sender, const std::wstring& body)
{
    IChatEnvironment& chatEnv = ChatEnvironment();
    CMulChatMsgMgr* rooms = GroupChatEnvironment().RoomManager();
    if (!chatEnv.HasApp() || !rooms)
        return false;
    PublishHistoryMembers();
    return chatEnv.WriteHistory(
        rooms->RoomHistoryRecord(GetRoomId(), sender, body, static_cast<int64_t>(chatEnv.Now()), chatEnv.UserSet()));
}

// ---- Send mode and mail -----------------------------------------------------------------------------

void CMulChatDialog::ShowSendModeMenu(bool exec)
{
    CUserSet* settings = ChatEnvironment().UserSet();
    if (!m_sendModeMenu)
        m_sendModeMenu = MakeCommandMenu(this,
                                         {{kMulCmdEnterSends, QStringLiteral("按Enter键发送消息")},
                                          {kMulCmdCtrlEnterSends, QStringLiteral("按Ctrl+Enter键发送消息")}},
                                         [this](uint32_t command) { WindowProc(command, 0, 0); });
    // The tick follows the setting each time the menu opens.
    if (settings)
        ApplySendMode(settings->bCtrlEnter);
    if (exec)
        m_sendModeMenu->exec(QCursor::pos());
}

void CMulChatDialog::ApplySendMode(bool ctrlEnter)
{
    CUserSet* settings = ChatEnvironment().UserSet();
    if (!ChatEnvironment().HasApp() || !settings)
        return;
    if (m_sendModeMenu)
        TickCommand(*m_sendModeMenu, ctrlEnter ? kMulCmdCtrlEnterSends : kMulCmdEnterSends);
    settings->bCtrlEnter = ctrlEnter;
    CVisRichEditCtrl::SetSendKeyFlag(ctrlEnter ? 1 : 0);
}

void CMulChatDialog::OnMailButton(bool exec)
{
    CUserSet* settings = ChatEnvironment().UserSet();
    if (!settings) {
        OVIK_LOG_PV(ClientLog());
        return;
    }
    if (settings->sendMailType != L"1124") {
        GroupChatEnvironment().OpenWebMail(GroupChatEnvironment().OwnId(), GetRoomId());
        return;
    }
    if (!m_mailMenu)
        m_mailMenu = MakeCommandMenu(this,
                                     {{kMulCmdMailMembers, QStringLiteral("发送邮件")},
                                      {kMulCmdMailConversation, QStringLiteral("发送本次聊天内容")}},
                                     [this](uint32_t command) { WindowProc(command, 0, 0); });
    if (exec)
        m_mailMenu->exec(QCursor::pos());
}

void CMulChatDialog::MailMembers(bool withConversation)
{
    IGroupChatEnvironment& env = GroupChatEnvironment();
    const std::wstring recipients = groupchat::MailRecipients(m_roster.Members(), env.OwnId());
    if (withConversation) {
        // The composer opens once the pictures' copies for the mail are
        // made, with the members the room had when the user asked.
        GetHistoryAsHtml([this, recipients](std::wstring body) {
            GroupChatEnvironment().OpenMail(this, recipients, &body);
        });
    } else {
        env.OpenMail(this, recipients, nullptr);
    }
    if (m_mailMenu)
        TickCommand(*m_mailMenu, withConversation ? kMulCmdMailConversation : kMulCmdMailMembers);
}

void CMulChatDialog::GetHistoryAsHtml(std::function<void(std::wstring)> done)
{
    if (!m_view) {
        if (done)
            done(std::wstring());
        return;
    }
    // The view is this window's child: when it goes before the copies are
    // made, `done` (which may hold the window) is not called.
    chat::ViewAsHtmlLater(*m_view, std::move(done));
}

// ---- Input tools ------------------------------------------------------------------------------------

int CMulChatDialog::ForwardToMain(uint32_t message)
{
    const platform::WindowHandle main = MsgFlowContext().MainWindow();
    if (!main)
        return 1;
    platform::PostMessage(main, message, 0, 0);
    return 0;
}

// ---- Font ---------------------------------------------------------------------------------------------

int CMulChatDialog::ChooseInputFont()
{
    CUserSet* settings = ChatEnvironment().UserSet();
    if (!ChatEnvironment().HasApp() || !settings || !m_input)
        return 1;
    const std::optional<richedit::CharFormatRecord> font = ChooseChatFont(this, InputFormat());
    if (!font || font->face.empty())
        return 0;
    // Into the settings the messages are sent with; stored with them when
    // the settings are next saved.
    TakeChosenFont(*settings, *font);
    return 0;
}
