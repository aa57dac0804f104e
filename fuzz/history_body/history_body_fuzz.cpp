// Feeds a history record body (UTF-8) to the body parser as a one-to-one,
// a group and a system record, with pictures written to a scratch folder.
#include "history/msg_parser.h"

#include "platform/text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const std::wstring& PictureFolder()
{
    static const std::wstring folder = [] {
        char pattern[] = "/tmp/ovik-history-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made)
            std::abort();
        static const std::string root = made;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(root, ec);
        });
        return platform::UTF82W(root) + L"/Picture/";
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::wstring content = platform::UTF82W(std::string(reinterpret_cast<const char*>(data), size));
    CHistoryMsgParser parser;
    parser.SetFaceFolder(L"/face/");
    parser.SetPictureFolder(PictureFolder());
    for (bool pictures : {true, false}) {
        parser.SetPictures(pictures);
        // Without a limit (the export) and with a small one (a page).
        parser.SetTextLimit(pictures ? 0 : 7);
        for (const wchar_t* type : {L"single", L"multi", L"system"}) {
            his_feild_st record;
            record.type = type;
            record.content = content;
            record.time = static_cast<int64_t>(size) * 1000003;
            const MsgRecord msg = parser.ToRecord(record);
            if (msg.items.empty())
                std::abort(); // every chat and system body gives at least one item
            for (const BodyItem& item : msg.items)
                if (!pictures && item.leftOut > 0 && item.text.size() != 7)
                    std::abort(); // a run that was cut keeps exactly the limit
        }
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(platform::W2UTF8(PictureFolder()), ec))
        std::filesystem::remove(entry.path(), ec);
    return 0;
}
