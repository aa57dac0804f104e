// The organisation page over a directory of 100,000 users in 2,550
// departments (generated the same way on every run), offscreen. Measured in
// one run:
//  - opening the page: the view built (departments only) and painted, beside
//    a plain QTreeView over a QStandardItemModel of the same department rows;
//  - the search of one- and two-character queries (CJK and Latin) up to the
//    painted result tree, beside a plain linear scan of the same names; the
//    store's search alone, and right after a presence change (which rebuilds
//    its search index).
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#include "orgview/org_search.h"
#include "orgview/user_orga_ctrl.h"

#include <QApplication>
#include <QStandardItemModel>
#include <QTreeView>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// 50 top departments with 50 sub-departments each make 50 + 2,500 = 2,550 groups. Users are only
// in the sub-departments, 100,000 / 2,500 = 40 in each; the division must stay exact, or fewer
// than kUsers are generated.
constexpr int kUsers = 100000, kTop = 50, kSub = 50;

const char* const kSurnames[] = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周", "徐", "孙", "马", "朱", "胡", "郭"};
const char* const kGiven[] = {"伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳", "杰", "娟", "涛", "明",
                              "超", "秀", "霞", "平", "刚", "桂", "英", "华"};

// Treats n as a mixed-radix number: n % 16 picks the surname, the next two base-24 digits the
// given name. For n = 1000 these are 8, 62 % 24 = 14 and 2, giving 吴涛娜. Names repeat after 16 * 24
// * 24 = 9,216 people, so only the uid is unique. The moduli must match the array lengths.
std::string PersonName(unsigned n)
{
    return std::string(kSurnames[n % 16]) + kGiven[(n / 16) % 24] + kGiven[(n / 384) % 24];
}

CUserOrgCtrlManager& Directory()
{
    // Built on the first call, then shared by the benchmarks and never destroyed, so a change one
    // of them makes to it is seen by those that run later.
    static CUserOrgCtrlManager* manager = [] {
        std::string xml = "<iq><structure>";
        int id = 0, user = 0;
        // Ids are given in document order: the first top department is 1, its sub-departments 2 to
        // 51, the next top department 52. The texts go in unescaped because none holds an XML
        // special character.
        for (int a = 0; a < kTop; ++a) {
            xml += "<group id=\"" + std::to_string(++id) + "\" name=\"事业群" + std::to_string(a) + "\" pos=\"" +
                   std::to_string(a) + "\">";
            for (int b = 0; b < kSub; ++b) {
                xml += "<group id=\"" + std::to_string(++id) + "\" name=\"部门" + std::to_string(b) + "\" pos=\"" +
                       std::to_string(b) + "\">";
                // The user number runs on across departments, so uids go from u0 to u99999. The
                // nickname uses 7n + 3 to differ from the real name: user 0 is 王伟伟 with nickname
                // 刘伟伟.
                for (int m = 0; m < kUsers / (kTop * kSub); ++m, ++user)
                    xml += "<user uid=\"u" + std::to_string(user) + "@example.org\" name=\"" + PersonName(unsigned(user)) +
                           "\" nickname=\"" + PersonName(unsigned(user) * 7 + 3) + "\"/>";
                xml += "</group>";
            }
            xml += "</group>";
        }
        xml += "</structure></iq>";
        pugi::xml_document doc;
        doc.load_string(xml.c_str());
        auto* m = new CUserOrgCtrlManager;
        m->ParseDocument(doc);
        return m;
    }();
    return *manager;
}

