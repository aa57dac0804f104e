// The XML and password files the client and the history viewer read from
// the user's folders, each by its own reader: the first byte picks the file
// (global.xml, a saved-password file, URC.xml, VoteDB.xml, org.xml), the rest
// is its content. Readers keep their bounds whatever the file holds.
#include "../fuzz_check.h"
#include "../run_folder.h"
#include "directory/recent_talk.h"
#include "history/history_reader.h"
#include "modules/vote_store.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "utility/login_record.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// The static initialiser runs once, on the first call, so all inputs in a process share one home
// folder. OVIK_HOME and the application path are set there, which is why the entry point calls
// this before any case asks for a file path.
const std::filesystem::path& Home()
{
    static const std::filesystem::path home = [] {
        const std::string pattern = fuzzsupport::RunFolder("ovik-user-xml-fuzz").string();
        ::setenv("OVIK_HOME", pattern.c_str(), 1);
        // Creating the nested folder also creates the home folder above it if it is missing.
        std::filesystem::create_directories(pattern + "/app");
        platform::SetAppPath(platform::UTF82W(pattern + "/app/"));
        return std::filesystem::path(pattern);
    }();
    return home;
}

// Parent folders are made first because an ofstream does not create them. Truncating leaves
// exactly these bytes, with no tail from a longer earlier file.
void Write(const std::string& path, std::string_view bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Removes regular files at every depth but keeps the folders, since Home() creates the app folder
// only once per process.
void Clean(const std::filesystem::path& folder)
{
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ignored))
        if (entry.is_regular_file(ignored))
            std::filesystem::remove(entry.path(), ignored);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::filesystem::path& home = Home();
    const std::string_view content(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The remainder maps every byte value to a case: 7 gives 7 % 5 = 2, the recent talk list.
    switch (data[0] % 5) {
    case 0: {
        Write(platform::W2UTF8(GlobalXmlPath()), content);
        std::vector<std::wstring> accounts;
        LoadGlobalUserList(accounts);
        Require(CreateLoginUserRecord());
        // Looks up one fixed name plus the first account the file listed, or "bob" when it listed
        // none, so lookup runs even if nothing was loaded.
        for (const std::wstring& account : {std::wstring(L"alice"), accounts.empty() ? L"bob" : accounts.front()}) {
            if (LoginUserRecord* record = LoadGlobalUserRecord(account)) {
                Require(record->account.size() <= 127 && record->status.size() <= 127);
                Require(record->infoPath.size() <= 259 && record->fileTransPath.size() <= 259);
            }
        }
        break;
    }
    case 1: {
        Write(platform::W2UTF8(SavedPasswordFilePath(L"alice")), content);
        std::wstring password;
        ReadSavedPasswordFile(L"alice", password);
        break;
    }
    case 2: {
        const std::string path = RecentTalkFilePath(platform::UTF82W(home.string() + "/"));
        Write(path, content);
        CRecentTalkList list;
        list.LoadRecentTalk(path);
        // Duplicate uids pass, because the lookup only has to return some node.
        for (const RecentTalkNode& node : list.nodes())
            Require(list.FindRecentNode(node.uid) != nullptr);
        list.Serialise();
        break;
    }
    case 3: {
        const std::string path = (home / "VoteDB.xml").string();
        Write(path, content);
        // A fixed clock keeps a run repeatable for the same input.
        VoteStore store(platform::UTF82W(path), [] { return int64_t(1700000000); });
        if (store.Open() == 1) {
            for (int voteClass : {0, 1, 2}) {
                VoteList list;
                store.LoadVotes(list, voteClass);
                for (const VoteRecordPtr& vote : list)
                    Require(vote != nullptr);
            }
        }
        break;
    }
    case 4: {
        // The trailing slash survives the join, so appending "org.xml" gives a file inside
        // history.
        const std::string folder = (home / "history/").string();
        Write(folder + "org.xml", content);
        CHistoryReader reader(platform::UTF82W(folder), platform::UTF82W(home.string() + "/app/"));
        // An empty display name is accepted only for a contact whose uid is itself empty.
        for (const auto& [uid, contact] : reader.Contacts())
            Require(!reader.GetDisplayName(uid).empty() || uid.empty());
        break;
    }
    }
    // Runs after the case's scope has closed, so its store or reader is already destroyed, and the
    // next input starts without these files.
    Clean(home);
    return 0;
}
