/*
 * Catches fatal signals and turns the first one into a text dump, sent over the channel or,
 * failing that, written to a file. Install prepares the path, connection, alternate stack and
 * backtrace library before it hooks the signals, because the handler may interrupt code that holds
 * the allocator's lock. The handler builds the dump in a static buffer, delivers it and raises the
 * signal again with its default action. Uninstall releases everything in an order that keeps the
 * handler from using freed resources.
 */
#include "crash/crash_handler.h"

#include "platform/folders.h"
#include "platform/socket.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace ovikcrash {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
constexpr size_t kDumpBufferSize = 512 * 1024;
constexpr int kMaxFrames = 64;

// Everything the handler touches exists before any crash: no allocation,
// no locks and no stdio inside the handler.
char g_dump[kDumpBufferSize];
// Both buffers are static, so the half-megabyte dump takes no room on the 64 KiB alternate stack.
char g_dumpPath[4096];
int g_channel = -1;
void* g_altStack = nullptr;
size_t g_altStackSize = 0;
stack_t g_oldAltStack{};
// Parallel to kSignals: entry i holds the action that kSignals[i] had before install.
struct sigaction g_previous[std::size(kSignals)];
std::atomic<bool> g_installed{false};
std::atomic<bool> g_connected{false};
std::atomic<bool> g_crashing{false};

// Appends to the dump buffer; text past its end is dropped.
struct DumpWriter {
    // Never exceeds kDumpBufferSize; otherwise the subtraction that gives the room left would wrap
    // around.
    size_t used = 0;
    void bytes(const char* data, size_t size)
    {
        size_t room = kDumpBufferSize - used;
        if (size > room)
            size = room;
        std::memcpy(g_dump + used, data, size);
        used += size;
    }
    void text(const char* s) { bytes(s, std::strlen(s)); }
    void number(unsigned long value, unsigned base)
    {
        char digits[32];
        size_t n = 0;
        // Digits come out lowest first and are reversed below: 255 in base 16 gives "ff", then
        // "0xff". The loop runs at least once, so zero prints a digit.
        do {
            digits[n++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value != 0 && n < sizeof digits);
        char out[34];
        size_t m = 0;
        if (base == 16) {
            out[m++] = '0';
            out[m++] = 'x';
        }
        while (n > 0)
            out[m++] = digits[--n];
        bytes(out, m);
    }
    void line(const char* label, unsigned long value, unsigned base)
    {
        text(label);
        number(value, base);
        text("\n");
    }
};

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, so a descriptor that takes no bytes cannot keep the loop
        // spinning inside the handler.
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

unsigned long programCounter(void* context)
{
    if (!context)
        return 0;
    auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<unsigned long>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<unsigned long>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return 0;
#endif
}

void buildDump(int sig, siginfo_t* info, void* context, DumpWriter& w)
{
    w.text("OVIKDUMP 1\n");
    w.line("signal: ", static_cast<unsigned long>(sig), 10);
    w.line("code: ", static_cast<unsigned long>(info ? info->si_code : 0), 10);
    w.line("pid: ", static_cast<unsigned long>(::getpid()), 10);
    w.line("tid: ", static_cast<unsigned long>(::syscall(SYS_gettid)), 10);
    w.line("address: ", reinterpret_cast<unsigned long>(info ? info->si_addr : nullptr), 16);
    w.line("pc: ", programCounter(context), 16);
    // backtrace() was called once at install, so its library is loaded and
    // it allocates nothing here.
    void* frames[kMaxFrames];
    int count = ::backtrace(frames, kMaxFrames);
    w.text("stack:\n");
    for (int i = 0; i < count; ++i)
        w.line("  ", reinterpret_cast<unsigned long>(frames[i]), 16);
    w.text("maps:\n");
    // The raw addresses above mean little without the map, since load addresses change between
    // runs. It is read straight into the rest of the buffer; what does not fit is dropped.
    int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps >= 0) {
        while (w.used < kDumpBufferSize) {
            ssize_t n = ::read(maps, g_dump + w.used, kDumpBufferSize - w.used);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            w.used += static_cast<size_t>(n);
        }
        ::close(maps);
    }
}

