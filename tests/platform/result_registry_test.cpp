/*
 * Exercises the tables that map a request id to the handler for its reply, one table for each kind
 * of stanza. A handler goes in through a Reg function, is copied out by Get or removed by Take,
 * and is then called by the test itself, outside the registry. The tables outlive a single test,
 * so the fixture empties them afterwards and ids can be reused. Later tests tie handlers to a
 * ResultOwner, whose end or dropAll removes them; its end also disables copies already handed out,
 * and dropAll waits for a call in progress.
 */
#include "platform/result_registry.h"
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

// The registry only passes documents through; this program's stand-in.
class CXmlDocument {
public:
    int serial = 0;
};

using namespace platform;
using namespace std::chrono_literals;

namespace {

class Registry : public ::testing::Test {
protected:
    // Some handlers capture locals of the test body by reference, so none may stay registered once
    // that body has ended.
    void TearDown() override { UnRegAllResult(); }
};

} // namespace

TEST_F(Registry, KindsAreSeparateTablesAndLookupLeavesTheHandler)
{
    // One kind's four functions, so that the same steps run against every table. A call through
    // these pointers has to pass the owner explicitly, as null when nobody owns the handler.
    struct Row {
        const char* what;
        int (*reg)(int, ResultHandler, ResultOwner*);
        ResultHandler (*get)(int);
        ResultHandler (*take)(int);
        int (*unreg)(int);
    };
    const Row rows[] = {
        {"iq", Reg_IQ_Result, Get_IQ_Func, Take_IQ_Func, UnReg_IQ_Result},
        {"ciq", Reg_CIQ_Result, Get_CIQ_Func, Take_CIQ_Func, UnReg_CIQ_Result},
        {"presence", Reg_Presence_Result, Get_Presence_Func, Take_Presence_Func, UnReg_Presence_Result},
        {"message", Reg_Message_Result, Get_Message_Func, Take_Message_Func, UnReg_Message_Result},
        {"cmessage", Reg_CMessage_Result, Get_CMessage_Func, Take_CMessage_Func, UnReg_CMessage_Result},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        int called = 0;
        EXPECT_EQ(row.reg(101, [&](CXmlDocument&) { return ++called > 0; }, nullptr), 0) << row.what;
        EXPECT_EQ(row.reg(102, ResultHandler(), nullptr), 1) << row.what << ": empty handler refused";
        // Only this kind has the id.
        for (size_t j = 0; j < std::size(rows); ++j)
            EXPECT_EQ(static_cast<bool>(rows[j].get(101)), i == j) << row.what << " seen as " << rows[j].what;

        CXmlDocument doc;
        ResultHandler h = row.get(101);
        ASSERT_TRUE(h);
        EXPECT_TRUE(h(doc));
        EXPECT_TRUE(row.get(101)) << row.what << ": Get keeps it";
        ResultHandler taken = row.take(101);
        ASSERT_TRUE(taken);
        taken(doc);
        // One call came through the copy from Get and one through the handler from Take; both
        // reach the same counter, 1 + 1 = 2.
        EXPECT_EQ(called, 2);
        EXPECT_FALSE(row.take(101)) << row.what << ": a second reply finds nothing";
        // Take has already removed the entry, so unregistering reports 1, nothing found. The same
        // call on a registered id returns 0, as the negative id below shows.
        EXPECT_EQ(row.unreg(101), 1);
        EXPECT_EQ(row.reg(-3, [](CXmlDocument&) { return true; }, nullptr), 0);
        EXPECT_EQ(row.unreg(-3), 0);
    }
}

TEST_F(Registry, RegisteringAgainReplacesAndUnRegAllClearsEverything)
{
    Reg_Message_Result(-3, [](CXmlDocument&) { return false; });
    Reg_Message_Result(-3, [](CXmlDocument&) { return true; });
    CXmlDocument doc;
    // The two handlers differ only in their result, so true tells that the second one is stored.
    EXPECT_TRUE(Get_Message_Func(-3)(doc));
    Reg_CMessage_Result(-4, [](CXmlDocument&) { return true; });
    Reg_IQ_Result(2, [](CXmlDocument&) { return true; });
    UnRegAllResult();
    EXPECT_FALSE(Get_Message_Func(-3));
    EXPECT_FALSE(Get_CMessage_Func(-4));
    EXPECT_FALSE(Get_IQ_Func(2));
}

TEST_F(Registry, EachReplyReachesItsHandlerExactlyOnceAcrossThreads)
{
    constexpr int kIds = 2000;
    // Sized once, because atomics can be neither copied nor moved if the vector had to grow.
    std::vector<std::atomic<int>> calls(kIds);
    std::thread registrar([&] {
        for (int id = 0; id < kIds; ++id)
            Reg_IQ_Result(id, [&calls, id](CXmlDocument&) {
                // The id is captured by value since the loop variable moves on, while the counters
                // are shared by reference and must outlive every handler.
                ++calls[id];
                return true;
            });
    });
    // Three readers race for every id, as duplicate replies would.
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            CXmlDocument doc;
            // A reader may come to an id before it is registered, so it goes over the whole range
            // repeatedly.
            for (int pass = 0; pass < 200; ++pass)
                for (int id = 0; id < kIds; ++id)
                    if (ResultHandler h = Take_IQ_Func(id))
                        h(doc);   // no registry lock held here
        });
    registrar.join();
    for (auto& r : readers)
        r.join();
    // The readers may have used up their passes before the last ids were registered. With all
    // threads joined, this collects what is left; an id already taken gives an empty handler and
    // is not counted again.
    CXmlDocument doc;
    for (int id = 0; id < kIds; ++id)
        if (ResultHandler h = Take_IQ_Func(id))
            h(doc);
    for (int id = 0; id < kIds; ++id)
        ASSERT_EQ(calls[id], 1) << id;
}

