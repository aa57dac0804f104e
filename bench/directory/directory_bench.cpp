// The organisation directory at the size of a large company: 100,000 users
// in about 2,500 departments four levels deep, with Chinese names, generated
// the same way on every run. Measured in one run:
//  - the raw pugixml parse of the structure reply's bytes (the baseline);
//  - parse and index: the reply read as the session reads it, handed to the
//    parse task and run into a fresh store (org.xml written apart);
//  - writing org.xml (UTF-16LE, written whole);
//  - resident memory growth after the load, with the document released;
//  - 100,000 presence pushes through ApplyPresence, beside a plain
//    std::unordered_map<std::wstring, int> update of the same pushes.
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#include "common/xml_document.h"
#include "directory/org_manager.h"
#include "message/records.h"
#include "platform/atomic_file.h"
#include "platform/text.h"
#include "org_parse.h"
#include "resident_memory.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kUsers = 100000;
// kTop and kThird index kUnits directly, without a modulo, so neither may grow past its ten
// entries. The product of all four counts is the number of lowest-level departments over which
// kUsers is spread.
constexpr int kTop = 5, kSecond = 5, kThird = 10, kFourth = 9; // 5 + 25 + 250 + 2,250 departments

const char* const kSurnames[] = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周", "徐", "孙", "马", "朱", "胡", "郭"};
const char* const kGiven[] = {"伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳", "杰", "娟", "涛", "明",
                              "超", "秀", "霞", "平", "刚", "桂", "英", "华"};
const char* const kUnits[] = {"研发", "市场", "销售", "财务", "人事", "行政", "法务", "采购", "客服", "质量"};

// Splits n into mixed-radix digits: 16 surnames, then two given characters of 24 each, where 384
// is 16 * 24. For n = 1000 the indices are 8, 14 and 2, giving 吴涛娜. Names repeat after 9,216
// values, so people are told apart by uid alone.
std::string PersonName(unsigned n)
{
    return std::string(kSurnames[n % 16]) + kGiven[(n / 16) % 24] + kGiven[(n / 384) % 24];
}

// The structure reply: iq > structure > group (four levels) > user.
const std::string& Reply()
{
    // Built on the first call and kept until exit, so later callers share the same bytes and pay
    // nothing for generating them. The name and attribute texts are inserted unescaped, which
    // works because none of them contains a markup character.
    static const std::string reply = [] {
        std::string xml = "<iq type=\"ok\" id=\"3\" method=\"structure\"><structure>";
        xml.reserve(16 << 20);
        int id = 0, user = 0;
        const int leaves = kTop * kSecond * kThird * kFourth;
        auto open = [&](const std::string& name, int pos) {
            // Ids start at 1 and follow document order, so a parent always has a lower id than its
            // children: the first branch gets 1, 2, 3 and 4 from top to bottom.
            xml += "<group id=\"" + std::to_string(++id) + "\" name=\"" + name + "\" pos=\"" + std::to_string(pos) + "\">";
        };
        // Counts across the whole tree and is not reset for each parent, because the spread of the
        // remainder below depends on the overall position.
        int leaf = 0;
        for (int a = 0; a < kTop; ++a) {
            open(std::string(kUnits[a]) + "事业群", a);
            for (int b = 0; b < kSecond; ++b) {
                open(std::string(kUnits[(a + b) % 10]) + "中心" + std::to_string(b + 1), b);
                for (int c = 0; c < kThird; ++c) {
                    open(std::string(kUnits[c]) + "部", c);
                    for (int d = 0; d < kFourth; ++d, ++leaf) {
                        open(std::string(kUnits[(c + d) % 10]) + std::to_string(d + 1) + "组", d);
                        // Spreads the remainder over the first departments so that the total is
                        // exactly kUsers: 100,000 / 2,250 is 44 with 1,000 left over, so 1,000
                        // departments get 45 members and the other 1,250 get 44.
                        const int members = kUsers / leaves + (leaf < kUsers % leaves ? 1 : 0);
                        for (int m = 0; m < members; ++m, ++user) {
                            // The user number also runs through all departments, giving u0 to
                            // u99999. Pushes() and the plain map build their keys in the same
                            // form, so a change here must be made there too.
                            xml += "<user uid=\"u" + std::to_string(user) + "@example.org\" name=\"" + PersonName(unsigned(user)) +
                                   "\" gender=\"" + (user % 2 ? "M" : "F") + "\" pos=\"" + std::to_string(m) +
                                   "\" nickname=\"" + PersonName(unsigned(user) * 7 + 3) + "\"/>";
                        }
                        xml += "</group>";
                    }
                    xml += "</group>";
                }
                xml += "</group>";
            }
            xml += "</group>";
        }
        xml += "</structure></iq>";
        return xml;
    }();
    return reply;
}

