// The translate service: tip packets and the tip client's requests.

#include "msgflow/trans_message.h"


#include "common/codec.h"
#include "common/xml_document.h"
#include "log_util.h"
#include "message/stanza_readers.h"
#include "module/request.h"
#include "msgflow/chat_packets.h"
#include "msgflow/context.h"
#include "msgflow/msg_cache.h"
#include "platform/folders.h"
#include "platform/text.h"

#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {

// list.xml is the roster of one organisation; anything larger is not ours.
constexpr std::streamoff kMaxRosterBytes = 64 * 1024 * 1024;

void AddChild(pugi::xml_document& doc, XmlNode parent, const wchar_t* name, const std::wstring& text)
{
    XmlNode child = CreateXmlElement(doc, name);
    SetNodeText(child, text);
    AppendXmlChild(parent, child);
}

bool SendEnvelope(const std::wstring& innerXml)
{
    SendPacket(BuildTranslateEnvelope(innerXml));
    return true;
}

bool PostText(uint32_t message, std::wstring text)
{
    return platform::PostRecord(MsgFlowContext().MainWindow(), message, 0,
                              std::make_unique<std::wstring>(std::move(text)));
}

bool PostPlain(uint32_t message, intptr_t lParam = 0)
{
    return platform::PostMessage(MsgFlowContext().MainWindow(), message, 0, lParam);
}

std::wstring TipInner(const wchar_t* method, const wchar_t* lastName, const std::wstring& lastText)
{
    pugi::xml_document doc;
    XmlNode tip = CreateXmlElement(doc, L"tip");
    AddChild(doc, tip, L"method", method);
    AddChild(doc, tip, L"client_type", L"im");
    AddChild(doc, tip, lastName, lastText);
    return GetNodeXml(tip);
}

} // namespace

std::wstring BuildTranslateEnvelope(const std::wstring& innerXml)
{
    pugi::xml_document doc;
    XmlNode services = CreateXmlElement(doc, L"services");
    SetNodeAttribute(L"translate", services, L"method");
    XmlNode body = CreateXmlElement(doc, L"body");
    if (!innerXml.empty())
        AppendCDataText(doc, body, innerXml);
    AppendXmlChild(services, body);
    return GetNodeXml(services);
}

std::wstring BuildTipReturnXml(const std::wstring& sender)
{
    pugi::xml_document doc;
    XmlNode root = CreateXmlElement(doc, L"translate_im");
    AddChild(doc, root, L"method", L"tip_show_wnd");
    AddChild(doc, root, L"type", sender == kSysMessageKey ? L"sys" : L"chat");
    AddChild(doc, root, L"jid", sender);
    AddChild(doc, root, L"pid", std::to_wstring(static_cast<unsigned>(getpid())));
    return Base64EncodeString(platform::ToUtf16LE(GetNodeXml(root)));
}

bool CTransMessage::IsFromOwnTipClient(CXmlDocument& document)
{
    // Tip requests matter only when an outside tip client is in use; then
    // only the user's own client (the signed-in account, bare or with a
    // resource) may drive the windows or ask for the address book.
    if (TrayInUse())
        return false;
    const std::wstring account = MsgFlowContext().Account();
    if (account.empty())
        return false;
    std::wstring from;
    document.GetRootNodeAttribute(L"from", from);
    return from == account || (from.size() > account.size() && from.compare(0, account.size(), account) == 0 &&
                               from[account.size()] == L'/');
}

bool CTransMessage::HandlePacket(CXmlDocument& document)
{
    std::wstring root;
    if (document.GetRootNodeName(root) != 0)
        return false;
    if (root != L"translate_im" && root != L"tipall")
        return false;
    if (!IsFromOwnTipClient(document)) {
        OVIK_CLIENT_LOG(L"translate request refused: not from the own tip client");
        return false;
    }
    return root == L"translate_im" ? OnTranslateIm(document) : OnTipAll(document);
}

bool CTransMessage::OnTranslateIm(CXmlDocument& document)
{
    std::wstring method, pid, type, jid;
    UnPackTranslateIm(document, method, pid, type, jid);
    if (method == L"tip_show_wnd") {
        if (type == L"chat")
            PostText(WM_TIP_SHOW_CHAT, jid);
        else if (type == L"sys")
            PostPlain(WM_TIP_SHOW_SYS);
        else if (type == L"mulchat")
            PostText(WM_TIP_SHOW_MULCHAT, jid + L";");
        else if (type == L"sms")
            PostText(WM_TIP_SHOW_SMS, jid);
        else if (type == L"mainwnd")
            PostPlain(WM_TIP_SHOW_MAIN);
        else if (type == L"selectuser")
            PostPlain(WM_TIP_SELECT_USER);
    } else if (method == L"tip_close_wnd") {
        if (type == L"mainwnd")
            PostPlain(WM_TIP_CLOSE_MAIN);
    } else if (method == L"get_emailbook") {
        SendEmailBook();
    }
    return true;
}

