// Feeds one stanza to one reader: the first byte picks the reader, the rest
// is the stanza's UTF-8 text. Every reader must take any text without
// crashing, and keep the invariants of the records it fills.
#include "../fuzz_check.h"
#include "message/im_config.h"
#include "message/stanza_readers.h"
#include "message/user.h"

#include "common/sigslot.h"
#include "common/xml_document.h"
#include "platform/result_registry.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

// Takes what the user's signals hand on, as the main window does.
class Receiver : public sigslot::has_slots {
public:
    Receiver()
    {
        bool found = false;
        sigslot::NamedSignalMap& map = sigslot::GetNamedSignalMap();
        sigslot::FindNamedSignal(map, SIGNAL_ADD_USER_RET, found)->connect(this, &Receiver::OnDocument);
        sigslot::FindNamedSignal(map, SIGNAL_SHOW_POPWND, found)->connect(this, &Receiver::OnPresence);
    }
    void OnDocument(std::uintptr_t, std::intptr_t p) { delete reinterpret_cast<CXmlDocument*>(p); }
    void OnPresence(std::uintptr_t, std::intptr_t p) { delete reinterpret_cast<PresenceRecord*>(p); }
};

// The user whose handlers take the stanzas straight off the wire; its
// requests go nowhere.
CUser& User()
{
    static CUser* user = [] {
        auto* made = new CUser(L"me", L"pw", 0);
        made->SetSender([](std::wstring_view) { return 1; });
        static Receiver receiver;
        return made;
    }();
    return *user;
}

void Run(uint8_t which, CXmlDocument& doc)
{
    switch (which % 32) {
    case 0: {
        std::vector<PresenceRecord> list;
        UnPackPresenceList(doc, list);
        for (const PresenceRecord& r : list)
            Require((r.present & ~0x1Fu) == 0);
        break;
    }
    case 1: {
        FiveStringRecord r;
        UnPackVCard(doc, r);
        break;
    }
    case 2: {
        // The card cache is left out here: a file per input would only slow
        // the fuzzer down. BusinessCardCachePath refuses the empty account.
        SevenStringRecord r;
        UnPackBusinessCard(doc, r, L"");
        break;
    }
    case 3: {
        std::wstring id, data;
        UnPackAvatar(doc, id, data);
        break;
    }
    case 4: {
        SnsInfoRecord r;
        UnPackSnsInfo(doc, r);
        Require(r.photoLinks.size() == r.photoImages.size());
        break;
    }
    case 5: {
        FiveStringRecord r;
        UnPackSysMessage(doc, r);
        break;
    }
    case 6: {
        ChatMessageRecord r;
        UnPackChatMessage(doc, r);
        Require(r.font.faceName.back() == L'\0');
        break;
    }
    case 7: {
        ChatEventRecord r;
        UnPackEventMessage(doc, r);
        break;
    }
    case 8: {
        FiveStringRecord r;
        UnPackFileData(doc, r);
        break;
    }
    case 9: {
        FourStringRecord r;
        UnPackFileDataResult(doc, r);
        break;
    }
    case 10: {
        FiveStringRecord r;
        UnPackFileSend(doc, r);
        break;
    }
    case 11: {
        FileResultRecord r;
        UnPackFileResult(doc, r);
        break;
    }
    case 12: {
        SevenStringRecord r;
        UnPackUdpFileStunInfo(doc, r);
        break;
    }
    case 13: {
        StunResponseRecord r;
        UnPackUdpFileStunResponse(doc, r);
        break;
    }
    case 14: {
        RoomMessageRecord r;
        UnPackGroupMessage(doc, r);
        Require(r.font.faceName.back() == L'\0');
        break;
    }
    case 15: {
        RoomEventRecord r;
        UnPackGroupPresence(doc, r);
        break;
    }
    case 16: {
        std::wstring a, b, c, d;
        UnPackTranslateIm(doc, a, b, c, d);
        break;
    }
    case 17: {
        int32_t code = -1;
        Require(UnPackErrorCode(doc, code) <= 1);
        break;
    }
    case 18: {
        int32_t code = -1;
        Require(UnPackStanzaError(doc, code) <= 1);
        break;
    }
    case 19: {
        std::vector<std::wstring> expired, current;
        UnPackVoteList(doc, expired, current);
        break;
    }
    case 20: {
        VoteRecord r;
        UnPackVote(doc, r);
        Require(r.optionTexts.size() == r.optionTotals.size());
        break;
    }
    case 21: {
        SearchResultHolder holder;
        UnPackSearchResult(doc, holder);
        Require(holder.itemCount == static_cast<int32_t>(holder.items.size()));
        break;
    }
    case 22: {
        std::vector<std::wstring> ids;
        UnPackProclaimList(doc, ids);
        break;
    }
    case 23: {
        SevenStringRecord r;
        UnPackProclaim(doc, r);
        break;
    }
    case 24:
        UnPackProclaimReply(doc);
        break;
    case 25: {
        std::wstring count;
        UnPackMailCount(doc, count);
        break;
    }
    case 26: {
        std::wstring a, b, c, d;
        UnPackNewMail(doc, a, b, c, d);
        break;
    }
    case 27: {
        ServerConfig config;
        const bool complete = ReadServerConfig(doc, config);
        Require(complete == config.complete);
        break;
    }
    case 28: {
        // Each presence entry directly, as the list reader hands them on.
        for (const XmlNode& node : SelectNodeList(doc.Document())) {
            PresenceRecord r;
            UnPackPresenceItem(node, r);
        }
        break;
    }
    case 30:
        Require(User().OnHandleUserPresence(doc));
        platform::UnRegAllResult(); // the avatar requests it made
        break;
    case 31:
        User().OnGetUserAvatarResult(doc);
        break;
    default: {
        // The number parser on the raw text.
        const std::wstring text = doc.GetXml();
        ParseDecimal(text);
        ParseDecimal64(text);
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    CXmlDocument doc(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    doc.Load();
    Run(data[0], doc);
    return 0;
}
