#include "module/request.h"

#include "event/app_event.h"
#include "event/client_log.h"
#include "module/client_host.h"
#include "module/session.h"
#include "platform/process.h"
#include "platform/text.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

namespace {

// Request ids are taken on the UI thread, the parse thread and workers alike,
// so the counter is atomic: two requests never share an id.
std::atomic<int> PacketIdCounter{100};

// A wide text that is all characters: no lone surrogate, nothing above U+10FFFF.
bool IsConvertible(std::wstring_view text)
{
    for (wchar_t c : text) {
        const auto u = static_cast<uint32_t>(c);
        if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF))
            return false;
    }
    return true;
}

constexpr size_t kStackStanzaBytes = 4095;
static_assert(sizeof(wchar_t) == 4, "wide text holds whole characters");

// `text` (whole characters, IsConvertible) as UTF-8 into `out`; the byte
// count, or 0 when it does not fit in `capacity` bytes.
size_t EncodeUtf8(std::wstring_view text, char* out, size_t capacity)
{
    size_t n = 0;
    for (wchar_t c : text) {
        const auto u = static_cast<uint32_t>(c);
        const size_t width = u < 0x80 ? 1 : u < 0x800 ? 2 : u < 0x10000 ? 3 : 4;
        if (capacity - n < width)
            return 0;
        if (width == 1) {
            out[n++] = static_cast<char>(u);
            continue;
        }
        const unsigned lead = width == 2 ? 0xC0 : width == 3 ? 0xE0 : 0xF0;
        out[n++] = static_cast<char>(lead | (u >> (6 * (width - 1))));
        for (size_t k = width - 1; k > 0; --k)
            out[n++] = static_cast<char>(0x80 | ((u >> (6 * (k - 1))) & 0x3F));
    }
    return n;
}

} // namespace

int NextPacketId() { return PacketIdCounter.fetch_add(1) + 1; }

int CurrentPacketId() { return PacketIdCounter.load(); }

int SendPacket(const wchar_t* text, size_t length)
{
    IClientHost* host = GetClientHost();
    CEventSocket* owner = host ? host->GetEventSocket() : nullptr;
    if (!owner)
        return -1;
    const std::wstring_view view(text ? text : L"", text ? length : 0);
    // A text the conversion cannot carry is refused rather than sent altered,
    // with -1 like any refused packet: a result of 1 would read as one byte
    // queued to the callers that test for a negative result.
    if (!IsConvertible(view)) {
        platform::Write_LogA(ClientLog(), 1, 1, __FILE__, __LINE__, "W2UTF8 error");
        return -1;
    }
    // Most stanzas fit the stack buffer and are converted without a heap
    // allocation; a longer one takes one string.
    char buffer[kStackStanzaBytes];
    if (const size_t length = EncodeUtf8(view, buffer, sizeof buffer); length != 0 || view.empty())
        return owner->Send(buffer, length);
    const std::string utf8 = platform::W2UTF8(view);
    return owner->Send(utf8.data(), utf8.size());
}

int SendPacket(std::wstring_view text) { return SendPacket(text.data(), text.size()); }

int RegIQResult(int id, ResultHandler handler, platform::ResultOwner* owner) { return platform::Reg_IQ_Result(id, std::move(handler), owner); }
ResultHandler GetIQFunc(int id) { return platform::Get_IQ_Func(id); }
int RegCIQResult(int id, ResultHandler handler, platform::ResultOwner* owner) { return platform::Reg_CIQ_Result(id, std::move(handler), owner); }
ResultHandler GetCIQFunc(int id) { return platform::Get_CIQ_Func(id); }
int RegPresenceResult(int id, ResultHandler handler, platform::ResultOwner* owner) { return platform::Reg_Presence_Result(id, std::move(handler), owner); }
ResultHandler GetPresenceFunc(int id) { return platform::Get_Presence_Func(id); }
int RegMessageResult(int id, ResultHandler handler, platform::ResultOwner* owner) { return platform::Reg_Message_Result(id, std::move(handler), owner); }
ResultHandler GetMessageFunc(int id) { return platform::Get_Message_Func(id); }
int RegCMessageResult(ResultHandler handler, platform::ResultOwner* owner) { return platform::Reg_CMessage_Result(ID_GROUP_MESSAGE, std::move(handler), owner); }
ResultHandler GetCMessageFunc() { return platform::Get_CMessage_Func(ID_GROUP_MESSAGE); }

