/*
 * Tests for signals that call member functions of their receivers, mostly by comparing a shared
 * log with the calls expected. A connection is known on both sides: a receiver that dies is taken
 * out of its signals, and a signal that dies is forgotten by its receivers, so the tests end
 * either life first and then emit. Other tests change or destroy a signal from inside one of its
 * own slots, through the action a Receiver runs. A further group covers signals that are found by
 * name in a map, where two integers carry the arguments.
 */
#include "common/sigslot.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;

// A receiver that writes its name into a shared log on every call, and can
// be told to do something nasty from inside its slot.
struct Receiver : sigslot::has_slots {
    // The log is held by pointer and not owned. It must outlive the receiver, and a copied
    // receiver writes into the same log.
    Receiver(std::string n, Log& l) : name(std::move(n)), log(&l) {}

    void onEvent() { handle(); }
    void onValue(int v) { log->push_back(name + ":" + std::to_string(v)); }

    void handle()
    {
        // Logged before the action runs, so the call is on record whatever the action then
        // disconnects or destroys.
        log->push_back(name);
        if (action)
            action();
    }

    std::string name;
    Log* log;
    std::function<void()> action;
};

TEST(Sigslot, EmitCallsReceiversInConnectionOrder)
{
    Log log;
    Receiver a("A", log), b("B", log), c("C", log);
    sigslot::signal0 signal;
    signal.connect(&a, &Receiver::onEvent);
    signal.connect(&b, &Receiver::onEvent);
    signal.connect(&c, &Receiver::onEvent);
    signal.emit();
    EXPECT_EQ(log, (Log{"A", "B", "C"}));
}

TEST(Sigslot, ArgumentsReachTheSlot)
{
    // Takes three arguments of mixed types, with a negative number among them, so a swapped or
    // converted argument changes the text.
    struct Votes : sigslot::has_slots {
        void onVote(int a, unsigned b, int c) { seen = std::to_string(a) + "/" + std::to_string(b) + "/" + std::to_string(c); }
        void onText(const wchar_t* text) { words = text; }
        std::string seen;
        std::wstring words;
    } votes;
    sigslot::signal3<int, unsigned, int> vote;
    sigslot::signal1<const wchar_t*> text;
    vote.connect(&votes, &Votes::onVote);
    text.connect(&votes, &Votes::onText);
    vote.emit(-1, 7u, 42);
    text.emit(L"\u4e2d");
    EXPECT_EQ(votes.seen, "-1/7/42");
    EXPECT_EQ(votes.words, L"\u4e2d");
}

// One disconnect removes one connection, not all that the receiver has: two calls before it, one
// after.
TEST(Sigslot, TwiceConnectedReceiverIsCalledTwiceAndStaysTrackedAfterOneDisconnect)
{
    Log log;
    sigslot::signal1<int> signal;
    auto a = std::make_unique<Receiver>("A", log);
    signal.connect(a.get(), &Receiver::onValue);
    signal.connect(a.get(), &Receiver::onValue);
    signal.emit(1);
    EXPECT_EQ(log, (Log{"A:1", "A:1"}));

    log.clear();
    signal.disconnect(a.get());
    signal.emit(2);
    EXPECT_EQ(log, (Log{"A:2"}));

    // The remaining connection is still known to the receiver, so its death
    // removes it: a later emit must not reach the destroyed object.
    a.reset();
    log.clear();
    signal.emit(3);
    EXPECT_TRUE(log.empty());
}

TEST(Sigslot, DestroyedReceiverIsNotCalledAndOthersStillAre)
{
    Log log;
    Receiver a("A", log), c("C", log);
    sigslot::signal0 signal;
    signal.connect(&a, &Receiver::onEvent);
    {
        Receiver b("B", log);
        signal.connect(&b, &Receiver::onEvent);
    }
    signal.connect(&c, &Receiver::onEvent);
    signal.emit();
    EXPECT_EQ(log, (Log{"A", "C"}));
}

TEST(Sigslot, DestroyedSignalIsForgottenByItsReceivers)
{
    Log log;
    auto a = std::make_unique<Receiver>("A", log);
    // The receiver ends up with one dead signal and one live one, so forgetting the first must not
    // lose track of the second.
    auto other = std::make_unique<sigslot::signal0>();
    other->connect(a.get(), &Receiver::onEvent);
    {
        sigslot::signal0 signal;
        signal.connect(a.get(), &Receiver::onEvent);
        signal.connect(a.get(), &Receiver::onEvent);
    }
    // Destroying the receiver now must not touch the dead signal (the
    // sanitizer sees it if it does), and must still cut the live one.
    a.reset();
    other->emit();
    EXPECT_TRUE(log.empty());
}

