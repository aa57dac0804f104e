// The organisation the sample server generates for 100,000 members
// (departments three levels below the company, Chinese names), read and
// searched as the client does. Measured in one run:
//  - the raw pugixml parse of the structure reply's bytes (the baseline);
//  - parse and index: the reply read as the session reads it, handed to the
//    parse task and run into a fresh directory;
//  - resident memory added by the loaded directory, the document released;
//  - the search box: from the Enter key's search start to the result list
//    painted, with the status request answered at once by the server's own
//    reply (its bytes made beforehand, parsed by the client as received);
//  - the same search box with the status round trip: the request goes over
//    loopback to the sample server serving the same organisation (one
//    member in five signed in), and its reply comes back through the
//    session's frame dispatch on a reader thread, as the client's parse
//    thread hands it to the page; beside it the same search with the reply
//    made beforehand;
//  - the sample server's status reply for every department (each member
//    listed), beside the raw pugixml parse of its bytes.
// search_box_client.py takes the search box's figure in the real client
// program against the sample server program, as a user meets it.
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"
#include "stall_bound.h"

#include "common/frame.h"
#include "common/xml_document.h"
#include "directory/org_manager.h"
#include "imtest/sample_org.h"
#include "imtest/scripted_server.h"
#include "module/request.h"
#include "module/session.h"
#include "platform/socket.h"
#include "orgview/org_search.h"
#include "platform/text.h"
#include "org_parse.h"
#include "resident_memory.h"

#include <QApplication>

#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kUsers = 100000;

imtest::SampleOrganisation& Organisation()
{
    static imtest::SampleOrganisation* org = [] {
        auto* o = new imtest::SampleOrganisation;
        std::string error;
        if (!o->Load(imtest::SampleOrganisation::DefaultFolder(), &error))
            std::fprintf(stderr, "sample organisation: %s\n", error.c_str());
        o->Generate(kUsers);
        return o;
    }();
    return *org;
}

const std::string& Reply()
{
    static const std::string reply = Organisation().StructureReply("3");
    return reply;
}

void ParseAndIndex(CUserOrgCtrlManager& manager) { benchsupport::ParseAndIndex(Reply(), manager); }

void BM_RawParse(benchmark::State& state)
{
    const std::string& bytes = Reply();
    for (auto _ : state) {
        pugi::xml_document doc;
        benchmark::DoNotOptimize(doc.load_buffer(bytes.data(), bytes.size()));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_RawParse)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->ComputeStatistics(
    "min", benchsupport::fastest);

void BM_ParseAndIndex(benchmark::State& state)
{
    const size_t members = Organisation().memberCount();
    for (auto _ : state) {
        state.PauseTiming();
        auto manager = std::make_unique<CUserOrgCtrlManager>();
        state.ResumeTiming();
        ParseAndIndex(*manager);
        state.PauseTiming();
        if (static_cast<size_t>(manager->UserCount()) != members)
            state.SkipWithError("not every member was read");
        manager.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ParseAndIndex)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->ComputeStatistics(
    "min", benchsupport::fastest);

// The ids of every department of the organisation, as a search that
// matches someone in each asks them.
const std::vector<std::string>& AllDepartments()
{
    static const std::vector<std::string> ids = [] {
        std::vector<std::string> out;
        pugi::xml_document doc;
        doc.load_buffer(Reply().data(), Reply().size());
        for (pugi::xpath_node group : doc.select_nodes("//group"))
            out.push_back(group.node().attribute("id").value());
        return out;
    }();
    return ids;
}

void BM_StatusReplyBuild(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Organisation().DepartmentStatusReply("1", AllDepartments()));
}
BENCHMARK(BM_StatusReplyBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->ComputeStatistics(
    "min", benchsupport::fastest);

void BM_StatusReplyRawParse(benchmark::State& state)
{
    const std::string bytes = Organisation().DepartmentStatusReply("1", AllDepartments());
    for (auto _ : state) {
        pugi::xml_document doc;
        benchmark::DoNotOptimize(doc.load_buffer(bytes.data(), bytes.size()));
    }
    state.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_StatusReplyRawParse)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->ComputeStatistics(
    "min", benchsupport::fastest);

CUserOrgCtrlManager& Loaded()
{
    static CUserOrgCtrlManager* manager = [] {
        auto* m = new CUserOrgCtrlManager();
        ParseAndIndex(*m);
        return m;
    }();
    return *manager;
}

// Paint events of the page and its result list (the strip's own are not
// counted), and how many there had been when the busy strip last went: the
// list "as it stays" is the first paint after that.
class PaintWatch : public QObject {
public:
    int paints = 0;
    int paintsAtStripEnd = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched != strip)
            ++paints;
        else if (event->type() == QEvent::Hide && watched == strip)
            paintsAtStripEnd = paints;
        return false;
    }

public:
    QObject* strip = nullptr;
};

