#include "utility/login_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include <pugixml.hpp>

#include "common/codec.h"
#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/text.h"

namespace {

using platform::Write_LogA;

std::unique_ptr<LoginUserRecord> g_record;

constexpr size_t kShortField = 127; // 128 characters with the terminator
constexpr size_t kPathField = 259;  // 260 characters with the terminator
// The enciphered password that fits the record: 63 characters and padding.
constexpr size_t kMaxCipherBytes = 128;
// What a password file may hold, in UTF-16 code units.
constexpr size_t kMaxSavedUnits = 1023;

std::wstring cut(std::wstring text, size_t max)
{
    if (text.size() > max)
        text.resize(max);
    return text;
}

std::string narrow(const std::wstring& text) { return platform::W2UTF8(text); }
std::wstring wide(const char* text) { return platform::UTF82W(text ? text : ""); }

// The whole file; false when it cannot be opened or read.
bool readWholeFile(const std::string& path, std::string& bytes)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bytes.clear();
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

// Replaces `path` whole (or not at all, the old file staying), logging a
// failure.
bool replaceFile(const std::string& path, const std::string& bytes, int mode)
{
    std::string error;
    if (platform::WriteFileAtomically(path, bytes, {mode}, &error))
        return true;
    Write_LogA(0, 1, 1, __FILE__, __LINE__, "%s", error.c_str());
    return false;
}

// Removes what a killed save left in `folder` beside the files whose names
// start with `prefix`: temporaries of the atomic writer, and those of
// earlier versions, named "<file>.tmp<pid>", whose writer no longer runs and
// whose <file> is there (an account may itself end in ".tmp" and digits).
void removeLeftovers(const std::string& folder, std::string_view prefix)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.substr(0, prefix.size()) != prefix)
            continue;
        const size_t at = name.rfind(".tmp");
        if (at == std::string_view::npos || at + 4 == name.size())
            continue;
        const std::string_view digits = name.substr(at + 4);
        if (digits.find_first_not_of("0123456789") != std::string_view::npos || digits.size() > 9)
            continue;
        const pid_t pid = static_cast<pid_t>(std::strtol(std::string(digits).c_str(), nullptr, 10));
        const bool stale = pid <= 0 || (pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH);
        if (stale && ::access((folder + std::string(name.substr(0, at))).c_str(), F_OK) == 0)
            ::unlink((folder + std::string(name)).c_str());
    }
    ::closedir(dir);
    platform::RemoveStaleTemporaries(folder);
}

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// global.xml as read: its bytes and the parsed document.
struct GlobalFile {
    bool opened = false;
    int openError = 0;
    bool empty = true;
    bool wellFormed = false;
    pugi::xml_document doc;
};

void readGlobalFile(GlobalFile& file)
{
    const std::string path = narrow(GlobalXmlPath());
    removeLeftovers(folderOf(path), "global.xml");
    std::string bytes;
    file.opened = readWholeFile(path, bytes);
    file.openError = file.opened ? 0 : errno;
    file.empty = bytes.empty();
    if (!file.opened || file.empty)
        return;
    pugi::xml_parse_result result = file.doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default,
                                                         pugi::encoding_utf8);
    file.wellFormed = result && file.doc.document_element();
    if (!file.wellFormed)
        file.doc.reset();
}

pugi::xml_node findUser(pugi::xml_node root, const std::string& account)
{
    for (pugi::xml_node user : root.children("user"))
        if (account == user.attribute("name").value())
            return user;
    return {};
}

pugi::xml_node child(pugi::xml_node parent, const char* name)
{
    pugi::xml_node found = parent.child(name);
    return found ? found : parent.append_child(name);
}

void setText(pugi::xml_node node, const std::string& text)
{
    while (node.first_child())
        node.remove_child(node.first_child());
    if (!text.empty())
        node.append_child(pugi::node_pcdata).set_value(text.c_str());
}

// The document element serialised as UTF-8, as the file keeps it.
bool writeGlobalFile(const pugi::xml_document& doc)
{
    struct Writer : pugi::xml_writer {
        std::string out;
        void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
    } writer;
    doc.document_element().print(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return replaceFile(narrow(GlobalXmlPath()), writer.out, 0600);
}

// The folder the password files live in, made private to the user.
std::string passwordFolder()
{
    std::string folder = narrow(platform::GetConfigDir());
    platform::MakeDirs(folder, true);
    return folder;
}

// The password of a saved-password text; false for ciphertext longer than
// the password buffer, which cannot be a password this client saved: it is
// refused rather than read past that buffer. A text longer than a password
// file may hold (global.xml's has no cap of its own) is refused before it
// is decoded, as the password file's reader refuses it.
bool decipherSaved(const std::wstring& text, std::wstring& password)
{
    password.clear();
    if (text.size() > kMaxSavedUnits || Base64DecodeString(text).size() > kMaxCipherBytes) {
        Write_LogA(0, 1, 1, __FILE__, __LINE__, "saved password longer than a password can be");
        return false;
    }
    password = DecryptSavedPassword(text);
    return true;
}

} // namespace