TEST(Sigslot, SlotsThatChangeTheListDuringAnEmit)
{
    struct Row {
        const char* what;
        // Given receivers A, B, C connected in that order and the signal,
        // arranges what A's slot does.
        std::function<void(Receiver& a, Receiver& b, std::unique_ptr<Receiver>& c, sigslot::signal0& s)> arrange;
        Log first;  // the log of the first emit
        Log second; // the log of a second emit
    } rows[] = {
        {"A disconnects itself: the walk goes on",
         [](Receiver& a, Receiver&, std::unique_ptr<Receiver>&, sigslot::signal0& s) {
             a.action = [&a, &s] { s.disconnect(&a); };
         },
         {"A", "B", "C"},
         {"B", "C"}},
        {"A disconnects B, the next one: B is skipped",
         [](Receiver& a, Receiver& b, std::unique_ptr<Receiver>&, sigslot::signal0& s) {
             // B is the connection the walk would take next, so the emit must not hold on to a
             // next position that the slot can remove.
             a.action = [&b, &s] { s.disconnect(&b); };
         },
         {"A", "C"},
         {"A", "C"}},
        {"A destroys C: C is skipped",
         [](Receiver& a, Receiver&, std::unique_ptr<Receiver>& c, sigslot::signal0&) {
             a.action = [&c] { c.reset(); };
         },
         {"A", "B"},
         {"A", "B"}},
        {"A disconnects everyone",
         [](Receiver& a, Receiver&, std::unique_ptr<Receiver>&, sigslot::signal0& s) {
             // The list is emptied under the running emit, which has to stop after A.
             a.action = [&s] { s.disconnect_all(); };
         },
         {"A"},
         {}},
        {"A connects B again: called from the next emit on",
         [](Receiver& a, Receiver& b, std::unique_ptr<Receiver>&, sigslot::signal0& s) {
             a.action = [&a, &b, &s] {
                 s.connect(&b, &Receiver::onEvent);
                 a.action = nullptr;
             };
         },
         {"A", "B", "C"},
         {"A", "B", "C", "B"}},
        {"A emits again while the first emit runs",
         [](Receiver& a, Receiver&, std::unique_ptr<Receiver>&, sigslot::signal0& s) {
             a.action = [&a, &s] {
                 a.action = nullptr;
                 s.emit();
             };
         },
         {"A", "A", "B", "C", "B", "C"},
         {"A", "B", "C"}},
    };
    for (auto& row : rows) {
        Log log;
        Receiver a("A", log), b("B", log);
        auto c = std::make_unique<Receiver>("C", log);
        sigslot::signal0 signal;
        signal.connect(&a, &Receiver::onEvent);
        signal.connect(&b, &Receiver::onEvent);
        signal.connect(c.get(), &Receiver::onEvent);
        row.arrange(a, b, c, signal);
        signal.emit();
        EXPECT_EQ(log, row.first) << row.what;
        log.clear();
        // Actions that are still set run a second time here. In the second row A disconnects B
        // again although B has no connection left, and in the third it resets a pointer that is
        // already null; both must change nothing.
        signal.emit();
        EXPECT_EQ(log, row.second) << row.what;
    }
}

TEST(Sigslot, SlotMayDestroyTheSignalItIsCalledFrom)
{
    Log log;
    Receiver a("A", log), b("B", log);
    auto signal = std::make_unique<sigslot::signal0>();
    signal->connect(&a, &Receiver::onEvent);
    signal->connect(&b, &Receiver::onEvent);
    // The signal dies while its own emit is running, so emit has to return without touching the
    // object again, and B is not called.
    a.action = [&signal] { signal.reset(); };
    signal->emit();
    EXPECT_EQ(log, (Log{"A"}));
}

TEST(Sigslot, CopiedSignalHasItsOwnConnections)
{
    Log log;
    Receiver a("A", log);
    auto original = std::make_unique<sigslot::signal1<int>>();
    original->connect(&a, &Receiver::onValue);
    // Copying makes new connections that the receiver knows about, so the copy keeps working after
    // the original is gone.
    sigslot::signal1<int> copy(*original);
    copy.emit(1);
    original.reset(); // the receiver still knows the copy
    copy.emit(2);
    EXPECT_EQ(log, (Log{"A:1", "A:2"}));

    sigslot::signal1<int> assigned;
    assigned = copy;
    {
        // B joins copy only after the assignment and dies at the end of the block. The log below
        // therefore holds one call from each signal, both to A: 3 from assigned and 4 from copy.
        Receiver b("B", log);
        copy.connect(&b, &Receiver::onValue);
    }
    log.clear();
    assigned.emit(3);
    copy.emit(4);
    EXPECT_EQ(log, (Log{"A:3", "A:4"}));
}

