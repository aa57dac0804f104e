// The decisions of the settings pages, without widgets.
#include "settings/setting_pages.h"

#include "app/sso_login.h"
#include "common/ini_helper.h"
#include "controls/hotkey_list.h"
#include "platform/atomic_file.h"
#include "platform/decimal.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "servicepacket/command_packet.h"
#include "utility/sound.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <unistd.h>

int DefaultAvatarResource(const std::wstring& gender) { return gender == L"F" ? 136 : 135; }

void SetCardLinkText(CardLink* link, const wchar_t* text)
{
    if (!link)
        return;
    link->linkText = text ? text : L"";
    link->linkLength = link->linkText.size();
}

// ---- General ----

QStringList MailIntervalChoices() { return {QStringLiteral("30"), QStringLiteral("60"), QStringLiteral("90"), QStringLiteral("120")}; }

int MailIntervalIndex(const std::wstring& seconds)
{
    return static_cast<int>(MailIntervalChoices().indexOf(QString::fromStdWString(seconds)));
}

// ---- Hot keys ----

// The key's own character comes from a fixed layout table: the desktop does
// not tell a program the Num Lock state, so a keypad key always reads as its
// digit ("Num 1"), as it does with Num Lock on.
std::wstring FormatHotKeyText(uint32_t code)
{
    const int vk = static_cast<int>(code);
    QString key;
    const QChar ch = hotkey::KeyCharacter(vk);
    if (!ch.isNull())
        key = QString(ch);
    else
        key = hotkey::KeyName(vk);
    QString text;
    if (vk >= 96 && vk <= 110)
        text = QStringLiteral("Num %1").arg(key);
    else if (vk >= 'A' && vk <= 'Z')
        text = QStringLiteral("Ctrl + Alt + %1").arg(key.toUpper());
    else if (vk >= hotkey::VK_F1 && vk <= hotkey::VK_F12)
        text = key;
    else
        text = QStringLiteral("Ctrl + Alt + %1").arg(key);
    return text.toStdWString();
}

std::wstring HotKeyRowText(int row, uint32_t code)
{
    if (code == 0)
        return L"无";
    if (row == 0 || row == 1)
        return L"Alt + " + std::wstring(1, static_cast<wchar_t>(code));
    return FormatHotKeyText(code);
}

std::array<std::wstring, 6> HotKeyStatuses(const std::array<int, 6>& codes, const std::array<bool, 3>& registered)
{
    std::array<bool, 6> conflict{};
    conflict[0] = codes[0] != 0 && codes[0] == codes[1];
    conflict[1] = codes[1] != 0 && codes[1] == codes[0];
    for (int row = 2; row <= 4; ++row)
        conflict[row] = codes[row] != 0 && !registered[row - 2];
    conflict[5] = codes[5] != 0 && (codes[5] == codes[4] || codes[5] == codes[3]);
    std::array<std::wstring, 6> out;
    for (int row = 0; row < 6; ++row)
        out[row] = conflict[row] ? L"冲突" : L"正常";
    return out;
}

// ---- Start with the desktop ----

namespace {

// A desktop-entry Exec argument: quoted, with the four characters that are
// special inside quotes escaped, then the string value's own escaping of
// the backslash; "%" is doubled because Exec gives it field-code meaning.
std::string QuoteExecArgument(const std::string& arg)
{
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '\n')
            value += "\\n";
        else
            value += c;
    }
    return value;
}

} // namespace

std::string AutostartEntryText(const std::string& program)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=OvikIM\n"
           "Exec=" + QuoteExecArgument(program) + "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::string AutostartFilePath(const std::string& folder)
{
    std::string dir = folder;
    // With OVIK_HOME every per-user folder lives below it, the desktop's
    // autostart folder too (its "config" folder standing for the XDG one).
    const char* ovikHome = std::getenv("OVIK_HOME");
    if (dir.empty() && ovikHome && *ovikHome) {
        dir = ovikHome;
        if (dir.back() != '/')
            dir += '/';
        dir += "config/autostart/";
    }
    if (dir.empty()) {
        const char* config = std::getenv("XDG_CONFIG_HOME");
        if (config && *config == '/')
            dir = config;
        else {
            const char* home = std::getenv("HOME");
            dir = std::string(home ? home : "") + "/.config";
        }
        dir += "/autostart/";
    }
    if (dir.back() != '/')
        dir += '/';
    return dir + "ovikim.desktop";
}

