// Application events: the network side of the client reports what happened
// (login steps, lost connection) as an event group, a sub id and a value;
// each group has at most one handler, which the main window registers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

constexpr int EVENT_LOGIN = 1001;
constexpr int EVENT_LOGOUT = 1002;
constexpr int EVENT_QUIT = 1003;

// Sub ids of the events (group in brackets).
enum AppEventSubId : uint32_t {
    EVENT_SUB_AUTH_OK = 2001,            // login: auth accepted
    EVENT_SUB_AUTH_FAILED = 2002,        // login: auth refused (server code or -1)
    EVENT_SUB_CONFIG_OK = 2003,          // login: server configuration received
    EVENT_SUB_CONFIG_FAILED = 2004,
    EVENT_SUB_ROSTER_OK = 2005,          // login: roster received and saved
    EVENT_SUB_ROSTER_FAILED = 2006,
    EVENT_SUB_STRUCTURE_OK = 2007,       // login: organisation structure received
    EVENT_SUB_STRUCTURE_FAILED = 2008,
    EVENT_SUB_PRESENCE_ERROR = 2009,     // logout: the server ended this sign-in
    EVENT_SUB_HISTORY_CLOSED = 2010,     // logout: session ended, history store closed
    EVENT_SUB_VCARD_OK = 2011,           // login: own business card; sign-in complete
    EVENT_SUB_VCARD_FAILED = 2012,
    // login: history.db was damaged ("not a database", "malformed") and has
    // been moved aside; raised once for each damaged store, from the thread
    // that met the damage. Value 0: a fresh store is in use and messages are
    // kept again; -1: no fresh store could be made and history is not kept.
    EVENT_SUB_HISTORY_DAMAGED = 2013,
    EVENT_SUB_CONNECTION_LOST = 2099,    // logout: the value is the socket error code
};

// (sub id, value) → result. Must be safe to call from any thread.
using AppEventHandler = std::function<int(uint32_t subId, int32_t value)>;

// The registry. Fire is called from the session's parse and output threads
// and from the UI thread; Register and Remove from the UI thread. Thread-safe:
// a handler is called on a copy, outside the registry's lock.
class CAppEvent {
public:
    virtual ~CAppEvent() = default;

    // 0 registered (an empty handler registers nothing and also gives 0);
    // 1 when the id already has a handler, which stays.
    int Register(int eventId, AppEventHandler handler);
    // The handler's result; 1 when the id has no handler; 0 when its handler is empty.
    int Fire(int eventId, uint32_t subId, int32_t value);
    // 0 removed, 1 not found.
    int Remove(int eventId);

private:
    std::mutex m_mutex;
    std::map<int, AppEventHandler> m_handlers;
};