TEST(Sigslot, CopiedReceiverIsConnectedWhereTheOriginalIs)
{
    Log log;
    sigslot::signal0 signal;
    auto a = std::make_unique<Receiver>("A", log);
    signal.connect(a.get(), &Receiver::onEvent);
    // Copying the receiver is enough to connect the copy; there is no second connect. The copy
    // starts with the name "A" and is renamed so that the log can tell the two apart.
    auto copy = std::make_unique<Receiver>(*a);
    copy->name = "copy";
    signal.emit();
    EXPECT_EQ(log, (Log{"A", "copy"}));
    a.reset();
    copy.reset();
    log.clear();
    signal.emit();
    EXPECT_TRUE(log.empty());
}

// ---- Named signals ------------------------------------------------------------

struct Reactor : sigslot::has_slots {
    void onSignal(std::uintptr_t w, std::intptr_t l)
    {
        wParam = w;
        lParam = l;
        ++calls;
    }
    // Starts at 1 because the test emits 0 here, which would not show against a zero.
    std::uintptr_t wParam = 1;
    std::intptr_t lParam = 0;
    int calls = 0;
};

TEST(NamedSignals, AddFindAndEmit)
{
    sigslot::NamedSignalMap& map = sigslot::GetNamedSignalMap();
    // There is one map for the whole process, so names added here stay in it after the test.
    EXPECT_EQ(&map, &sigslot::GetNamedSignalMap());
    for (const wchar_t* name : {L"SIGNAL_ADD_USER_RET", L"SIGNAL_SHOW_POPWND", L"SIGNAL_SHOW_HEADUI"})
        sigslot::AddNamedSignal(map, name);

    Reactor reactor;
    bool found = false;
    sigslot::NamedSignal* signal = sigslot::FindNamedSignal(map, L"SIGNAL_SHOW_POPWND", found);
    ASSERT_TRUE(found);
    ASSERT_NE(signal, nullptr);
    signal->connect(&reactor, &Reactor::onSignal);

    // Adding returns 1 for a name that is already there and 0 for a new one, and keeps the
    // existing signal with its connections.
    EXPECT_EQ(sigslot::AddNamedSignal(map, L"SIGNAL_SHOW_POPWND"), 1);
    bool again = false;
    EXPECT_EQ(sigslot::FindNamedSignal(map, L"SIGNAL_SHOW_POPWND", again), signal) << "the first signal stays";

    // A record's address travels whole in the second argument.
    struct Record {
        int value = 5;
    } record;
    signal->emit(0, reinterpret_cast<std::intptr_t>(&record));
    EXPECT_EQ(reactor.calls, 1);
    EXPECT_EQ(reactor.wParam, 0u);
    EXPECT_EQ(reinterpret_cast<Record*>(reactor.lParam)->value, 5);

    // Names must match exactly: another case or a trailing space is a different name.
    struct Row {
        const wchar_t* name;
        bool found;
    } rows[] = {
        {L"SIGNAL_SHOW_HEADUI", true},
        {L"signal_show_headui", false},
        {L"SIGNAL_SHOW_HEADUI ", false},
        {L"NEVER_ADDED", false},
    };
    for (const auto& row : rows) {
        // Starts as the opposite of the expected answer, so a lookup that never sets the flag
        // fails the test.
        bool f = !row.found;
        sigslot::NamedSignal* s = sigslot::FindNamedSignal(map, row.name, f);
        EXPECT_EQ(f, row.found);
        EXPECT_EQ(s != nullptr, row.found);
    }
    // The signal stays in the shared map, while reactor ends with this function.
    signal->disconnect(&reactor);
}

// U+1F600 is the pair D83D DE00 in UTF-16, and D83D is below FF00, so it sorts before U+FF00.
// Where wchar_t has 32 bits, plain string comparison would see 1F600 and put it last, so the map
// needs an ordering of its own.
TEST(NamedSignals, NamesAreOrderedByUtf16CodeUnits)
{
    // A local map, since names left in the shared one by other tests would show up in the list
    // below.
    sigslot::NamedSignalMap map;
    EXPECT_EQ(sigslot::AddNamedSignal(map, L"\uff00"), 0);
    EXPECT_EQ(sigslot::AddNamedSignal(map, L"\U0001F600"), 0);
    EXPECT_EQ(sigslot::AddNamedSignal(map, L"A"), 0);
    std::vector<std::wstring> names;
    for (const auto& [name, signal] : map)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"A", L"\U0001F600", L"\uff00"}));
}

} // namespace

TEST(Sigslot, ConnectedTellsWhetherAnyoneListens)
{
    Log log;
    sigslot::signal0 signal;
    EXPECT_FALSE(signal.connected());
    {
        Receiver a("A", log);
        signal.connect(&a, &Receiver::onEvent);
        EXPECT_TRUE(signal.connected());
        signal.disconnect(&a);
        EXPECT_FALSE(signal.connected());
        // Connected once more so that the end of the block, and not a disconnect, is what cuts the
        // connection.
        signal.connect(&a, &Receiver::onEvent);
    }
    EXPECT_FALSE(signal.connected()) << "a destroyed receiver no longer listens";
}
