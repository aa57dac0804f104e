// Feeds outside input to the announcement and SMS readers: the first byte
// picks the reader, the rest is the input. 0: an sms reply from the server,
// merged into a send's results; 1: a ProclaimDB.xml file as found on disk.
#include "../fuzz_check.h"
#include "proclaim/proclaim_store.h"
#include "proclaim/sms_logic.h"

#include "common/xml_document.h"
#include "platform/atomic_file.h"
#include "platform/text.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// One folder per process for the store files, removed at exit.
struct ScratchFolder {
    ScratchFolder()
    {
        char pattern[] = "/tmp/ovikfuzz-proclaim.XXXXXX";
        Require(mkdtemp(pattern) != nullptr);
        path = std::string(pattern) + "/";
    }
    ~ScratchFolder() { std::filesystem::remove_all(path); }
    std::string path;
};

const std::string& Folder()
{
    static const ScratchFolder folder;
    return folder.path;
}

void SmsReply(std::string_view text)
{
    CXmlDocument doc{std::string(text)};
    doc.Load();
    const std::optional<std::vector<SmsResult>> rows = ReadSmsReply(doc);
    if (!rows)
        return;
    SmsSendResults send;
    send.Merge(*rows);
    send.Merge(*rows);
    Require(send.Rows().size() == rows->size());   // each receiver once per reply
    for (const SmsResult& row : send.Rows())
        Require(SmsStatusText(row, true, L"") != nullptr);
}

void StoreFile(std::string_view text)
{
    const std::string path = Folder() + "ProclaimDB.xml";
    std::filesystem::remove_all(Folder());
    std::filesystem::create_directory(Folder());
    Require(platform::WriteFileAtomically(path, text));
    ProclaimStore store(platform::UTF82W(path));
    Require(store.Load());
    const size_t marks = store.Marks().size();
    Require(store.MarkRead(L"fuzz"));
    Require(store.IsRead(L"fuzz"));
    ProclaimStore again(platform::UTF82W(path));
    Require(again.Load());
    Require(again.Marks().size() == marks + 1);   // what was readable stays
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0)
        SmsReply(text);
    else
        StoreFile(text);
    return 0;
}