void BM_OrgPageOpen(benchmark::State& state)
{
    // Fetched before the loop, so generating the directory is not timed.
    CUserOrgCtrlManager& directory = Directory();
    for (auto _ : state) {
        CUserOrgaCtrl view(&directory, false);
        view.resize(260, 600);
        view.BuildTree(directory.store().Root());
        // The view is never shown; grab() makes it lay out and paint into a pixmap, which brings
        // the painting into the timed part.
        benchmark::DoNotOptimize(view.grab());
    }
}
BENCHMARK(BM_OrgPageOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainTreeOpen(benchmark::State& state)
{
    CUserOrgCtrlManager& directory = Directory();
    for (auto _ : state) {
        QStandardItemModel model;
        std::vector<std::pair<const GroupNode*, QStandardItem*>> queue;
        for (const GroupNode* n = directory.GetFirstChildGroup(directory.store().Root()); n; n = n->nextSibling)
            queue.emplace_back(n, model.invisibleRootItem());
        // Breadth first, so a parent's item exists before its children are reached. The loop goes
        // by index because emplace_back may reallocate the queue, which would invalidate iterators
        // and references.
        for (size_t i = 0; i < queue.size(); ++i) {
            auto* item = new QStandardItem(QString::fromStdWString(queue[i].first->group->name));
            queue[i].second->appendRow(item);
            for (const GroupNode* c = directory.GetFirstChildGroup(queue[i].first); c; c = c->nextSibling)
                queue.emplace_back(c, item);
        }
        // Declared after the model, so it is destroyed first and never outlives the model it
        // points to.
        QTreeView view;
        view.setModel(&model);
        view.resize(260, 600);
        benchmark::DoNotOptimize(view.grab());
    }
}
BENCHMARK(BM_PlainTreeOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

const wchar_t* const kQueries[] = {L"王", L"王伟", L"a", L"u1"};

void BM_Search(benchmark::State& state, int q)
{
    CUserOrgCtrlManager& directory = Directory();
    const std::wstring query = kQueries[q];
    OrgSearch search(directory.store());
    for (auto _ : state) {
        search.Start(query);
        CUserOrgaCtrl view(&directory, true);
        view.resize(260, 600);
        view.BuildFromResultTree(search.results(), search.Counts());
        // Larger results stay as built, so queries on either side of the limit time different
        // work.
        if (search.MatchedTotal() <= kSearchExpandLimit)
            view.ExpandAll();
        benchmark::DoNotOptimize(view.grab());
        // Timed as well, and run before the view's destructor, since the view lives until the end
        // of the loop body.
        search.Clear();
    }
}

// The store's search alone, to tell its share from the view's.
void BM_StoreSearch(benchmark::State& state, int q)
{
    const std::wstring query = kQueries[q];
    for (auto _ : state) {
        // Fresh containers for each pass, so no search meets an earlier one's results; creating
        // and freeing them is part of the time.
        GroupTree result(false);
        std::map<std::wstring, UserEntry*> found;
        benchmark::DoNotOptimize(Directory().store().Search(result, found, query.c_str()));
    }
}

// The store's search right after a presence change, which makes the store
// rebuild its search index first.
void BM_StoreSearchAfterChange(benchmark::State& state, int q)
{
    const std::wstring query = kQueries[q];
    CUserStore& store = Directory().store();
    int status = 0;
    for (auto _ : state) {
        // Alternates 1, 0, 1, ... so that within a run each call passes a different status from
        // the one before. The time of the call itself is included.
        store.SetUserStatus(status = 1 - status, L"u7@example.org");
        GroupTree result(false);
        std::map<std::wstring, UserEntry*> found;
        benchmark::DoNotOptimize(store.Search(result, found, query.c_str()));
    }
}

void BM_LinearScan(benchmark::State& state, int q)
{
    // Flat triples of uid, real name and nickname, gathered once outside the timed loop.
    static const std::vector<std::wstring> names = [] {
        std::vector<std::wstring> out;
        std::vector<std::wstring> ids;
        Directory().GetGroupUserIds(-1, {}, ids);
        for (const auto& uid : ids) {
            const UserEntry* e = Directory().store().FindUser(uid);
            out.push_back(e->uid);
            out.push_back(e->realName);
            out.push_back(e->nickname);
        }
        return out;
    }();
    const std::wstring query = kQueries[q];
    for (auto _ : state) {
        size_t hits = 0;
        // Steps one user at a time, and the || chain counts a user once however many fields match.
        // "u1" hits 1 + 10 + 100 + 1,000 + 10,000 = 11,111 uids; "a" hits every user through
        // "example".
        for (size_t i = 0; i < names.size(); i += 3)
            hits += names[i].find(query) != std::wstring::npos || names[i + 1].find(query) != std::wstring::npos ||
                    names[i + 2].find(query) != std::wstring::npos;
        benchmark::DoNotOptimize(hits);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Must be set before QApplication is constructed, which is when Qt picks its platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt is shown only the program name, leaving the benchmark flags for Initialize below.
    // QApplication keeps a reference to this variable, so it must outlive app.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    for (int q = 0; q < 4; ++q) {
        benchmark::RegisterBenchmark(("BM_Search_" + std::to_string(q)).c_str(), BM_Search, q)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("BM_StoreSearch_" + std::to_string(q)).c_str(), BM_StoreSearch, q)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("BM_StoreSearchAfterChange_" + std::to_string(q)).c_str(),
                                     BM_StoreSearchAfterChange, q)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("BM_LinearScan_" + std::to_string(q)).c_str(), BM_LinearScan, q)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto& s = reporter.m_seconds;
    // Baseline over measured, so above 1 the measured side is faster: 30 ms against 20 ms prints
    // 1.50. A benchmark left out by a filter has no entry and ends in NoFigure. Names must match
    // the registered ones exactly.
    auto ratio = [&](const std::string& measured, const std::string& baseline, const char* label) {
        const auto m = s.find(measured), b = s.find(baseline);
        if (m != s.end() && b != s.end() && m->second > 0)
            std::printf("%s: %.2f (measured %.2f ms, baseline %.2f ms)\n", label, b->second / m->second, m->second, b->second);
        else
            benchsupport::NoFigure(std::string(label) + ": no time");
    };
    ratio("BM_OrgPageOpen", "BM_PlainTreeOpen", "organisation page open vs plain tree view (higher is faster)");
    // In the order of kQueries; a change there needs the same change here and in the loops' count
    // of 4.
    const char* labels[] = {"search 王 to the shown tree vs linear scan", "search 王伟 to the shown tree vs linear scan",
                            "search a to the shown tree vs linear scan", "search u1 to the shown tree vs linear scan"};
    for (int q = 0; q < 4; ++q)
        ratio("BM_Search_" + std::to_string(q), "BM_LinearScan_" + std::to_string(q), labels[q]);
    return benchsupport::ExitCode();
}