bool SetAutoRunAt(const std::string& folder, const std::string& program, bool on, std::string* error)
{
    const std::string path = AutostartFilePath(folder);
    std::error_code ec;
    if (!on) {
        std::filesystem::remove(path, ec);   // the result is not reported, as for a missing entry
        return true;
    }
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (ec) {
        if (error)
            *error = ec.message();
        return false;
    }
    std::string why;
    if (!platform::WriteFileAtomically(path, AutostartEntryText(program), {}, &why)) {
        if (error)
            *error = why;
        return false;
    }
    return true;
}

// A failure here always has a reason (the file error), so Windows' form for
// an error without a system text, "%s: unknown Windows error\n", has no case.
std::string AutoRunFailureText(const std::string& reason)
{
    std::string text = "set autorun in reg failed";
    if (!reason.empty())
        text += ": " + reason;
    return text.substr(0, 1024);
}

// ---- Messages ----

int ClampAutoReplyTip(int tip, int count)
{
    // A tip below 0 stays and selects nothing; an empty list gives -1.
    return tip >= count ? count - 1 : tip;
}

int SelectionAfterDelete(int index, int countAfter)
{
    if (countAfter <= 0)
        return -1;
    return index < countAfter ? index : countAfter - 1;
}

QString IdleNote(const std::wstring& idletime)
{
    const int seconds = std::wcstol(idletime.c_str(), nullptr, 10);
    if (seconds < 60)
        return {};
    return QStringLiteral("注：IM将在鼠标键盘无输入%1秒后自动转为离开状态").arg(seconds);
}

QString AutoReplyLine(int index, const QString& text) { return QStringLiteral("%1、").arg(index + 1) + text; }

// ---- Sounds ----

namespace {
struct SoundEventInfo {
    const wchar_t* key;
    const wchar_t* file;
    const wchar_t* label;
    SoundEvent event;
};
constexpr SoundEventInfo kSoundEvents[] = {
    {L"logon", L"winks.wav", L"联系人登录", SOUND_LOGON},
    {L"msg", L"msg.wav", L"新即时消息", SOUND_MSG},
    {L"multi", L"msg.wav", L"多人会话消息", SOUND_MULTI},
    {L"mail", L"notify.wav", L"新电子邮件", SOUND_MAIL},
    {L"shake", L"shake.wav", L"闪屏振动", SOUND_SHAKE},
};
} // namespace

std::vector<SoundRow> ReadSoundRows(const std::wstring& file, bool mailShown)
{
    IniPtr ini = CreateIni();
    const bool loaded = ini && LoadIni(file, ini.get());
    std::vector<SoundRow> rows;
    for (const SoundEventInfo& info : kSoundEvents) {
        if (!mailShown && info.event == SOUND_MAIL)
            continue;
        SoundRow row;
        row.key = info.key;
        row.label = info.label;
        const std::string key = platform::W2UTF8(info.key);
        std::string path = loaded ? ini->GetValue("sound", key.c_str(), "") : "";
        // The path is read whole (a cut one would name another file). The
        // default folder is Windows' "Sound\" with the platform's separator.
        row.path = path.empty() ? platform::GetAppPath() + L"Sound/" + info.file : platform::UTF82W(path);
        // One character of the state counts: "10" reads as 1, a letter as 0.
        std::string state = loaded ? ini->GetValue("soundStaus", key.c_str(), "") : "";
        row.state = state.empty() ? 1 : (state[0] >= '0' && state[0] <= '9' ? state[0] - '0' : 0);
        rows.push_back(row);
    }
    return rows;
}

bool WriteSoundRows(const std::wstring& file, const std::vector<SoundRow>& rows)
{
    IniPtr ini = CreateIni();
    if (!ini)
        return false;
    LoadIni(file, ini.get());   // a missing file starts empty; other keys are kept
    for (const SoundRow& row : rows) {
        SetIniValue(ini.get(), row.path, row.key, L"sound");
        SetIniValue(ini.get(), row.state ? L"1" : L"0", row.key, L"soundStaus");
    }
    const bool saved = SaveIni(file, ini.get());
    LoadSoundSettings(file);   // the process-wide switches follow the file
    return saved;
}