int GetClientVersion(std::wstring& out)
{
    wchar_t buffer[64];
    std::swprintf(buffer, 64, L"%d.%d.%d.%d", 3, 0, 2, 7265);
    out = buffer;
    return 0;
}

int LogNullPointer()
{
    OVIK_LOG_PV(ClientLog());
    return 1;
}

int PostLoginEvent(int eventId, uint32_t subId, int32_t value)
{
    IClientHost* host = GetClientHost();
    CAppEvent* events = host ? host->GetAppEvent() : nullptr;
    if (!events)
        return 1;
    return events->Fire(eventId, subId, value);
}

int AttachTaskToManager(platform::ITask* task)
{
    IClientHost* host = GetClientHost();
    CEventSocket* owner = host ? host->GetEventSocket() : nullptr;
    CC2SSession* session = owner ? owner->session() : nullptr;
    if (!task || !session)
        return 1;
    const platform::TaskManagerHandle manager = session->OutputManager();
    if (!platform::AttachTask(manager, task))
        return 1;
    // Addresses are 64 bits wide here, so "%08x" takes the ll they need.
    platform::Write_LogA(ClientLog(), 3, 0, __FILE__, __LINE__, "附加任务成功 pTask[0x%08llx] -> 0x%08llx",
                       static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(task)),
                       static_cast<unsigned long long>(manager));
    return 0;
}

// A negative hour, minute or second makes the text invalid as well: the
// conversion would move it to another day rather than reject it.
std::optional<int64_t> ParseDateTime(std::wstring_view text)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    const std::wstring copy(text);
    std::swscanf(copy.c_str(), L"%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second);
    if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1))
        return std::nullopt;
    return static_cast<int64_t>(t);
}

namespace {

// The running processes whose executable is the file `path`. A path without
// a folder names no executable file, so it matches nothing (the platform's
// search would take it as a bare program name). nullopt when the process
// list cannot be read.
std::optional<std::vector<pid_t>> ProcessesOf(const std::wstring& path)
{
    if (path.find(L'/') == std::wstring::npos)
        return std::vector<pid_t>{};
    return platform::FindProcessesByPath(platform::W2UTF8(path));
}

} // namespace

bool IsProcessRunning(const std::wstring& path)
{
    auto found = ProcessesOf(path);
    return found && !found->empty();
}

int TerminateProcessesByPath(const std::wstring& path)
{
    auto found = ProcessesOf(path);
    // A process list that cannot be read is a failure, not "nothing to end".
    // Each match is asked to end (SIGTERM, then SIGKILL): the exit code of a
    // process ended from outside is not the ender's to choose, as Windows'
    // 4 was.
    if (!found || found->empty())
        return 1;
    // In list order; the first one that cannot be ended stops the search.
    for (pid_t pid : *found)
        if (!platform::TerminateProcesses({pid}).empty())
            return 1;
    return 0;
}

bool StartProgram(const std::wstring& program, const std::vector<std::wstring>& args)
{
    std::vector<std::string> narrow;
    narrow.reserve(args.size());
    for (const std::wstring& a : args)
        narrow.push_back(platform::W2UTF8(a));
    platform::SpawnOptions options;
    options.detach = true;
    // The program gets no output or error stream of ours.
    options.quiet = true;
    return platform::SpawnProcess(platform::W2UTF8(program), narrow, options) > 0;
}