// The same pushes for both sides of the presence figure.
const std::vector<PresenceRecord>& Pushes()
{
    static const std::vector<PresenceRecord> pushes = [] {
        static const wchar_t* const kStatus[] = {L"available", L"away", L"dnd", L"unavailable"};
        std::vector<PresenceRecord> out(kUsers);
        unsigned x = 12345;
        for (int i = 0; i < kUsers; ++i) {
            // A fixed seed and unsigned wrap-around give the same sequence on every run. The
            // sender comes from the bits above the lowest eight and the status from bits 4 and 5:
            // the first step yields 3554416254, hence u84438 with "unavailable". Senders may
            // repeat, and some users may get no push.
            x = x * 1103515245u + 12345u;
            out[size_t(i)].from = L"u" + std::to_wstring((x >> 8) % kUsers) + L"@example.org";
            out[size_t(i)].status = kStatus[(x >> 4) % 4];
            out[size_t(i)].present = PresenceRecord::kStatus;
        }
        return out;
    }();
    return pushes;
}

// The memory figure, the timed load and the store for the presence pushes all go through this one
// call, so they describe the same load.
void ParseAndIndex(CUserOrgCtrlManager& manager) { benchsupport::ParseAndIndex(Reply(), manager); }


void BM_RawParse(benchmark::State& state)
{
    const std::string& bytes = Reply();
    for (auto _ : state) {
        // Declared inside the loop, so building and freeing the tree count towards the baseline.
        // load_buffer works on its own copy, which leaves the shared reply intact for the next
        // pass.
        pugi::xml_document doc;
        benchmark::DoNotOptimize(doc.load_buffer(bytes.data(), bytes.size()));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
// main prints these times as milliseconds and derives rates from them, so the unit here and in the
// registrations below can only change together with main.
BENCHMARK(BM_RawParse)->Unit(benchmark::kMillisecond)->Repetitions(3)->ComputeStatistics("min", benchsupport::fastest);

void BM_ParseAndIndex(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        // Each pass loads into an empty store, created while the clock is stopped.
        auto manager = std::make_unique<CUserOrgCtrlManager>();
        state.ResumeTiming();
        ParseAndIndex(*manager);
        state.PauseTiming();
        // A load that dropped users would look faster than it is, so it ends as an error and not
        // as a good time.
        if (manager->UserCount() != kUsers)
            state.SkipWithError("not every user was read");
        // Freed before the clock resumes, so that tearing down the store is not charged to the
        // load.
        manager.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ParseAndIndex)->Unit(benchmark::kMillisecond)->Repetitions(3)->ComputeStatistics("min", benchsupport::fastest);

void BM_WriteOrgXml(benchmark::State& state)
{
    // Parsed once, outside the loop. Each timed pass then covers GetXml, the conversion to
    // UTF-16LE and the file write together.
    CXmlDocument reply{std::string_view(Reply())};
    reply.Load();
    // The process id in the name keeps two runs at the same time from writing to one file.
    const std::string path = (std::filesystem::temp_directory_path() / ("org-bench-" + std::to_string(::getpid()) + ".xml")).string();
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::WriteFileAtomically(path, platform::ToUtf16LE(reply.GetXml())));
    std::filesystem::remove(path);
}
BENCHMARK(BM_WriteOrgXml)->Unit(benchmark::kMillisecond)->Iterations(3);

CUserOrgCtrlManager& Loaded()
{
    // Loaded on first use, which is ahead of the timed loop in BM_ApplyPresence, and deliberately
    // kept until the process ends.
    static CUserOrgCtrlManager* manager = [] {
        auto* m = new CUserOrgCtrlManager();
        ParseAndIndex(*m);
        return m;
    }();
    return *manager;
}

void BM_ApplyPresence(benchmark::State& state)
{
    // The store is shared by all passes and repetitions, so later ones meet the statuses that
    // earlier ones left.
    CUserOrgCtrlManager& manager = Loaded();
    const std::vector<PresenceRecord>& pushes = Pushes();
    for (auto _ : state)
        for (const PresenceRecord& push : pushes)
            manager.ApplyPresence(push, 0);
    state.SetItemsProcessed(int64_t(state.iterations()) * kUsers);
}
BENCHMARK(BM_ApplyPresence)->Unit(benchmark::kMillisecond)->Repetitions(3)->ComputeStatistics("min", benchsupport::fastest);

void BM_PlainMapPresence(benchmark::State& state)
{
    // Filled with every uid beforehand, so the timed loop only overwrites values and never inserts
    // or rehashes. Translating the status text stays inside the loop as part of the plain cost.
    std::unordered_map<std::wstring, int> statuses;
    for (int i = 0; i < kUsers; ++i)
        statuses[L"u" + std::to_wstring(i) + L"@example.org"] = 0;
    const std::vector<PresenceRecord>& pushes = Pushes();
    for (auto _ : state)
        for (const PresenceRecord& push : pushes)
            statuses[push.from] = PresenceStatusOf(push.status);
    benchmark::DoNotOptimize(statuses);
    state.SetItemsProcessed(int64_t(state.iterations()) * kUsers);
}
BENCHMARK(BM_PlainMapPresence)->Unit(benchmark::kMillisecond)->Repetitions(3)->ComputeStatistics("min", benchsupport::fastest);

} // namespace