std::wstring GlobalXmlPath() { return platform::GetAppPath() + L"global.xml"; }

std::wstring SavedPasswordFilePath(const std::wstring& account)
{
    std::string name;
    for (unsigned char c : narrow(account)) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
            c == '@' || c == '-') {
            name += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            name += escaped;
        }
    }
    return platform::GetConfigDir() + L"ovikim_private_key_pwd#" + platform::UTF82W(name);
}

int WriteSavedPasswordFile(const std::wstring& savedText, const std::wstring& account)
{
    passwordFolder();
    std::string path = narrow(SavedPasswordFilePath(account));
    return replaceFile(path, platform::ToUtf16LE(savedText), 0600) ? 0 : 1;
}

int ReadSavedPasswordFile(const std::wstring& account, std::wstring& password)
{
    password.clear();
    const std::string path = narrow(SavedPasswordFilePath(account));
    removeLeftovers(folderOf(path), "ovikim_private_key_pwd#");
    std::string bytes;
    if (!readWholeFile(path, bytes))
        return 1;
    if (bytes.size() > kMaxSavedUnits * 2) {
        Write_LogA(0, 1, 1, __FILE__, __LINE__, "saved password file too long");
        return 1;
    }
    std::wstring text = platform::FromUtf16LE(bytes);
    if (text.empty())
        return 0;
    return decipherSaved(text, password) ? 0 : 1;
}

int DeleteSavedPasswordFile(const std::wstring& account)
{
    ::unlink(narrow(SavedPasswordFilePath(account)).c_str());
    return 0;
}

bool CreateLoginUserRecord()
{
    g_record.reset(new (std::nothrow) LoginUserRecord());
    return g_record != nullptr;
}

LoginUserRecord* GetLoginUserRecord() { return g_record.get(); }

bool GetLoginInfoPath(std::wstring& out)
{
    if (!g_record)
        return false;
    out = g_record->infoPath;
    return true;
}

bool LoadGlobalUserList(std::vector<std::wstring>& list)
{
    GlobalFile file;
    readGlobalFile(file);
    if (!file.opened || file.empty)
        return false;
    long long newest = 0;
    for (pugi::xml_node user : file.doc.document_element().children("user")) {
        const char* name = user.attribute("name").value();
        if (!*name)
            continue;
        long long lasttime = std::strtoll(user.attribute("lasttime").value(), nullptr, 10);
        if (lasttime > newest) {
            list.insert(list.begin(), wide(name));
            newest = lasttime;
        } else {
            list.push_back(wide(name));
        }
    }
    return !list.empty();
}

LoginUserRecord* LoadGlobalUserRecord(const std::wstring& account)
{
    LoginUserRecord* record = g_record.get();
    if (!record)
        return nullptr;
    if (record->loaded)
        *record = LoginUserRecord();
    GlobalFile file;
    readGlobalFile(file);
    if (!file.opened)
        return nullptr;
    if (file.empty)
        return record;

    pugi::xml_node user = findUser(file.doc.document_element(), narrow(account));
    if (!user) {
        record->account.clear();
        record->password.clear();
        record->infoPath.clear();
        record->fileTransPath.clear();
        return record;
    }
    record->account = cut(wide(user.attribute("name").value()), kShortField);

    bool changed = false;
    if (std::string_view(user.attribute("save_pass").value()) == "1") {
        record->savePassword = true;
        // Older versions kept the enciphered password in this file. It leaves
        // the file only once the password file holds it: a password file that
        // cannot be written must not cost the saved password, which is then
        // read from here.
        pugi::xml_node pwd = user.child("pwd");
        const bool older = pwd && *pwd.child_value();
        std::wstring password;
        if (older && WriteSavedPasswordFile(wide(pwd.child_value()), record->account) != 0) {
            if (decipherSaved(wide(pwd.child_value()), password))
                record->password = cut(password, kShortField);
        } else {
            if (older) {
                while (pugi::xml_node old = user.child("pwd"))
                    user.remove_child(old);
                changed = true;
            }
            if (ReadSavedPasswordFile(record->account, password) == 0)
                record->password = cut(password, kShortField);
        }
    } else {
        record->savePassword = false;
    }
    record->autoLogin = std::string_view(user.attribute("AutoLogin").value()) == "1";
    record->infoPath = cut(wide(user.child("infopath").child_value()), kPathField);
    record->fileTransPath = cut(wide(user.child("filetranspath").child_value()), kPathField);
    if (pugi::xml_node status = user.child("STATUS")) {
        std::wstring text = wide(status.child_value());
        record->status = text.empty() ? L"联机" : cut(text, kShortField);
    }
    if (pugi::xml_node skin = user.child("UserSkinIndex")) {
        const char* text = skin.child_value();
        record->skinIndex = *text ? static_cast<int32_t>(std::strtol(text, nullptr, 10)) : 15;
    }
    record->loaded = 1;
    if (changed)
        writeGlobalFile(file.doc);
    return record;
}