bool CTransMessage::OnTipAll(CXmlDocument& document)
{
    std::wstring method;
    document.GetRootNodeAttribute(L"method", method);
    if (method == L"cancel")
        PostPlain(WM_TIP_ALL, 0);
    else if (method == L"show")
        PostPlain(WM_TIP_ALL, 1);
    return true;
}

bool CTransMessage::SendEmailBook()
{
    std::ifstream file(platform::W2UTF8(platform::GetPersonalDir() + L"list.xml"), std::ios::binary);
    if (!file)
        return false;
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (size < 0 || size > kMaxRosterBytes)
        return false;
    file.seekg(0);
    std::string bytes(static_cast<size_t>(size), '\0');
    if (!file.read(bytes.data(), size))
        return false;

    pugi::xml_document roster;
    XmlNode iq;
    if (LoadXmlText(roster, platform::FromUtf16LE(bytes)))
        iq = GetSubNode(GetDocumentElement(roster).parent(), L"iq");
    if (!iq)
        return SendEnvelope({}); // no roster to give: an empty body

    pugi::xml_document doc;
    XmlNode book = CreateXmlElement(doc, L"translate_emailbook");
    AddChild(doc, book, L"method", L"contacts");
    for (const XmlNode& group : SelectNodeList(iq, L"group"))
        book.append_copy(group);
    return SendEnvelope(GetNodeXml(book));
}

bool SendTipGetMsg()
{
    IMsgFlowContext& context = MsgFlowContext();
    if (context.IsLocked())
        return false;
    IMMsgCacheMgr* cache = context.GetMsgCacheMgr();
    const size_t count = cache ? cache->PendingCount() : 0;
    return SendEnvelope(TipInner(L"getmsg", L"num", std::to_wstring(count)));
}

bool SendTipAdd()
{
    IMsgFlowContext& context = MsgFlowContext();
    if (context.IsLocked())
        return false;
    IMMsgCacheMgr* cache = context.GetMsgCacheMgr();
    const std::vector<std::wstring> pending = cache ? cache->GetPendingSenders() : std::vector<std::wstring>{};
    if (pending.empty())
        return false;
    for (const std::wstring& sender : pending) {
        std::wstring defaultIcon;
        IconHandle icon = 0;
        // The skin's icons are the index's, made once on the UI thread: a
        // fresh icon per tip would be made here on the session's thread,
        // where the skin's images are not to be touched, and one more would
        // be kept for every pending sender at every unread message.
        if (sender == kSysMessageKey) {
            icon = cache->SysMessageIcon();
            defaultIcon = L"im_sysmsg";
        } else if (auto entry = context.FindFriend(sender); entry && !entry->avatar.empty()) {
            icon = cache->GetSenderIcon(sender);
        } else {
            icon = cache->ContactIcon();
            defaultIcon = L"im_singlechat";
        }
        pugi::xml_document doc;
        XmlNode tip = CreateXmlElement(doc, L"tip");
        AddChild(doc, tip, L"method", L"add");
        AddChild(doc, tip, L"client_type", L"im");
        AddChild(doc, tip, L"default_icon", defaultIcon);
        AddChild(doc, tip, L"id", sender);
        AddChild(doc, tip, L"icon_type", L"icon");
        AddChild(doc, tip, L"icon_info", std::to_wstring(icon));
        AddChild(doc, tip, L"tipstr", context.GetDisplayName(sender));
        const std::wstring retXml = BuildTipReturnXml(sender);
        // The encoded click request goes to the client log at the debug level
        // that stands in for a debugger's output. It holds only the sender id,
        // the window kind and this process id, nothing secret.
        platform::Write_LogW(ClientLog(), 3, 3, __FILE__, __LINE__, L"%ls", retXml.c_str());
        AddChild(doc, tip, L"ret_xml", retXml);
        SendEnvelope(GetNodeXml(tip));
    }
    return true;
}

bool SendTipDelete(const std::wstring& sender)
{
    return SendEnvelope(TipInner(L"del", L"id", sender));
}
