#include "platform/result_registry.h"

#include <array>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {

// Shared between an owner and the handlers registered with it. The mutex is
// held for each call of such a handler and by dropAll, which is how dropAll
// waits for a call under way; it is recursive so that a handler may drop its
// own owner.
struct ResultOwner::State {
    std::recursive_mutex callMutex;
    uint64_t generation = 0;   // raised by dropAll; older copies stop calling through
};

namespace {

struct Entry {
    ResultHandler handler;
    const ResultOwner::State* owner = nullptr;
};

struct ResultTables {
    std::mutex mutex;
    std::array<std::unordered_map<int, Entry>, 5> tables;

    std::unordered_map<int, Entry>& table(ResultKind kind) { return tables[static_cast<size_t>(kind)]; }
};

ResultTables& resultTables()
{
    static ResultTables r;
    return r;
}

} // namespace

ResultOwner::ResultOwner() : m_state(std::make_shared<State>()) {}

ResultOwner::~ResultOwner() { dropAll(); }

void ResultOwner::dropAll()
{
    std::vector<Entry> gone;
    {
        std::lock_guard call(m_state->callMutex);   // waits for a call under way
        ++m_state->generation;
        ResultTables& r = resultTables();
        std::lock_guard lock(r.mutex);
        for (auto& table : r.tables) {
            for (auto it = table.begin(); it != table.end();) {
                if (it->second.owner == m_state.get()) {
                    gone.push_back(std::move(it->second));
                    it = table.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    // `gone` is destroyed here, outside every lock: what the handlers
    // captured may do anything in its destructor.
}

int RegResult(ResultKind kind, int id, ResultHandler handler, ResultOwner* owner)
{
    if (!handler)
        return 1;
    ResultTables& r = resultTables();
    Entry entry;
    if (!owner) {
        entry.handler = std::move(handler);
        Entry old;
        std::lock_guard lock(r.mutex);
        old = std::exchange(r.table(kind)[id], std::move(entry));
        return 0;
    }
    const std::shared_ptr<ResultOwner::State>& state = owner->m_state;
    // Held while inserting so that a dropAll on another thread either sees
    // this entry or comes before it.
    std::lock_guard call(state->callMutex);
    entry.owner = state.get();
    entry.handler = [state, generation = state->generation, inner = std::move(handler)](CXmlDocument& doc) {
        std::lock_guard call(state->callMutex);
        return state->generation == generation && inner(doc);
    };
    Entry old;
    std::lock_guard lock(r.mutex);
    old = std::exchange(r.table(kind)[id], std::move(entry));
    return 0;
}

ResultHandler GetResultFunc(ResultKind kind, int id)
{
    ResultTables& r = resultTables();
    std::lock_guard lock(r.mutex);
    auto& table = r.table(kind);
    auto it = table.find(id);
    return it == table.end() ? ResultHandler() : it->second.handler;
}

ResultHandler TakeResultFuncOr(ResultKind kind, int id, int fallbackId)
{
    ResultHandler handler;
    ResultTables& r = resultTables();
    std::lock_guard lock(r.mutex);
    auto& table = r.table(kind);
    auto it = table.find(id);
    if (it != table.end()) {
        handler = std::move(it->second.handler);
        table.erase(it);
    } else if (auto fallback = table.find(fallbackId); fallback != table.end()) {
        handler = fallback->second.handler;
    }
    return handler;
}

ResultHandler TakeResultFunc(ResultKind kind, int id) { return TakeResultFuncOr(kind, id, id); }

int UnRegResult(ResultKind kind, int id)
{
    // The handler is destroyed after the lock is left: what it captured may
    // have destructors that register or unregister in turn.
    ResultHandler gone = TakeResultFunc(kind, id);
    return gone ? 0 : 1;
}

void UnRegAllResult()
{
    std::array<std::unordered_map<int, Entry>, 5> gone;
    ResultTables& r = resultTables();
    {
        std::lock_guard lock(r.mutex);
        gone.swap(r.tables);
    }
}

int Reg_IQ_Result(int id, ResultHandler h, ResultOwner* o) { return RegResult(ResultKind::IQ, id, std::move(h), o); }
int Reg_CIQ_Result(int id, ResultHandler h, ResultOwner* o) { return RegResult(ResultKind::CIQ, id, std::move(h), o); }
int Reg_Presence_Result(int id, ResultHandler h, ResultOwner* o) { return RegResult(ResultKind::Presence, id, std::move(h), o); }
int Reg_Message_Result(int id, ResultHandler h, ResultOwner* o) { return RegResult(ResultKind::Message, id, std::move(h), o); }
int Reg_CMessage_Result(int id, ResultHandler h, ResultOwner* o) { return RegResult(ResultKind::CMessage, id, std::move(h), o); }

ResultHandler Get_IQ_Func(int id) { return GetResultFunc(ResultKind::IQ, id); }
ResultHandler Get_CIQ_Func(int id) { return GetResultFunc(ResultKind::CIQ, id); }
ResultHandler Get_Presence_Func(int id) { return GetResultFunc(ResultKind::Presence, id); }
ResultHandler Get_Message_Func(int id) { return GetResultFunc(ResultKind::Message, id); }
ResultHandler Get_CMessage_Func(int id) { return GetResultFunc(ResultKind::CMessage, id); }

ResultHandler Take_IQ_Func(int id) { return TakeResultFunc(ResultKind::IQ, id); }
ResultHandler Take_CIQ_Func(int id) { return TakeResultFunc(ResultKind::CIQ, id); }
ResultHandler Take_Presence_Func(int id) { return TakeResultFunc(ResultKind::Presence, id); }
ResultHandler Take_Message_Func(int id) { return TakeResultFunc(ResultKind::Message, id); }
ResultHandler Take_CMessage_Func(int id) { return TakeResultFunc(ResultKind::CMessage, id); }

int UnReg_IQ_Result(int id) { return UnRegResult(ResultKind::IQ, id); }
int UnReg_CIQ_Result(int id) { return UnRegResult(ResultKind::CIQ, id); }
int UnReg_Presence_Result(int id) { return UnRegResult(ResultKind::Presence, id); }
int UnReg_Message_Result(int id) { return UnRegResult(ResultKind::Message, id); }
int UnReg_CMessage_Result(int id) { return UnRegResult(ResultKind::CMessage, id); }

} // namespace platform