int main(int argc, char** argv)
{
    // Memory first, in a quiet process: the reply's bytes are the baseline;
    // the store's growth is measured after the document is gone.
    Reply();
    // Built ahead of the first reading, or these records would be counted as growth of the store
    // if they were created later.
    Pushes();
    // Hands freed heap pages back to the system. Otherwise the load could reuse them and its
    // growth would look smaller.
    malloc_trim(0);
    const long before = benchsupport::ResidentKiB();
    {
        auto* manager = new CUserOrgCtrlManager();
        ParseAndIndex(*manager);
        // Without this second trim, pages freed with the parsed document could still be resident
        // and count as the store's.
        malloc_trim(0);
        const long after = benchsupport::ResidentKiB();
        const double grown = double(after - before) / 1024.0;
        std::printf("directory: %d users in %zu bytes of reply; resident memory growth after the load %.1f MB "
                    "(goal under 120 MB)%s\n",
                    manager->UserCount(), Reply().size(), grown, benchsupport::Missed(!(grown < 120)) ? " (missed)" : "");
        if (manager->UserCount() != kUsers)
            benchsupport::NoFigure("not every user was read");
        // Released only after the reading and the count, so the benchmarks start without this
        // store.
        delete manager;
    }

    benchsupport::RatioReporter reporter(true);
    if (!benchsupport::RunBenchmarks(argc, argv, reporter))
        return 1;
    const auto& s = reporter.m_seconds;
    // A benchmark that did not run, for example because a filter left it out, yields 0, which the
    // checks below take as not timed. This also keeps zero out of the divisions.
    auto at = [&](const char* name) {
        auto it = s.find(name);
        return it == s.end() ? 0.0 : it->second;
    };
    const double raw = at("BM_RawParse"), indexed = at("BM_ParseAndIndex"), write = at("BM_WriteOrgXml");
    const double presence = at("BM_ApplyPresence"), plain = at("BM_PlainMapPresence");
    // Times are in the benchmarks' unit (milliseconds).
    if (raw > 0 && indexed > 0)
        std::printf("directory: parse + index %.1f ms, raw parse %.1f ms: %.2fx the raw parse (goal within 5x)%s\n",
                    indexed, raw, indexed / raw, benchsupport::Missed(indexed / raw > 5) ? " (missed)" : "");
    else
        benchsupport::NoFigure("directory: parse + index or the raw parse not timed");
    if (write > 0)
        std::printf("directory: org.xml write %.1f ms\n", write);
    else
        benchsupport::NoFigure("directory: org.xml write not timed");
    // One pass applies kUsers pushes, so the rate is kUsers over the pass time in seconds: 40 ms
    // gives 2,500,000 per second, and the goal is met up to 1,000 ms.
    if (presence > 0 && plain > 0)
        std::printf("directory: %.0f presence pushes per second through ApplyPresence, %.0f through a plain map "
                    "(goal 100,000 or more)%s\n",
                    kUsers / (presence / 1000.0), kUsers / (plain / 1000.0),
                    benchsupport::Missed(kUsers / (presence / 1000.0) < 100000) ? " (missed)" : "");
    else
        benchsupport::NoFigure("directory: the presence pushes not timed");
    return benchsupport::ExitCode();
}
