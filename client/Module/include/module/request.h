// Sending stanzas and taking request ids. Every stanza the client sends goes
// out through SendPacket; a request that expects a reply takes a fresh id
// from the one process-wide counter and registers its reply handler under
// that id before it is sent. Also the small helpers that live beside them.
// Thread-safe unless noted.
#pragma once

#include "platform/result_registry.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class ITask;
}

// Fixed request ids.
constexpr int ID_USER_PRESENCE = -1;     // presence: the logged-in user's presence handler
constexpr int ID_DEFAULT_MESSAGE = -3;   // message: the default message handler
constexpr int ID_GROUP_MESSAGE = -4;     // cmessage: group messages and group presence
constexpr int ID_ROSTER = 2;             // iq: the roster reply
constexpr int ID_STRUCTURE = 3;          // iq: the organisation-structure reply

// The next request id (101 for the first request of a run); one indivisible
// step, so two threads never get the same id.
int NextPacketId();
// The counter as it stands (for tests).
int CurrentPacketId();

// Sends one stanza: UTF-8, framed, queued on the session's output task.
// The number of UTF-8 bytes queued; -1 when there is no session, the session
// refused the packet, or the text cannot be converted (it holds a value that
// is no character, such as a lone surrogate).
int SendPacket(const wchar_t* text, size_t length);
int SendPacket(std::wstring_view text);

// Thin wrappers over the result registry; each Reg returns 0 when registered.
// An owner (optional) drops its handlers when it goes away.
using ResultHandler = platform::ResultHandler;
int RegIQResult(int id, ResultHandler handler, platform::ResultOwner* owner = nullptr);
ResultHandler GetIQFunc(int id);
int RegCIQResult(int id, ResultHandler handler, platform::ResultOwner* owner = nullptr);
ResultHandler GetCIQFunc(int id);
int RegPresenceResult(int id, ResultHandler handler, platform::ResultOwner* owner = nullptr);
ResultHandler GetPresenceFunc(int id);
int RegMessageResult(int id, ResultHandler handler, platform::ResultOwner* owner = nullptr);
ResultHandler GetMessageFunc(int id);
// Always under ID_GROUP_MESSAGE.
int RegCMessageResult(ResultHandler handler, platform::ResultOwner* owner = nullptr);
ResultHandler GetCMessageFunc();

// "3.0.2.7265"; always 0.
int GetClientVersion(std::wstring& out);
// Writes the failed-pointer log line; always 1.
int LogNullPointer();
// Fires an application event on the host's registry; 1 when there is none.
int PostLoginEvent(int eventId, uint32_t subId, int32_t value);
// Attaches a task to the session's output task manager (the one that runs
// the send tasks). 0 attached; 1 when the task is null, there is no session
// or the attach fails.
int AttachTaskToManager(platform::ITask* task);

// "%d-%d-%d %d:%d:%d" (missing fields count as 0) as local time to seconds
// since 1970; nothing when the fields are out of range or the date cannot be
// converted.
std::optional<int64_t> ParseDateTime(std::wstring_view text);

// True when a running process has `path` (a path with its folder) as its
// executable.
bool IsProcessRunning(const std::wstring& path);
// Ends every process whose executable is `path`, in list order. 0 when at
// least one was ended and every end succeeded; 1 when none was found, an
// end failed (the rest are left), or the process list cannot be read.
int TerminateProcessesByPath(const std::wstring& path);
// Starts a program with an argument vector (never through a shell), not
// waited for, without our output and error streams. False when it could
// not start.
bool StartProgram(const std::wstring& program, const std::vector<std::wstring>& args = {});
