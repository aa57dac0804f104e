#include "chat/chat_ui.h"

#include "ui/element_pictures.h"

#include "chat/chat_logic.h"

#include "event/client_log.h"
#include "platform/log.h"
#include "platform/picture_header.h"
#include "skinres/skin_res.h"

#include <QFileInfo>

#include <array>
#include <vector>

// A failed check logs "p = v" with its source by __FILE__, this file's path in
// the tree, where a Windows build names ".\UI\ChatDlgUI".

namespace {

// The frame of the pane's two pictures, in pixels.
constexpr int kAvatarBorder = 7;

} // namespace

bool IsSkinElementVisible(ISkinElement* element) { return element && element->IsVisible(); }

int CChatDlgUI::InitView()
{
    // The host elements are looked up once here, as the window needs them at once.
    for (const wchar_t* name :
         {L"HndInterface", L"HndNormalChat", L"HndChatSign", L"RightRectHwnd", L"StaChatText", L"StaChatPic"})
        Element(name);
    return 1;
}

namespace {

constexpr SkinButton kChatButtons[] = {
    {L"BtnCloseChat", WM_CHAT_CLOSE},      {L"BtnChatClose", WM_CHAT_CLOSE},
    {L"BtnChatMin", WM_CHAT_MINIMISE},     {L"CbkChatMax", WM_CHAT_MAXIMISE},
    {L"BtnChatFind", WM_CHAT_FIND},        {L"BtnFileSend", WM_CHAT_SEND_FILE},
    {L"BtnChatMike", WM_CHAT_VOICE},       {L"BtnChatVideo", WM_CHAT_VIDEO},
    {L"BtnChatWeb", WM_CHAT_WEB},          {L"BtnChatSet", WM_CHAT_SETTINGS},
    {L"BtnChatFont", WM_CHAT_FONT},        {L"BtnChatShock", WM_CHAT_NUDGE},
    {L"BtnChatOpen", WM_CHAT_PICTURE},     {L"BtnChatSnap", WM_CHAT_SCREENSHOT},
    {L"BtnChatLeaveword", WM_CHAT_LEAVE_WORD}, {L"BtnChatRecord", WM_CHAT_HISTORY},
    {L"BtnChatSend", WM_CHAT_SEND},        {L"BtnChatSendDown", WM_CHAT_SEND_MENU},
    {L"BtnChat_Email", WM_CHAT_MAIL},      {L"BtnChatFoldRight", WM_CHAT_FOLD_RIGHT},
};
constexpr ConversationSkin kChatSkin{L"StaChatText", L"BtnChatFace", WM_CHAT_FACE, kChatButtons};

} // namespace

CChatDlgUI::CChatDlgUI() : CConversationFrontEndT(L"DUIChat", kChatSkin) {}

void CChatDlgUI::SetStatusImage(int status)
{
    CSkinRes* resources = GetAppSkinRes();
    if (!resources) {
        OVIK_LOG_PV(ClientLog());
        return;
    }
    const int number = chat::StateImageNumber(status);
    if (number < 0)
        return;
    const std::wstring name = resources->GetStateImageName(number);
    if (name.empty() || !GetEngine())
        return;
    auto* image = static_cast<ISkinImage*>(GetEngine()->FindObject(SKIN_KIND_IMAGE, name, GetForm()));
    ISkinElement* picture = Element(L"StaChatPic");
    if (image && picture) {
        picture->SetStateImage(SKIN_STATE_NORMAL, image);
        picture->SetImage(image);
        m_statusImage = number;
    }
}

void CChatDlgUI::FitSignatureHeight(int textWidth)
{
    ISkinElement* strip = GetHndChatSign();
    if (!strip || textWidth == 0)
        return;
    const int width = strip->GetRect()->GetWidth();
    if (width <= 0)
        return;
    SetSignatureLines(chat::SignatureLineCount(textWidth, width));
}

void CChatDlgUI::SetSignatureLines(int lines) { SetStripHeight(chat::SignatureHeight(lines)); }

int32_t CChatNormalUI::OnEvent(ISkinForm*, int32_t code, intptr_t param, intptr_t)
{
    return code == SKIN_EVENT_CLICK && param == 0 ? 1 : 0;
}

bool CChatNormalUI::SetAvatarPicture(const std::wstring& path, bool peer)
{
    ISkinElement* element = peer ? GetLogPic1() : GetLogPic2();
    if (!element) {
        OVIK_LOG_PV(ClientLog());
        return false;
    }
    const QString file = QString::fromStdWString(path);
    if (path.empty() || !QFileInfo(file).isFile() || !platform::ReadPictureHeader(file).IsPicture())
        return false;
    // The picture sits inside the pane's 7-pixel frame; the avatar store
    // decodes it off this thread (only the header was read here).
    if (!LoadElementPicture(path, kAvatarBorder, element))
        return false;
    (peer ? m_peerShown : m_ownShown) = L"file:" + path;
    return true;
}

namespace {

// The skin's default picture framed for an avatar pane, made once per
// picture and size: every window handed out of the pool shows one, and
// a flood of chats from strangers hands out windows one after another.
// UI thread only; the few default pictures and pane sizes keep it small,
// and a new skin (new pictures) starts it afresh.
QPixmap FramedDefaultAvatar(const QPixmap& picture, int width, int height)
{
    struct Framed {
        qint64 picture;
        int width;
        int height;
        QImage framed; // an image: kept past the application's end
    };
    static std::vector<Framed> made;
    for (const Framed& entry : made)
        if (entry.picture == picture.cacheKey() && entry.width == width && entry.height == height)
            return QPixmap::fromImage(entry.framed);
    constexpr size_t kMaxKept = 16;
    if (made.size() >= kMaxKept)
        made.clear();
    QPixmap framed = ElementThumbnail(picture.toImage(), width, height, kAvatarBorder);
    made.push_back(Framed{picture.cacheKey(), width, height, framed.toImage()});
    return framed;
}

} // namespace

bool CChatNormalUI::SetDefaultAvatar(bool online, bool peer, bool male)
{
    ISkinElement* element = peer ? GetLogPic1() : GetLogPic2();
    if (!element) {
        OVIK_LOG_PV(ClientLog());
        return false;
    }
    // The skin's default contact picture, inside the same 7-pixel frame as
    // a contact's own picture.
    CSkinRes* resources = GetAppSkinRes();
    if (!resources) {
        OVIK_LOG_PV(ClientLog());
        return false;
    }
    const QPixmap picture = resources->GetBitmap(resources->GetImageName(DefaultAvatarImageId(online, male)));
    ISkinRect* rect = element->GetRect();
    const QPixmap framed = rect ? FramedDefaultAvatar(picture, rect->GetWidth(), rect->GetHeight()) : QPixmap();
    element->SetBitmap(framed.isNull() ? picture : framed, 0);
    (peer ? m_peerShown : m_ownShown) =
        std::wstring(L"default:") + (online ? L"online" : L"offline") + (male ? L",male" : L",female");
    return true;
}
