// Whole update runs against the loopback server over a fake client folder:
// success, roll-back, refused packages, and the file-replacement rules.
#include "support.h"

#include "platform/process.h"
#include "updater/update_app.h"
#include "testsupport/zip_bomb.h"
#include "testsupport/waits.h"

#include <QCryptographicHash>

#include <cstdlib>
#include <optional>
#include <set>

using namespace updater;
using testsupport::MakeZip;
using testsupport::ReadFile;
using testsupport::Snapshot;
using testsupport::WriteFile;
using testsupport::ZipItem;
namespace fs = std::filesystem;

namespace {

// Records what the engine asks of the process layer.
class FakeProcesses : public ProcessControl {
public:
    int TermProc(const std::string& path, UpdateLog&) override
    {
        // Nothing is ended. The order of the calls is kept, because the test of a successful run
        // compares the whole list.
        ended.push_back(path);
        return 1;
    }
    std::optional<bool> is_running(const std::string& path, UpdateLog&) override
    {
        // An unreadable process list is a third answer beside yes and no, and the engine must not
        // take it for "not running".
        if (listUnreadable)
            return std::nullopt;
        return path == stillRunning;
    }
    bool run_program(const std::string& path, const std::vector<std::string>& args, bool wait) override
    {
        // Records the file name and the arguments in one string, such as "Stoven uninstall", so
        // expectations need no temporary path.
        std::string line = fs::path(path).filename().string();
        for (const auto& a : args)
            line += " " + a;
        started.push_back(line);
        // The engine must wait for the programs it starts: a step has to be finished before the
        // run goes on to what follows it.
        EXPECT_TRUE(wait);
        // The attempt is recorded above even when it is made to fail.
        return !failStart;
    }
    std::vector<std::string> ended, started;
    std::string stillRunning;
    bool listUnreadable = false;
    bool failStart = false;
};

// One file entry of an update-info.xml. An empty action is valid input: such a file is copied.
struct Action {
    std::string name, action;
    int priority = 0;
};

// Names and actions go into the XML as they are, so they must not contain characters that need
// escaping.
std::string InfoXml(const std::string& version, const std::vector<Action>& actions)
{
    std::string xml = "<update-info><version>" + version + "</version><files>";
    for (const auto& a : actions)
        xml += "<file name=\"" + a.name + "\"><action>" + a.action + "</action><priority>" +
               std::to_string(a.priority) + "</priority></file>";
    return xml + "</files></update-info>";
}

std::string Sha256(const std::string& bytes)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex().toStdString();
}

// One temporary root holds the server's folder and a fake client folder. A test fills the server
// side with addPackage or addEntry, builds an engine with makeEngine, runs it, and compares the
// client folder, the statuses and the calls in m_fake. m_root must be declared before the two
// paths derived from it.
class EngineTest : public ::testing::Test {
protected:
    EngineTest()
    {
        fs::create_directories(m_served);
        // Made here and not in the member list, because the folder it serves has to be created
        // first.
        m_server = std::make_unique<testsupport::TestServer>(m_served.string());
        WriteFile(m_client / "OvikIM", "old client");
        WriteFile(m_client / "lib/libCore.so", "old core");
        WriteFile(m_client / "gone.txt", "to be removed");
        fs::permissions(m_client / "OvikIM", fs::perms(0755));
    }

