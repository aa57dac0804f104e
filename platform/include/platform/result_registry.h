// The result registry: reply handlers kept by request id, one table for each
// kind of stanza that answers a request (iq, ciq, presence, message,
// cmessage). The session's reader looks a handler up when the reply arrives;
// the code that sent the request registered it first.
//
// Thread-safe. Handlers are handed out as copies, so the caller runs them
// without any lock of the registry held (a handler may register the next
// request of a chain).
//
// Ownership: whoever registers may pass a ResultOwner. When the owner goes
// away (or calls dropAll) its handlers are removed, and a copy already handed
// out no longer calls through: a late reply never reaches a destroyed object.
// A call already under way when the owner goes away is waited for, so a
// handler must not wait for its owner's thread (post to a window instead of
// sending to it).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class CXmlDocument;

namespace platform {

using ResultHandler = std::function<bool(CXmlDocument&)>;

enum class ResultKind { IQ, CIQ, Presence, Message, CMessage };

// Thread-safe; destroy it on the thread that owns the handlers' objects.
class ResultOwner {
public:
    ResultOwner();
    ~ResultOwner();
    ResultOwner(const ResultOwner&) = delete;
    ResultOwner& operator=(const ResultOwner&) = delete;

    // Removes every handler registered with this owner and disables copies
    // already handed out; waits for a call of one of them under way on
    // another thread. Registering again afterwards works as before.
    void dropAll();

    struct State;

private:
    friend int RegResult(ResultKind, int, ResultHandler, ResultOwner*);
    std::shared_ptr<State> m_state;
};

// Registers `handler` under `id`, replacing what was there. 0 registered,
// 1 refused (empty handler).
int RegResult(ResultKind kind, int id, ResultHandler handler, ResultOwner* owner = nullptr);
// A copy of the handler under `id`; empty when there is none. It stays registered.
ResultHandler GetResultFunc(ResultKind kind, int id);
// Looks up and unregisters in one step: the handler, or empty when none.
// A reply thus reaches its handler once even when two arrive together.
ResultHandler TakeResultFunc(ResultKind kind, int id);
// The handler under `id`, taken as TakeResultFunc does, or when there is
// none a copy of the one under `fallbackId`, which stays registered: the
// two look-ups of a stanza that may answer a request, in one step.
ResultHandler TakeResultFuncOr(ResultKind kind, int id, int fallbackId);
// 0 removed, 1 when nothing was registered under `id`.
int UnRegResult(ResultKind kind, int id);
// Removes every handler of every kind.
void UnRegAllResult();

// The same per kind, under the names the client uses.
int Reg_IQ_Result(int id, ResultHandler handler, ResultOwner* owner = nullptr);
int Reg_CIQ_Result(int id, ResultHandler handler, ResultOwner* owner = nullptr);
int Reg_Presence_Result(int id, ResultHandler handler, ResultOwner* owner = nullptr);
int Reg_Message_Result(int id, ResultHandler handler, ResultOwner* owner = nullptr);
int Reg_CMessage_Result(int id, ResultHandler handler, ResultOwner* owner = nullptr);

ResultHandler Get_IQ_Func(int id);
ResultHandler Get_CIQ_Func(int id);
ResultHandler Get_Presence_Func(int id);
ResultHandler Get_Message_Func(int id);
ResultHandler Get_CMessage_Func(int id);

ResultHandler Take_IQ_Func(int id);
ResultHandler Take_CIQ_Func(int id);
ResultHandler Take_Presence_Func(int id);
ResultHandler Take_Message_Func(int id);
ResultHandler Take_CMessage_Func(int id);

int UnReg_IQ_Result(int id);
int UnReg_CIQ_Result(int id);
int UnReg_Presence_Result(int id);
int UnReg_Message_Result(int id);
int UnReg_CMessage_Result(int id);

} // namespace platform