// A stanza that may answer a request takes the reply's handler when there is
// one and otherwise goes to the fixed handler of its kind, which stays.
TEST_F(Registry, TakeOrFallbackTakesTheReplyElseCopiesTheFixedHandler)
{
    CXmlDocument doc;
    // The fixed handler adds 1 and the reply's adds 10, so serial tells which one ran: 10 after
    // the first call, 11 after the second.
    Reg_Message_Result(-1, [](CXmlDocument& d) { return ++d.serial > 0; });
    Reg_Message_Result(5, [](CXmlDocument& d) { return (d.serial += 10) > 0; });
    Reg_IQ_Result(6, [](CXmlDocument&) { return true; });

    ResultHandler reply = TakeResultFuncOr(ResultKind::Message, 5, -1);
    ASSERT_TRUE(reply);
    reply(doc);
    EXPECT_EQ(doc.serial, 10);
    EXPECT_FALSE(Get_Message_Func(5)) << "the reply's handler is taken";

    ResultHandler fixed = TakeResultFuncOr(ResultKind::Message, 5, -1);
    ASSERT_TRUE(fixed);
    fixed(doc);
    EXPECT_EQ(doc.serial, 11);
    EXPECT_TRUE(Get_Message_Func(-1)) << "the fixed handler stays";

    EXPECT_FALSE(TakeResultFuncOr(ResultKind::Message, 6, -2)) << "other kinds are not searched";
    EXPECT_TRUE(Get_IQ_Func(6));
}

TEST_F(Registry, HandlerMayRegisterTheNextRequestOfAChain)
{
    CXmlDocument doc;
    // The outer handler returns true only if the nested registration gave 0, so its result also
    // reports that the second request was stored.
    Reg_IQ_Result(1, [](CXmlDocument&) { return Reg_IQ_Result(2, [](CXmlDocument&) { return true; }) == 0; });
    ResultHandler first = Take_IQ_Func(1);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first(doc));
    EXPECT_TRUE(Get_IQ_Func(2));
}

TEST_F(Registry, OwnerGoingAwayDropsItsHandlersAndDisablesCopies)
{
    int ownerCalls = 0;
    // Declared outside the block so that it outlives the owner.
    ResultHandler copyHandedOut;
    {
        ResultOwner owner;
        Reg_IQ_Result(10, [&](CXmlDocument&) { return ++ownerCalls > 0; }, &owner);
        Reg_Presence_Result(-1, [&](CXmlDocument&) { return ++ownerCalls > 0; }, &owner);
        Reg_IQ_Result(11, [](CXmlDocument&) { return true; });   // nobody's
        copyHandedOut = Get_Presence_Func(-1);
    }
    EXPECT_FALSE(Get_IQ_Func(10));
    EXPECT_FALSE(Get_Presence_Func(-1));
    EXPECT_TRUE(Get_IQ_Func(11));
    CXmlDocument doc;
    ASSERT_TRUE(copyHandedOut);
    // The copy is still a non-empty function, but calling it returns false without entering the
    // body, which is why the counter stays at 0.
    EXPECT_FALSE(copyHandedOut(doc));   // a late reply: not delivered
    EXPECT_EQ(ownerCalls, 0);

    ResultOwner owner;
    Reg_IQ_Result(12, [&](CXmlDocument&) { return ++ownerCalls > 0; }, &owner);
    // Unlike the owner's destruction, dropAll leaves the owner usable: id 12 goes, and id 13
    // registered afterwards is delivered.
    owner.dropAll();
    Reg_IQ_Result(13, [&](CXmlDocument&) { return ++ownerCalls > 0; }, &owner);
    EXPECT_FALSE(Get_IQ_Func(12));
    EXPECT_TRUE(Take_IQ_Func(13)(doc));   // the owner registers again after dropAll
    EXPECT_EQ(ownerCalls, 1);
}

TEST_F(Registry, DroppingWaitsForACallUnderWay)
{
    ResultOwner owner;
    Event inside(true), release(true);
    std::atomic<bool> finished{false};
    Reg_IQ_Result(20, [&](CXmlDocument&) {
        inside.set();
        release.wait(30s);
        finished = true;
        return true;
    }, &owner);
    std::thread reader([&] {
        CXmlDocument doc;
        Take_IQ_Func(20)(doc);
    });
    // The handler must be running before the drop starts; otherwise dropAll could remove it first
    // and the reader would have nothing to call.
    ASSERT_TRUE(inside.wait(30s));
    std::thread dropper([&] {
        owner.dropAll();
        EXPECT_TRUE(finished);   // the handler's objects may go only now
    });
    // Whether dropAll is already waiting or has yet to start, it may return only after the handler
    // has set finished.
    release.set();
    dropper.join();
    reader.join();
}