void onFatalSignal(int sig, siginfo_t* info, void* context)
{
    // Only the first entry builds a dump. If building it raises another caught signal, the nested
    // call skips to the default action instead of recursing over the same buffer.
    if (!g_crashing.exchange(true)) {
        int savedErrno = errno;
        DumpWriter w;
        buildDump(sig, info, context, w);
        bool sent = false;
        if (g_channel >= 0) {
            char header[kDumpHeaderSize];
            EncodeDumpHeader(static_cast<uint32_t>(w.used), header);
            sent = writeAll(g_channel, header, sizeof header) && writeAll(g_channel, g_dump, w.used);
        }
        // Also reached when the connection breaks halfway; the file then gets the whole dump from
        // its start, not the unsent rest.
        if (!sent) {
            int fd = ::open(g_dumpPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd >= 0) {
                writeAll(fd, g_dump, w.used);
                ::close(fd);
            }
        }
        errno = savedErrno;
    }
    // Let the signal take its default course once this handler returns.
    struct sigaction dfl {};
    // The signal being handled is blocked until the handler returns, since SA_NODEFER is not set,
    // so the raise stays pending until then. It is needed for signals sent by kill or raise, which
    // would not recur by themselves on return.
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
}

} // namespace

bool InstallCrashHandler(const CrashHandlerOptions& options)
{
    // The exchange claims the handler in one step; the failure paths below must give the claim
    // back, or no later install could succeed.
    if (g_installed.exchange(true))
        return false;
    if (!platform::MakeDirs(options.dumpFolder, true)) {
        g_installed = false;
        return false;
    }
    std::string path = options.dumpFolder;
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += "crash-" + std::to_string(::getpid()) + ".dmp";
    // Equality is refused as well, because the terminating NUL needs one byte: the longest path is
    // 4095 characters.
    if (path.size() >= sizeof g_dumpPath) {
        g_installed = false;
        return false;
    }
    std::memcpy(g_dumpPath, path.c_str(), path.size() + 1);

    if (!options.channelPath.empty()) {
        platform::UniqueFd channel = platform::ConnectUnix(options.channelPath);
        if (channel && platform::SendAll(channel.get(), EncodeHello(options.info))) {
            // Ownership passes from the UniqueFd to the global, so the connection outlives this
            // function and is closed by UninstallCrashHandler. A failed connect or hello does not
            // fail the install; dumps then go to the file.
            g_channel = channel.release();
            g_connected = true;
        }
    }

    void* warm[1];
    ::backtrace(warm, 1);

    g_altStackSize = 64 * 1024;
    // After a stack overflow the normal stack has no room for a handler. An alternate stack
    // belongs to the thread that sets it, so uninstall must run on this same thread. If malloc
    // fails, the handler runs on the normal stack.
    g_altStack = std::malloc(g_altStackSize);
    if (g_altStack) {
        stack_t stack{};
        stack.ss_sp = g_altStack;
        stack.ss_size = g_altStackSize;
        ::sigaltstack(&stack, &g_oldAltStack);
    }

    for (size_t i = 0; i < std::size(kSignals); ++i) {
        struct sigaction action {};
        action.sa_sigaction = onFatalSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(kSignals[i], &action, &g_previous[i]);
    }
    return true;
}

void UninstallCrashHandler()
{
    if (!g_installed)
        return;
    // The signals go back first, so that no new crash enters the handler while its stack and
    // channel are being released.
    for (size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    if (g_altStack) {
        ::sigaltstack(&g_oldAltStack, nullptr);
        std::free(g_altStack);
        g_altStack = nullptr;
    }
    if (g_channel >= 0) {
        ::close(g_channel);
        g_channel = -1;
    }
    g_connected = false;
    // Reset so that a later install can write a dump again; g_installed is cleared last, once
    // nothing is left to release.
    g_crashing = false;
    g_installed = false;
}

bool CrashHandlerConnected() { return g_connected; }

} // namespace ovikcrash
