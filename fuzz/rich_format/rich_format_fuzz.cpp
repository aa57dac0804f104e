// Feeds a message body (UTF-8, as it arrives from a peer) to both readers of
// the rich message format, with received pictures and files written to a
// scratch folder, and checks that nothing lands outside it.
#include "richedit/rich_format.h"

#include "platform/text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const std::string& Root()
{
    // Made once and never freed, so the exit handler can still read it.
    static const std::string* root = [] {
        char pattern[] = "/tmp/ovik-richformat-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made)
            std::abort();
        const std::string* path = new std::string(made);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(Root(), ec);
        });
        return path;
    }();
    return *root;
}

// Every path a reader hands back stays inside the scratch folder.
void CheckInside(const std::wstring& path)
{
    if (path.empty())
        return;
    const std::string text = platform::W2UTF8(path);
    if (text.rfind(Root() + "/", 0) != 0 || text.find("/../") != std::string::npos)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::wstring body = platform::UTF82W(std::string(reinterpret_cast<const char*>(data), size));
    richedit::ReaderFolders folders;
    folders.faceFolder = platform::UTF82W(Root()) + L"/face/";
    folders.pictureFolder = platform::UTF82W(Root()) + L"/Picture/";
    folders.receivedFolder = platform::UTF82W(Root()) + L"/MyIMFiles/";

    std::optional<richedit::ReceivedFile> file;
    for (const richedit::InsertStep& step : richedit::ReadMessageBody(body, folders, &file))
        CheckInside(step.path);
    if (file) {
        if (file->target)
            CheckInside(file->target->Path());
        // What a window's worker does with it.
        richedit::StoreReceivedFile(*file);
        CheckInside(file->savedPath);
    }
    for (const richedit::InsertStep& step : richedit::ReadHistoryBody(body, folders)) {
        CheckInside(step.path);
        if (step.removeFileAfter) {
            std::error_code ec;
            std::filesystem::remove(platform::W2UTF8(step.path), ec);
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(platform::W2UTF8(folders.pictureFolder), ec);
    std::filesystem::remove_all(platform::W2UTF8(folders.receivedFolder), ec);
    return 0;
}