bool SaveGlobalUserRecord()
{
    LoginUserRecord* record = g_record.get();
    if (!record)
        return false;
    GlobalFile file;
    readGlobalFile(file);
    const std::string path = narrow(GlobalXmlPath());
    if (!file.opened && file.openError != ENOENT)
        return false;
    const bool usable = file.wellFormed && std::string_view(file.doc.document_element().name()) == "ovikim";
    if (file.opened && !file.empty && !usable) {
        // Keep what cannot be read for the user to recover, beside any
        // earlier damaged copy; start afresh.
        const std::string aside = platform::KeepDamagedAside(path);
        if (aside.empty()) {
            Write_LogA(0, 1, 1, __FILE__, __LINE__, "global.xml cannot be read nor moved aside");
            return false;
        }
        Write_LogA(0, 1, 1, __FILE__, __LINE__, "global.xml is not an account list; kept as %s", aside.c_str());
        file.doc.reset();
    }

    pugi::xml_node root = file.doc.child("ovikim");
    if (!root)
        root = file.doc.append_child("ovikim");
    const std::string account = narrow(record->account);
    pugi::xml_node user = findUser(root, account);
    if (!user)
        user = root.append_child("user");
    (user.attribute("name") ? user.attribute("name") : user.append_attribute("name")).set_value(account.c_str());
    auto attribute = [&](const char* name) {
        pugi::xml_attribute found = user.attribute(name);
        return found ? found : user.append_attribute(name);
    };
    attribute("lasttime").set_value(static_cast<long long>(std::time(nullptr)));
    pugi::xml_node nameChild = child(user, "name");

    pugi::xml_node info = child(user, "infopath");
    if (!record->infoPath.empty())
        setText(info, narrow(record->infoPath));
    pugi::xml_node files = child(user, "filetranspath");
    if (!record->fileTransPath.empty())
        setText(files, narrow(record->fileTransPath));

    if (record->savePassword) {
        attribute("save_pass").set_value("1");
        const std::wstring saved = EncryptSavedPassword(record->password);
        if (WriteSavedPasswordFile(saved, record->account) == 0) {
            // An older copy here would otherwise be moved over the newer
            // password file at the next load.
            while (pugi::xml_node old = user.child("pwd"))
                user.remove_child(old);
        } else {
            Write_LogA(0, 1, 1, __FILE__, __LINE__, "cannot write the saved password file");
            // The older copy kept here is what the next load signs in with:
            // it holds the password saved now, not a stale one.
            if (pugi::xml_node pwd = user.child("pwd"))
                setText(pwd, narrow(saved));
        }
        setText(nameChild, account);
    } else {
        // Forgetting the password forgets every copy of it, the older one
        // kept in this file too.
        for (const char* name : {"name", "pwd", "MSNCT", "MSNPWD"})
            while (pugi::xml_node old = user.child(name))
                user.remove_child(old);
        attribute("save_pass").set_value("0");
        DeleteSavedPasswordFile(record->account);
    }
    attribute("AutoLogin").set_value(record->autoLogin ? "1" : "0");
    setText(child(user, "STATUS"), narrow(record->status));
    setText(child(user, "UserSkinIndex"), std::to_string(record->skinIndex));
    return writeGlobalFile(file.doc);
}

bool RemoveGlobalUserRecord(const std::wstring& account)
{
    GlobalFile file;
    readGlobalFile(file);
    if (!file.opened || file.empty || !file.wellFormed)
        return true;
    pugi::xml_node root = file.doc.document_element();
    const std::string name = narrow(account);
    if (!findUser(root, name))
        return true;
    while (pugi::xml_node user = findUser(root, name))
        root.remove_child(user);
    return writeGlobalFile(file.doc);
}