// The search page as the main window holds it, with a sender that answers
// at once: the request is built as the client builds it, and the server's
// reply bytes for the same departments (made on first use, outside the
// timed part) are read into a document as the session reads them. A search
// is over when the page's own event loop has painted the list (into the
// window's backing store, as on a screen), not when the page is rendered
// once more into a picture of its own.
class SearchBox {
public:
    SearchBox() : m_page(&Loaded())
    {
        m_page.resize(260, 600);
        m_page.show();
        m_watch.strip = &m_page.busy();
        m_page.resultTree().installEventFilter(&m_watch);
        m_page.busy().installEventFilter(&m_watch);
        m_page.installEventFilter(&m_watch);
    }
    // The status request answered at once from bytes made beforehand.
    void AnswerAtOnce()
    {
        m_page.SetSender([this](const std::vector<std::wstring>& ids, std::function<bool(CXmlDocument&)> handler) {
            const auto request = GetUpdateOrgInfoPack(L"1", ids);
            benchmark::DoNotOptimize(request);
            std::wstring key;
            for (const std::wstring& id : ids)
                key += id + L',';
            auto it = m_replies.find(key);
            if (it == m_replies.end()) {
                std::vector<std::string> departments;
                for (const std::wstring& id : ids)
                    departments.push_back(platform::W2UTF8(id));
                it = m_replies.emplace(key, Organisation().DepartmentStatusReply("1", departments)).first;
            }
            CXmlDocument reply{std::string(it->second)};
            reply.LoadInPlace();
            handler(reply);
            return 0;
        });
    }

    // The status request sent to the sample server over `fd` (signed in),
    // its reply read back by the session's frame dispatch on a reader thread.
    void AskServer(int fd)
    {
        m_page.SetSender([fd](const std::vector<std::wstring>& ids, std::function<bool(CXmlDocument&)> handler) {
            const int id = NextPacketId();
            const auto pack = GetUpdateOrgInfoPack(std::to_wstring(id), ids);
            if (!pack || RegIQResult(id, std::move(handler)) != 0)
                return 1;
            return platform::SendAll(fd, BuildFrame(platform::W2UTF8(*pack))) ? 0 : 1;
        });
        m_waitForEvents = true;
    }