    // Puts a package on the server and lists it in the description.
    // `check` adds <size>/<sha256> to the entry: "good", "badsize", "baddigest" or "".
    void addPackage(const std::string& version, const std::string& file, std::vector<ZipItem> items,
                    const std::string& check = "", const std::string& info = {})
    {
        // items is a copy, so adding the description file leaves a shared list such as kNewFiles
        // unchanged.
        if (!info.empty())
            items.push_back({"update-info.xml", info});
        fs::path path = m_served / "im" / file;
        MakeZip(path, items);
        // Size and digest are taken from the archive as written. "badsize" claims one byte more,
        // and "baddigest" hashes the bytes plus an "x", so each breaks its own check and no other.
        std::string bytes = ReadFile(path);
        std::string extra;
        if (check == "good")
            extra = "<size>" + std::to_string(bytes.size()) + "</size><sha256>" + Sha256(bytes) + "</sha256>";
        else if (check == "badsize")
            extra = "<size>" + std::to_string(bytes.size() + 1) + "</size>";
        else if (check == "baddigest")
            extra = "<sha256>" + Sha256(bytes + "x") + "</sha256>";
        addEntry(version, file, extra);
    }
    void addEntry(const std::string& version, const std::string& url, const std::string& extra = "")
    {
        // Entries gather in m_entries and the whole description is written anew, so a second call
        // adds a package beside the first. A test that starts over must clear m_entries.
        m_entries += "<entry><version>" + version + "</version><url>" + url +
                     "</url><description>5L+u5aSN</description><restart-os>no</restart-os>" + extra + "</entry>";
        WriteFile(m_served / "im/update.xml", "<update><OvikIM-Client>" + m_entries + "</OvikIM-Client></update>");
    }

    std::unique_ptr<UpdateApp> makeEngine(const char* current = "3.0.2.7000", ProcessControl* processes = nullptr)
    {
        // The engine gets a bare pointer to the process layer, and onStatus below points to the
        // fixture, so both must outlive the engine.
        auto engine = std::make_unique<UpdateApp>(VersionNumber::Parse(current), processes ? processes : &m_fake);
        engine->host = "http://127.0.0.1";
        engine->port = m_server->port();
        // Both folder paths end in a slash. The download folder lies inside the client folder, so
        // leftovers there would also show up in clientState().
        engine->cpath = m_client.string() + "/";
        engine->sdest = m_client.string() + "/downloadpkg/";
        engine->cname = "OvikIM";
        engine->download.connectTimeoutMs = 5000;
        engine->download.totalTimeoutMs = 10000;
        engine->onStatus = [this](int code) { m_statuses.push_back(code); };
        return engine;
    }

    std::map<std::string, testsupport::FileState> clientState()
    {
        // The log is left out because a run writes to it; with it, the states before and after a
        // refused update would differ.
        return Snapshot(m_client, {"update.log"});
    }
    std::string log() { return ReadFile(m_client / "update.log"); }

    testsupport::TempDir m_root;
    fs::path m_served = m_root.path() / "served";
    fs::path m_client = m_root.path() / "client";
    std::unique_ptr<testsupport::TestServer> m_server;
    std::string m_entries;
    FakeProcesses m_fake;
    std::vector<int> m_statuses;
};

// The contents of a good package; 0755 marks the files that must be executable. gone.txt is not
// among them, as removing a file takes no more than its name.
const std::vector<ZipItem> kNewFiles = {
    {"OvikIM", "new client", 0755},
    {"lib/libCore.so", "new core"},
    {"res/added.txt", "added by the update"},
    {"setup_step", "#!/bin/sh\n", 0755},
};
// Mixes plain copies, an empty action that works as a copy, a program that is run and then
// deleted, and a removal.
const std::vector<Action> kNewActions = {
    {"OvikIM", "copy"}, {"lib/libCore.so", ""}, {"res/added.txt", "copy"},
    {"setup_step", "execute_delete"}, {"gone.txt", "remove"},
};

