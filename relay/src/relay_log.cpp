#include "relay_log.h"

#include "platform/process.h"
#include "platform/text.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <cctype>
#include <vector>

namespace brisel {
namespace {

constexpr long kKeepBytes = 4L * 1024 * 1024;
constexpr size_t kMaxMessageChars = 500;

std::mutex g_logMutex;
std::string g_logPath;

} // namespace

std::string LogTimeStamp()
{
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d-%02d-%02d:%02d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

int TrimLogFile(const std::string& path)
{
    std::FILE* log = std::fopen(path.c_str(), "rb");
    if (!log)
        return 2;
    std::string sidePath = path + ".ovik";
    std::fseek(log, 0, SEEK_END);
    long size = std::ftell(log);
    if (size <= kKeepBytes - 1) {
        std::fclose(log);
        return 2;
    }
    std::FILE* side = std::fopen(sidePath.c_str(), "wb");
    if (!side) {
        std::fclose(log);
        return 1;
    }
    std::fseek(log, size - kKeepBytes, SEEK_SET);
    std::vector<char> block(32768);
    size_t n;
    while ((n = std::fread(block.data(), 1, block.size(), log)) > 0)
        std::fwrite(block.data(), 1, n, side);
    std::fclose(log);
    std::fclose(side);
    std::remove(path.c_str());
    std::rename(sidePath.c_str(), path.c_str());
    return 0;
}

void OpenRelayLog(const std::string& path)
{
    std::lock_guard lock(g_logMutex);
    g_logPath = path.empty() ? corvan::CurrentExecutableDir() + "Brisel.txt" : path;
    TrimLogFile(g_logPath);
}

std::string RelayLogPath()
{
    std::lock_guard lock(g_logMutex);
    return g_logPath;
}

void WriteLog(const char* format, ...)
{
    char buf[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    // Cut to 500 characters (code points), never inside a UTF-8 sequence.
    std::wstring wide = corvan::UTF82W(buf);
    if (wide.size() > kMaxMessageChars)
        wide.resize(kMaxMessageChars);
    std::string line = LogTimeStamp() + " " + corvan::W2UTF8(wide);

    std::lock_guard lock(g_logMutex);
    if (g_logPath.empty())
        return;
    std::FILE* file = std::fopen(g_logPath.c_str(), "a");
    if (!file)
        return;
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
}

std::string RedactSecrets(std::string_view xml)
{
    std::string lower(xml);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string out;
    out.reserve(xml.size());
    size_t pos = 0;
    while (pos < xml.size()) {
        // The earliest secret element from here on.
        size_t best = std::string::npos;
        std::string bestTag;
        for (const char* tag : {"pwd", "password", "sso"}) {
            std::string open = std::string("<") + tag;
            size_t at = lower.find(open, pos);
            while (at != std::string::npos) {
                char next = at + open.size() < lower.size() ? lower[at + open.size()] : '>';
                if (next == '>' || next == '/' || std::isspace(static_cast<unsigned char>(next)))
                    break;
                at = lower.find(open, at + 1);
            }
            if (at < best) {
                best = at;
                bestTag = tag;
            }
        }
        if (best == std::string::npos) {
            out.append(xml.substr(pos));
            break;
        }
        size_t headEnd = lower.find('>', best);
        if (headEnd == std::string::npos) {
            out.append(xml.substr(pos, best - pos));
            out.append("<").append(bestTag).append(">***");
            break;
        }
        out.append(xml.substr(pos, headEnd + 1 - pos));
        if (lower[headEnd - 1] == '/') { // <pwd/>: nothing inside
            pos = headEnd + 1;
            continue;
        }
        out.append("***");
        size_t close = lower.find("</" + bestTag, headEnd);
        if (close == std::string::npos)
            break; // never closed: hide the rest
        pos = close;
    }
    return out;
}

} // namespace brisel