bool AllMutedOnLoad(const std::vector<SoundRow>& rows)
{
    if (rows.empty())
        return false;
    for (const SoundRow& row : rows)
        if (row.state != rows.front().state)
            return false;
    return rows.front().state != 1;
}

// ---- Folders ----

std::string FolderMoveText(const std::wstring& newFolder, const std::wstring& oldFolder)
{
    // File names here are UTF-8 bytes, the form the service opens them by.
    return ovikservice::BuildChangeCfgPathText(platform::W2UTF8(newFolder), platform::W2UTF8(oldFolder));
}

std::optional<int> SendFolderMoveCommand(const std::string& text, int replyTimeoutMs)
{
    // The packet builder cuts silently at 511 bytes; a cut path would name
    // another folder, so such a text is refused here.
    if (text.size() > kFolderMoveTextLimit || text.find('\0') != std::string::npos)
        return std::nullopt;
    platform::UniqueFd fd(ConnectServicePort());
    if (!fd.valid())
        return std::nullopt;
    if (!platform::SendAll(fd.get(), BuildServiceCommandPacket(ovikservice::kChangeCfgPathCommand, text)))
        return std::nullopt;
    // The service answers once it has copied the folder (or failed to).
    std::string reply(ovikservice::kPacketSize, '\0');
    if (!platform::RecvAll(fd.get(), reply.data(), reply.size(), std::chrono::milliseconds(replyTimeoutMs)))
        return std::nullopt;
    return ovikservice::ParseChangeCfgPathReply(reply);
}

bool FolderMoveCopied(const std::optional<int>& reply)
{
    return reply && (*reply == ovikservice::kChangeCfgPathDone || *reply == ovikservice::kChangeCfgPathNoClient);
}

// ---- Connection ----

int PortNumber(const std::wstring& text)
{
    // Read as strtol reads a number: leading blanks, a sign, then digits;
    // none gives 0. A value far beyond any port is held just past 1000000
    // (still no port) so that it fits an int.
    constexpr long long kBeyondAnyPort = 1000001;
    return static_cast<int>(
        std::clamp<long long>(platform::LeadingDecimal(text).value_or(0), -kBeyondAnyPort, kBeyondAnyPort));
}

// One of "IM服务器连接成功，文件传输服务器连接成功", "IM服务器连接失败，文件传输服务器连接成功",
// "IM服务器连接成功，文件传输服务器连接失败" and "IM服务器连接失败，文件传输服务器连接失败".
QString ConnectionTestText(bool imReached, bool fileReached)
{
    if (imReached)
        return fileReached ? QStringLiteral("IM服务器连接成功，文件传输服务器连接成功")
                           : QStringLiteral("IM服务器连接成功，文件传输服务器连接失败");
    return fileReached ? QStringLiteral("IM服务器连接失败，文件传输服务器连接成功")
                       : QStringLiteral("IM服务器连接失败，文件传输服务器连接失败");
}

bool ProbeTcpServer(const std::string& host, int port, int timeoutMs)
{
    // Each address the name resolves to is tried in turn: the resolver may
    // give an IPv6 address first that the server does not listen on. The
    // wait has a bound of its own rather than the system's connect time-out.
    if (host.empty() || port <= 0 || port > 65535)
        return false;
    platform::UniqueFd fd =
        platform::ConnectTcp(host, static_cast<uint16_t>(port), std::chrono::milliseconds(timeoutMs));
    return fd.get() >= 0;
}

void RunConnectionTest(ConnectionTestRecord& record, const std::function<bool(const std::string&, int)>& probe)
{
    auto tryServer = [&](const std::wstring& host, int port) {
        const std::string h = platform::W2UTF8(host);
        return probe ? probe(h, port) : ProbeTcpServer(h, port);
    };
    record.imReached = tryServer(record.imHost, record.imPort);
    record.fileReached = tryServer(record.fileHost, record.filePort);
}