TEST_F(EngineTest, SuccessfulRunReplacesFilesAndCleansUp)
{
    addPackage("3.0.3.0", "pkg303.zip", kNewFiles, "good", InfoXml("3.0.3.0", kNewActions));
    auto engine = makeEngine();
    // With -1 as the start value, a run without progress reports fails the check for a total above
    // 0.
    double progressTotal = -1, lastDone = -1;
    engine->onProgress = [&](double total, double done) { progressTotal = total, lastDone = done; };
    ASSERT_EQ(engine->check_update(), 0);
    ASSERT_EQ(engine->packages().size(), 1u);
    // The other tests call run() without a check before it. Here the check came first, and the
    // status list below has no step twice.
    EXPECT_EQ(engine->run(), 0) << log();

    // The complete order is compared, so adding, dropping or moving a reported step in the engine
    // means changing this list.
    EXPECT_EQ(m_statuses, (std::vector<int>{2, 3, 4, 5, 7, 9, 11, 14, 18, 0})) << log();
    EXPECT_EQ(ReadFile(m_client / "OvikIM"), "new client");
    EXPECT_EQ(fs::status(m_client / "OvikIM").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_EQ(ReadFile(m_client / "lib/libCore.so"), "new core");
    EXPECT_EQ(ReadFile(m_client / "res/added.txt"), "added by the update");
    EXPECT_FALSE(fs::exists(m_client / "gone.txt"));
    EXPECT_FALSE(fs::exists(m_client / "setup_step"));  // execute_delete: run, then removed
    EXPECT_FALSE(fs::exists(m_client / "update_backup"));
    EXPECT_FALSE(fs::exists(m_client / "downloadpkg"));
    EXPECT_EQ(m_fake.started, std::vector<std::string>{"setup_step"});
    std::string c = m_client.string() + "/";
    // The client and four companion programs come first. Then follow setup_step and gone.txt, the
    // two files that this package has the engine delete.
    EXPECT_EQ(m_fake.ended, (std::vector<std::string>{c + "OvikIM", c + "ovikservice", c + "Ledra", c + "Stoven",
                                                      c + "upgrade", c + "setup_step", c + "gone.txt"}));
    EXPECT_GT(progressTotal, 0);
    // The last progress report must reach the total exactly.
    EXPECT_EQ(lastDone, progressTotal);
    // The search text has to match the logged wording letter for letter, spelling included.
    EXPECT_NE(log().find("update successfule ...."), std::string::npos);
}

TEST_F(EngineTest, FailedCopyRollsBackByteForByte)
{
    // "blocker" is a file in the client folder, so "blocker/x" cannot be
    // written even by root; the files copied before it must come back.
    WriteFile(m_client / "blocker", "a file, not a folder");
    std::vector<ZipItem> items = kNewFiles;
    items.push_back({"blocker/x", "cannot land"});
    std::vector<Action> actions = {{"OvikIM", "copy"}, {"lib/libCore.so", ""}, {"res/added.txt", "copy"},
                                   {"blocker/x", "copy"}, {"gone.txt", "remove"}};
    addPackage("3.0.3.0", "pkg.zip", items, "", InfoXml("3.0.3.0", actions));
    // Taken after "blocker" is in place and before the engine exists, so it is the state that the
    // roll-back must restore.
    auto before = clientState();
    auto engine = makeEngine();
    EXPECT_EQ(engine->run(), -1);
    EXPECT_EQ(clientState(), before) << log();
    EXPECT_EQ(m_statuses.back(), STATUS_FAILED);
    // The overall failure comes last; the failed copy and the roll-back must each have been
    // reported on the way there.
    EXPECT_NE(std::find(m_statuses.begin(), m_statuses.end(), STATUS_COPY_FAILED), m_statuses.end());
    EXPECT_NE(std::find(m_statuses.begin(), m_statuses.end(), STATUS_ROLLED_BACK), m_statuses.end());
}

TEST_F(EngineTest, RefusedPackagesChangeNothing)
{
    struct Row {
        const char* why;
        // Called from the loop after the server folder has been emptied. It changes the server
        // side alone, so the state of the client taken afterwards is still the original one.
        std::function<void()> setUp;
        int failureStatus;
    } rows[] = {
        {"digest mismatch", [&] { addPackage("3.0.3.0", "p.zip", kNewFiles, "baddigest", InfoXml("3.0.3.0", kNewActions)); },
         STATUS_DOWNLOAD_FAILED},
        {"size mismatch", [&] { addPackage("3.0.3.0", "p.zip", kNewFiles, "badsize", InfoXml("3.0.3.0", kNewActions)); },
         STATUS_DOWNLOAD_FAILED},
        {"second package missing on the server",
         [&] {
             // The first package is good, so this row shows that nothing of it is applied when a
             // later one cannot be fetched.
             addPackage("3.0.3.0", "p.zip", kNewFiles, "", InfoXml("3.0.3.0", kNewActions));
             addEntry("3.0.4.0", "missing.zip");
         },
         STATUS_DOWNLOAD_FAILED},
        {"url leaving /im/", [&] { addEntry("3.0.3.0", "../secret.zip"); }, STATUS_DOWNLOAD_FAILED},
        {"archive entry escaping its folder",
         [&] { addPackage("3.0.3.0", "p.zip", {{"../../escaped", "x"}}, "", InfoXml("3.0.3.0", kNewActions)); },
         STATUS_UNPACK_FAILED},
        {"second package not an archive",
         [&] {
             addPackage("3.0.3.0", "p.zip", kNewFiles, "", InfoXml("3.0.3.0", kNewActions));
             WriteFile(m_served / "im/q.zip", "<html>not a zip</html>");
             addEntry("3.0.4.0", "q.zip");
         },
         STATUS_UNPACK_FAILED},
        {"package unpacking to a thousand times its size",
         [&] {
             // 64u << 20 is 64 MiB. Real and declared size are equal here, so this row is about
             // the ratio and not about a false size.
             testsupport::WriteZipBomb((m_served / "im/bomb.zip").string(), {{"zeros", 64u << 20, 64u << 20}});
             addEntry("3.0.3.0", "bomb.zip");
         },
         STATUS_UNPACK_FAILED},
        {"file name leaving the client folder",
         [&] { addPackage("3.0.3.0", "p.zip", kNewFiles, "", InfoXml("3.0.3.0", {{"../outside", "copy"}})); },
         STATUS_ANALYSE_FAILED},
        {"update-info not newer",
         [&] { addPackage("3.0.3.0", "p.zip", kNewFiles, "", InfoXml("3.0.2.7000", kNewActions)); },
         STATUS_ANALYSE_FAILED},
    };
    for (const auto& row : rows) {
        // Rows reuse the name p.zip and the same versions, so entries, files and records of the
        // row before must go first.
        m_entries.clear();
        fs::remove_all(m_served / "im");
        m_statuses.clear();
        m_fake.started.clear();
        row.setUp();
        auto before = clientState();
        auto engine = makeEngine();
        EXPECT_EQ(engine->run(), -1) << row.why;
        EXPECT_EQ(clientState(), before) << row.why << "\n" << log();
        EXPECT_NE(std::find(m_statuses.begin(), m_statuses.end(), row.failureStatus), m_statuses.end()) << row.why;
        EXPECT_EQ(m_statuses.back(), STATUS_FAILED) << row.why;
        EXPECT_TRUE(m_fake.started.empty()) << row.why;
        EXPECT_FALSE(fs::exists(m_root.path() / "escaped")) << row.why;
        EXPECT_FALSE(fs::exists(m_client / "downloadpkg")) << row.why;
    }
}

TEST_F(EngineTest, ZipBombIsRefusedAndNothingUnpackedIsLeft)
{
    // A good package, then a bomb: declaring its real size (refused before
    // anything is written) or a false small one (stopped at that size, the entry refused).
    const uint64_t MiB = 1ull << 20;
    struct Row {
        const char* what;
        // An entry gives its name, its real size and the size it declares: 64 MiB is declared
        // truthfully in the first row and as 64 KiB in the second.
        std::vector<testsupport::BombEntry> entries;
        const char* error;
    } rows[] = {
        {"honest sizes", {{"lib/first.bin", 10, 10}, {"lib/zeros", 64 * MiB, 64 * MiB}}, "times its packed size"},
        {"false size", {{"lib/first.bin", 10, 10}, {"lib/zeros", 64 * MiB, 64 * 1024}}, "entry longer than it declares"},
    };
    for (const auto& row : rows) {
        m_entries.clear();
        fs::remove_all(m_served / "im");
        // The steps are called one by one here instead of through run(), and a failed unpacking
        // leaves the downloads in place, so the test removes them between rows.
        fs::remove_all(m_client / "downloadpkg");
        addPackage("3.0.3.0", "p.zip", kNewFiles, "", InfoXml("3.0.3.0", kNewActions));
        testsupport::WriteZipBomb((m_served / "im/q.zip").string(), row.entries);
        addEntry("3.0.4.0", "q.zip");
        auto engine = makeEngine();
        // The log is opened by hand for the same reason; the expected error text is looked up in
        // it.
        engine->log().Open(m_client.string() + "/");
        ASSERT_EQ(engine->check_update(), 0) << row.what;
        // A successful download step returns the number of packages, 2 here, and not 0.
        ASSERT_EQ(engine->download_packages(), 2) << row.what;
        EXPECT_EQ(engine->unzip_packages(), -1) << row.what;
        // The first package's folder went with the bomb's: only what was
        // downloaded is left.
        std::set<std::string> left;
        for (const auto& entry : fs::directory_iterator(m_client / "downloadpkg"))
            left.insert(entry.path().filename().string());
        EXPECT_EQ(left, (std::set<std::string>{"p.zip", "q.zip", "update.xml"})) << row.what;
        EXPECT_NE(log().find(row.error), std::string::npos) << row.what << "\n" << log();
        // After a failed unpacking the next step must refuse too, even if a caller goes on.
        EXPECT_EQ(engine->analyse_packages(), -1) << row.what;
    }
}

TEST_F(EngineTest, ProgramsThatCannotBeCheckedOrEndedStopTheUpdate)
{
    addPackage("3.0.3.0", "p.zip", kNewFiles, "", InfoXml("3.0.3.0", kNewActions));
    for (bool unreadable : {true, false}) {
        m_statuses.clear();
        m_fake.listUnreadable = unreadable;
        // First the process list cannot be read; then it can, but Ledra is still there although
        // TermProc returned 1. Either case must stop the run before the client folder changes.
        m_fake.stillRunning = unreadable ? "" : m_client.string() + "/Ledra";
        auto before = clientState();
        auto engine = makeEngine();
        EXPECT_EQ(engine->run(), -1);
        EXPECT_EQ(clientState(), before);
        EXPECT_NE(std::find(m_statuses.begin(), m_statuses.end(), STATUS_STOP_FAILED), m_statuses.end());
    }
}

TEST_F(EngineTest, FileThatCannotBeBackedUpStopsBeforeCopying)
{
    // An existing "file" that cannot be copied aside (here a folder in its
    // place) must not be replaced without a way back.
    fs::remove(m_client / "lib/libCore.so");
    // WriteFile creates the folders on the way, so lib/libCore.so is now a folder with a file
    // inside.
    WriteFile(m_client / "lib/libCore.so/inside", "kept");
    addPackage("3.0.3.0", "p.zip", kNewFiles, "", InfoXml("3.0.3.0", kNewActions));
    auto before = clientState();
    auto engine = makeEngine();
    EXPECT_EQ(engine->run(), -1);
    EXPECT_EQ(clientState(), before) << log();
    EXPECT_NE(std::find(m_statuses.begin(), m_statuses.end(), STATUS_BACKUP_FAILED), m_statuses.end());
    // The copying status must be absent: the run ended at the backup, not through a later
    // roll-back.
    EXPECT_EQ(std::find(m_statuses.begin(), m_statuses.end(), STATUS_COPYING), m_statuses.end());
}

TEST_F(EngineTest, FailingExecuteFileRollsBack)
{
    addPackage("3.0.3.0", "p.zip", kNewFiles, "", InfoXml("3.0.3.0", kNewActions));
    // Makes the start of setup_step fail. Replaced files must then return to their old contents,
    // and new ones such as res/added.txt must be gone.
    m_fake.failStart = true;
    auto before = clientState();
    auto engine = makeEngine();
    EXPECT_EQ(engine->run(), -1);
    EXPECT_EQ(clientState(), before) << log();  // "remove" did not run either
    EXPECT_NE(std::find(m_statuses.begin(), m_statuses.end(), STATUS_EXECUTE_FAILED), m_statuses.end());
}

TEST_F(EngineTest, CheckAtStart)
{
    // Nothing newer: the temporary folders go and the no-update signal follows.
    addEntry("3.0.2.7000", "same.zip");
    auto engine = makeEngine();
    int noUpdate = 0;
    engine->onNoUpdate = [&] { ++noUpdate; };
    // The one entry has the engine's own version, and equal is not newer. The result is -1 as for
    // a failed check; onNoUpdate is what tells the two apart.
    EXPECT_EQ(engine->check_update(), -1);
    EXPECT_EQ(noUpdate, 1);
    EXPECT_FALSE(fs::exists(m_client / "downloadpkg"));

    // Server unreachable: status 1, nothing deleted, no no-update signal.
    m_statuses.clear();
    auto offline = makeEngine();
    offline->port = testsupport::ClosedPort();
    offline->onNoUpdate = [&] { ++noUpdate; };
    EXPECT_EQ(offline->check_update(), -1);
    EXPECT_EQ(m_statuses, (std::vector<int>{STATUS_FETCHING_DESCRIPTION, STATUS_NO_CONNECTION}));
    // Both engines count in the same variable, so a value still at 1 means that the second one
    // gave no signal.
    EXPECT_EQ(noUpdate, 1);
    EXPECT_TRUE(fs::exists(m_client / "gone.txt"));
}

TEST_F(EngineTest, DownloadFolderHoldingTheClientIsNeverCleared)
{
    // The command line could name the client folder (or its parent) as the
    // download folder; clearing it would delete the installation.
    addEntry("3.0.2.7000", "same.zip");
    // The client folder itself and then its parent. A check that finds nothing newer removes the
    // temporary folders, which is where the client files would be at risk.
    for (std::string sdest : {m_client.string() + "/", m_root.str()}) {
        auto engine = makeEngine();
        engine->sdest = sdest;
        EXPECT_EQ(engine->check_update(), -1);
        EXPECT_EQ(ReadFile(m_client / "OvikIM"), "old client") << sdest;
    }
}

TEST(EngineRules, CopySequenceKeepsTheHighestVersionPerName)
{
    for (bool ascending : {true, false}) {
        // on_package_action is fed directly here, so no server, package or client folder is
        // needed.
        UpdateApp engine(VersionNumber::Parse("1.0.0.0"), &DefaultProcessControl());
        packageaction v2{VersionNumber::Parse("2.0.0.0"), "a", "/p2/", "copy", 0};
        packageaction v3{VersionNumber::Parse("3.0.0.0"), "a", "/p3/", "copy", 0};
        packageaction other{VersionNumber::Parse("2.0.0.0"), "b", "/p2/", "copy", 0};
        engine.on_package_action(ascending ? v2 : v3);
        engine.on_package_action(other);
        engine.on_package_action(ascending ? v3 : v2);
        auto sequence = engine.copySequence();
        ASSERT_EQ(sequence.size(), 2u);
        EXPECT_EQ(sequence[0].folder, "/p3/") << ascending;
        EXPECT_EQ(sequence[1].name, "b");
    }
}

TEST(EngineRules, ExecuteOrderIsVersionThenPriority)
{
    UpdateApp engine(VersionNumber::Parse("1.0.0.0"), &DefaultProcessControl());
    auto add = [&](const char* version, const char* name, int priority) {
        engine.on_package_action({VersionNumber::Parse(version), name, "/p/", "execute", priority});
    };
    add("3.0.2.7000", "a5", 5);
    add("3.0.2.7000", "b1", 1);
    add("3.0.2.7000", "c1", 1);
    add("3.0.2.6900", "d9", 9);
    engine.sort_execute_list();
    std::vector<std::string> names;
    for (const auto& a : engine.executeActions())
        names.push_back(a.name);
    // d9 comes first despite the largest priority number, because 3.0.2.6900 is below 3.0.2.7000.
    // Within 3.0.2.7000 the priorities run 1, 1, 5, and the tied b1 and c1 come out in the order
    // they were added.
    EXPECT_EQ(names, (std::vector<std::string>{"d9", "b1", "c1", "a5"}));
}

TEST(EngineRules, ServiceRuleAroundTheBoundaryVersion)
{
    struct Row {
        const char* current;
        const char* target;
        bool applies;
    } rows[] = {
        {"3.0.2.6563", "3.0.2.6600", true},
        {"3.0.2.6564", "3.0.2.6600", false},
        {"3.0.2.6000", "3.0.2.6563", false},
    };
    // The rows stand on both sides of 3.0.2.6563: the rule applies when the update starts at or
    // below that version and ends above it.
    for (const auto& row : rows) {
        UpdateApp engine(VersionNumber::Parse(row.current), &DefaultProcessControl());
        package item;
        item.version = VersionNumber::Parse(row.target);
        engine.on_package(item);
        EXPECT_EQ(engine.serviceRuleApplies(), row.applies) << row.current << " -> " << row.target;
    }
}

TEST_F(EngineTest, ServiceInstallerRunsAroundAFailedUpdate)
{
    addPackage("3.0.2.6600", "p.zip", kNewFiles, "", InfoXml("3.0.2.6600", kNewActions));
    // The client counts as still running, so the run fails before files are replaced. From 6563 to
    // 6600 the update crosses the boundary, so the service rule applies.
    m_fake.stillRunning = m_client.string() + "/OvikIM";
    auto engine = makeEngine("3.0.2.6563");
    EXPECT_EQ(engine->run(), -1);
    // The uninstall before the update is followed by an install although the run failed, so the
    // service is not left removed. setup_step is absent because the run did not get that far.
    EXPECT_EQ(m_fake.started, (std::vector<std::string>{"Stoven uninstall", "Stoven install"}));
}

TEST(EngineRules, UnpackFolderDropsTheRealExtension)
{
    EXPECT_EQ(UpdateApp::UnpackFolder("/d/pkg.zip"), "/d/pkg");
    EXPECT_EQ(UpdateApp::UnpackFolder("/d/pkg.7z"), "/d/pkg");
    // A name without an extension gets ".d", since the folder would otherwise have the same path
    // as the package file.
    EXPECT_EQ(UpdateApp::UnpackFolder("/d/pkg"), "/d/pkg.d");
}

// The real process control over a process table of a running client and a
// process that cannot be read, with a client that will not end: both are
// logged, and the run stops before any file is touched.
class UnendingProcesses : public ProcessControl {
public:
    using ProcessControl::ProcessControl;
    // Replaces just the last step: finding the processes stays with the real class. Nothing is
    // signalled, and each pid is handed back as not ended, with EPERM as the reason.
    std::vector<platform::UnendedProcess> endProcesses(const std::vector<pid_t>& pids) override
    {
        asked.insert(asked.end(), pids.begin(), pids.end());
        std::vector<platform::UnendedProcess> unended;
        for (pid_t pid : pids)
            unended.push_back({pid, EPERM});
        return unended;
    }
    bool run_program(const std::string&, const std::vector<std::string>&, bool) override { return true; }
    std::vector<pid_t> asked;
};

TEST_F(EngineTest, AProcessThatCannotBeReadOrEndedIsLogged)
{
    fs::path proc = m_root.path() / "proc";
    fs::create_directories(proc / "4100");
    // Imitates Linux's /proc, where exe is a link to the running program. The link there holds a
    // resolved path, hence canonical().
    fs::create_symlink(fs::canonical(m_client / "OvikIM"), proc / "4100" / "exe");
    fs::create_directories(proc / "4200");
    WriteFile(proc / "4200" / "exe", "");   // not a link: its program cannot be read
    // Declared before the engine, which keeps a pointer to it, so it is destroyed after the
    // engine.
    UnendingProcesses processes(proc.string());

    addPackage("3.0.3.0", "p.zip", kNewFiles, "good", InfoXml("3.0.3.0", kNewActions));
    auto before = clientState();
    auto engine = makeEngine("3.0.2.7000", &processes);
    EXPECT_EQ(engine->run(), -1);

    // Process 4200 is not asked to end: a process whose program is unknown must not be taken for
    // the client.
    EXPECT_EQ(processes.asked, std::vector<pid_t>{4100});
    std::string text = log();
    std::string client = (m_client / "OvikIM").string();
    EXPECT_NE(text.find("TerminateProcess [" + client + "] failed, errno = " + std::to_string(EPERM)),
              std::string::npos) << text;
    EXPECT_NE(text.find("TerminateProcess " + client + " [failed]"), std::string::npos) << text;
    // readlink on something that is not a link fails with EINVAL, so this line comes from process
    // 4200.
    EXPECT_NE(text.find(", errno = " + std::to_string(EINVAL)), std::string::npos) << text;
    EXPECT_NE(text.find("TermProc index = "), std::string::npos) << text;
    EXPECT_NE(text.find("is_running " + client), std::string::npos) << text;
    EXPECT_NE(std::find(m_statuses.begin(), m_statuses.end(), STATUS_STOP_FAILED), m_statuses.end());
    EXPECT_EQ(clientState(), before);
}

// The real process layer: the client and a companion program run from the
// client folder and must be ended; the execute file really runs.
TEST_F(EngineTest, EndsRealProgramsAndRunsExecuteFiles)
{
    const char* bin = std::getenv("OVIK_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    std::string fake = testsupport::ReadFile(std::string(bin) + "/updater_fake_program");
    ASSERT_FALSE(fake.empty());
    // Real programs replace the text files of the constructor, because the engine now has to find
    // and end running processes.
    for (const char* name : {"OvikIM", "ovikservice"}) {
        WriteFile(m_client / name, fake);
        fs::permissions(m_client / name, fs::perms(0755));
    }
    // Both are started by their path in the client folder, by which the engine looks for them.
    pid_t client = platform::SpawnProcess((m_client / "OvikIM").string(), {});
    pid_t service = platform::SpawnProcess((m_client / "ovikservice").string(), {});
    ASSERT_GT(client, 0);
    ASSERT_GT(service, 0);

    addPackage("3.0.3.0", "p.zip", {{"OvikIM", fake, 0755}, {"first_step", fake, 0755}}, "good",
               InfoXml("3.0.3.0", {{"OvikIM", "copy"}, {"first_step", "execute"}}));
    auto engine = makeEngine("3.0.2.7000", &DefaultProcessControl());
    EXPECT_EQ(engine->run(), 0) << log();
    // The programs are children of the test, so waiting for them both proves that they ended and
    // collects their exit status.
    EXPECT_TRUE(platform::WaitProcess(client, testsupport::kSafetyWait).has_value());
    EXPECT_TRUE(platform::WaitProcess(service, testsupport::kSafetyWait).has_value());
    // A single line: the execute file ran once, in the client folder.
    EXPECT_EQ(ReadFile(m_client / "ran.txt"), "first_step\n");
}

} // namespace