    // What the Enter key in the box starts, up to the list painted. True
    // when the result list was shown.
    bool Search(const std::wstring& text)
    {
        m_watch.paintsAtStripEnd = -1;
        m_page.searchText = text;
        m_page.StartSearch();
        const int before = m_watch.paints;
        // With a server, the reply is posted from the reader thread: wait
        // for it rather than spin beside the threads that make and read it.
        benchsupport::StallBound bound;
        while ((!m_page.resultTree().isVisible() && m_page.noticeText().empty()) || m_watch.paints == before) {
            GiveUpWhenStalled(bound, "the search's result list or notice was not painted");
            QCoreApplication::processEvents(Flags());
        }
        return m_page.resultTree().isVisible();
    }
    // Until the server's statuses are in (the busy strip stops) and the
    // list has been painted as it then stands. True when the list is shown.
    bool WaitConfirmed()
    {
        benchsupport::StallBound bound;
        while (m_page.busyShown() || m_watch.paintsAtStripEnd < 0 || m_watch.paints == m_watch.paintsAtStripEnd) {
            GiveUpWhenStalled(bound, "the server's statuses did not come in and the list was not painted again");
            QCoreApplication::processEvents(Flags());
        }
        return m_page.resultTree().isVisible();
    }
    // Ends the program with exit code 1 and `what` on standard error once
    // the wait has stalled (benchsupport::StallBound), rather than leave it
    // spinning. Progress: the list painted, and the work of the threads
    // that make and read the server's replies.
    void GiveUpWhenStalled(benchsupport::StallBound& bound, const char* what) const
    {
        bound.Watch([&] { return static_cast<int64_t>(m_watch.paints) ^ benchsupport::OtherThreadsCpuTicks() << 24; });
        if (!bound.Stalled())
            return;
        std::fflush(stdout);
        std::fprintf(stderr, "organisation_bench: %s: %s\n", what, bound.Describe().c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    void Clear() { m_page.resultTree().DeleteItemData(); }

private:
    QEventLoop::ProcessEventsFlags Flags() const
    {
        return m_waitForEvents ? QEventLoop::WaitForMoreEvents : QEventLoop::AllEvents;
    }
    COrgSearchDlg m_page;
    PaintWatch m_watch;
    std::map<std::wstring, std::string> m_replies;
    bool m_waitForEvents = false;
};

SearchBox& Box()
{
    static SearchBox* box = [] {
        auto* b = new SearchBox;
        b->AnswerAtOnce();
        return b;
    }();
    return *box;
}

// The sample server serving the organisation, and one signed-in connection
// whose frames a reader thread hands to the session's dispatch.
class ServedOrganisation {
public:
    ServedOrganisation()
    {
        // One member in five signed in elsewhere, before anyone connects.
        const size_t members = Organisation().memberCount();
        static const char* const kStatus[] = {"available", "away", "dnd"};
        for (size_t i = 1; i <= members; i += 5) {
            char number[16];
            std::snprintf(number, sizeof number, "u%06zu", i);
            Organisation().SetPresence(m_server, imtest::SampleId(number), kStatus[(i / 5) % 3]);
        }
        Organisation().Install(m_server);
        m_fd = platform::ConnectTcp("127.0.0.1", m_server.port(), std::chrono::seconds(10));
        const std::string auth = "<iq method=\"auth\" id=\"1\"><username>" + imtest::SampleId("u000002") +
                                 "</username><password>" + imtest::SampleOrganisation::EncodePassword("u000002-pw") +
                                 "</password></iq>";
        // Stanzas of one connection are answered in order: the sign-in is
        // done before any status request is read.
        platform::SendAll(m_fd.get(), BuildFrame(auth));
        m_reader = std::thread([this] { Read(); });
    }
    ~ServedOrganisation()
    {
        ::shutdown(m_fd.get(), SHUT_RDWR);
        m_reader.join();
    }
    int fd() const { return m_fd.get(); }

private:
    void Read()
    {
        FrameParser parser;
        std::vector<char> buffer(1 << 20);
        std::string body;
        for (;;) {
            const ssize_t n = ::recv(m_fd.get(), buffer.data(), buffer.size(), 0);
            if (n <= 0)
                return;
            parser.Feed(buffer.data(), static_cast<size_t>(n));
            while (parser.Next(body) == FrameParser::Result::Complete)
                DispatchFrame(std::move(body));
        }
    }

    imtest::ScriptedServer m_server;
    platform::UniqueFd m_fd;
    std::thread m_reader;
};

SearchBox& ServedBox()
{
    static ServedOrganisation* served = new ServedOrganisation;
    static SearchBox* box = [] {
        auto* b = new SearchBox;
        b->AskServer(served->fd());
        return b;
    }();
    return *box;
}

const wchar_t* const kQueries[] = {L"王", L"王伟", L"u", L"u0"};

// From the Enter key to the list shown; with `confirmed`, on until the
// server's statuses are in and the list shows them.
void BM_SearchBox(benchmark::State& state, int q, bool served, bool confirmed)
{
    SearchBox& box = served ? ServedBox() : Box();
    const std::wstring query = kQueries[q];
    // The reply is made here, outside the timed part.
    if (!box.Search(query) || !box.WaitConfirmed())
        state.SkipWithError("no result list");
    box.Clear();
    for (auto _ : state) {
        box.Search(query);
        if (confirmed)
            box.WaitConfirmed();
        state.PauseTiming();
        box.WaitConfirmed();
        box.Clear();
        state.ResumeTiming();
    }
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    // Memory first, in a quiet process: the growth is measured after the
    // reply's document is gone.
    Reply();
    malloc_trim(0);
    const long before = benchsupport::ResidentKiB();
    const auto start = std::chrono::steady_clock::now();
    const int users = Loaded().UserCount();
    const double firstMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    malloc_trim(0);
    const long after = benchsupport::ResidentKiB();
    std::printf("organisation: the first parse + index of the process %.1f ms\n", firstMs);
    std::printf("organisation: %d users in %zu bytes of reply; resident memory added by the directory %.1f MB "
                "(goal under 120 MB)%s\n",
                users, Reply().size(), double(after - before) / 1024.0,
                benchsupport::Missed(!(double(after - before) / 1024.0 < 120)) ? " (missed)" : "");

    static const char* const kKinds[] = {"BM_SearchBox_", "BM_SearchBoxServed_", "BM_SearchBoxConfirmed_"};
    for (int kind = 0; kind < 3; ++kind)
        for (int q = 0; q < 4; ++q)
            // A fixed count: each search's untimed clean-up waits for the
            // server's statuses (up to half a second), which the library
            // does not count when it picks how many to run.
            benchmark::RegisterBenchmark((kKinds[kind] + std::to_string(q)).c_str(), BM_SearchBox, q, kind > 0, kind == 2)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(5)
                ->Repetitions(3)
                ->ComputeStatistics("min", benchsupport::fastest);
    benchsupport::RatioReporter reporter(true);
    if (!benchsupport::RunBenchmarks(argc, argv, reporter))
        return 1;
    const auto& s = reporter.m_seconds;
    auto at = [&](const std::string& name) {
        auto it = s.find(name);
        return it == s.end() ? 0.0 : it->second;
    };
    // Times are in the benchmarks' unit (milliseconds).
    const double raw = at("BM_RawParse"), indexed = at("BM_ParseAndIndex");
    if (raw > 0 && indexed > 0)
        std::printf("organisation: parse + index %.1f ms, raw parse %.1f ms: %.2fx the raw parse (goal within 5x)%s\n",
                    indexed, raw, indexed / raw, benchsupport::Missed(indexed / raw > 5) ? " (missed)" : "");
    else
        benchsupport::NoFigure("organisation: parse + index or the raw parse not timed");
    const double built = at("BM_StatusReplyBuild"), parsed = at("BM_StatusReplyRawParse");
    if (built > 0 && parsed > 0)
        std::printf("organisation: the sample server's status reply for all %zu departments built in %.1f ms; "
                    "baseline, the raw parse of its bytes %.1f ms (goal within 2x the parse)%s\n",
                    AllDepartments().size(), built, parsed, benchsupport::Missed(built > 2 * parsed) ? " (missed)" : "");
    else
        benchsupport::NoFigure("organisation: the status reply's build or parse not timed");
    for (int q = 0; q < 4; ++q) {
        const double ms = at("BM_SearchBox_" + std::to_string(q));
        const double served = at("BM_SearchBoxServed_" + std::to_string(q));
        const double confirmed = at("BM_SearchBoxConfirmed_" + std::to_string(q));
        const std::string query = platform::W2UTF8(kQueries[q]);
        if (ms > 0)
            std::printf("organisation: search box \"%s\" to the list shown, reply made beforehand %.1f ms\n",
                        query.c_str(), ms);
        if (served > 0)
            std::printf("organisation: search box \"%s\" to the list shown, statuses asked of the sample server "
                        "%.1f ms (goal under 50 ms)%s\n",
                        query.c_str(), served, benchsupport::Missed(served >= 50) ? " (missed)" : "");
        else
            benchsupport::NoFigure("organisation: search box \"" + query + "\" with the server's statuses not timed");
        if (confirmed > 0)
            std::printf("organisation: search box \"%s\" to the server's statuses in and shown (the round trip) "
                        "%.1f ms; baseline, the same search with the reply made beforehand %.1f ms (goal under 50 ms)%s\n",
                        query.c_str(), confirmed, ms, benchsupport::Missed(confirmed >= 50) ? " (missed)" : "");
        else
            benchsupport::NoFigure("organisation: search box \"" + query + "\" round trip not timed");
    }
    return benchsupport::ExitCode();
}
