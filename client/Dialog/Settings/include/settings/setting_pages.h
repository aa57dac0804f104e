// The pages of the settings dialog: personal information, general, hot keys,
// login, messages and auto-reply, sounds, folders and connection. Each page
// is a widget behind CSettingImpl (setting_impl.h); the decisions each page
// takes are plain functions here, tested without a screen.
// UI thread only, except RunConnectionTest and SendFolderMoveCommand, which
// run on worker threads of their own.
#pragma once

#include "settings/setting_impl.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QWidget;
namespace hotkey { class IHotKeyRegistrar; }

// A picture the user chose for the own avatar, with the image format of the
// file it came from ("jpeg", "png", ...; empty when unknown), in which the
// avatar is stored. It is the picture itself to whatever looks only at that.
struct PictureChoice : QImage {
    PictureChoice(QImage picture = {}, QByteArray fileFormat = {})
        : QImage(std::move(picture)), format(std::move(fileFormat))
    {
    }

    QByteArray format;
};

// What the pages need from the rest of the client. The program fills these
// from the signed-in user and the main window; an empty hook uses the
// default noted beside it. Tests replace the dialogs and the peers.
struct SettingsPageServices {
    // Message box (owner, caption, text); default: a QMessageBox.
    std::function<void(QWidget*, const QString&, const QString&)> showMessage;
    // OK/Cancel question, Cancel the default; true for OK. Default: a QMessageBox.
    std::function<bool(QWidget*, const QString&, const QString&)> askOkCancel;

    // Personal page. Emits the settings' change signal and sends the own
    // vCard; null when nobody is signed in.
    std::function<void()> sendVCard;
    // Stores the picture under its MD5 name and sends it; the new name, or
    // empty when it could not be stored or sent. Null: not signed in.
    std::function<std::wstring(const PictureChoice&)> setAvatar;
    // The profile editor, modal on the page.
    std::function<void(QWidget*)> runProfileEditor;
    // The picture chooser, modal on the page; the picture, or nothing.
    std::function<std::optional<PictureChoice>(QWidget*)> choosePicture;

    // General page: whether the mail checker runs (its flag byte set); the
    // mail notice interval is offered only then.
    std::function<bool()> mailCheckerActive;
    // General page: the main window kept on top or released at once.
    std::function<void(bool)> setMainWindowTopMost;

    // Hot-key page: registers the global hot keys (may be null: no keys).
    hotkey::IHotKeyRegistrar* hotKeyRegistrar = nullptr;

    // Login page: the autostart folder and the program started; empty means
    // $XDG_CONFIG_HOME/autostart/ and the running program.
    std::string autostartDir;
    std::string programPath;

    // Message page: the auto-reply editor, modal on the page; the text on OK.
    // Default: CAutoReplyDlg.
    std::function<std::optional<QString>(QWidget*, const QString&)> editAutoReply;

    // Sound page: plays a wave file without waiting; default: the sound layer.
    std::function<void(const std::wstring&)> playSound;

    // Folders page: the folder browser (owner, start folder); an empty text
    // when nothing was chosen. Default: filedialog::ChooseFolder.
    std::function<QString(QWidget*, const QString&)> chooseFolder;
    // Opens a folder in the file manager; default: platform::OpenUrl.
    std::function<void(const std::wstring&)> openFolder;
    // Sends the folder-move command and waits for the service's answer;
    // default: SendFolderMoveCommand. Runs on a worker thread of its own.
    std::function<std::optional<int>(const std::string&)> sendFolderMove;
    // Signs out and closes the client (after the service copied the data).
    std::function<void()> signOutAndClose;

    // Connection page: whether host:port takes a TCP connection (runs on
    // the test's thread); default: ProbeTcpServer.
    std::function<bool(const std::string&, int)> probeServer;
};

// The eight pages' factories for the shell, sharing `services`.
SettingsPageTable MakeSettingsPages(std::shared_ptr<SettingsPageServices> services);

// ---- Personal information ----
inline constexpr int kNicknameLimit = 64;
inline constexpr int kMoodLimit = 50;
// The default avatar resource for a gender ("F": 136, else 135).
int DefaultAvatarResource(const std::wstring& gender);
// Gives the contact card's e-mail link its text (null counts as empty).
struct CardLink { std::wstring linkText; size_t linkLength = 0; };
void SetCardLinkText(CardLink* link, const wchar_t* text);

// ---- General ----
// The interval list's entries and the entry of an interval text (-1: none).
QStringList MailIntervalChoices();
int MailIntervalIndex(const std::wstring& seconds);

// ---- Hot keys ----
// The text shown for a hot-key code: "F2", "Num 1", "Ctrl + Alt + A".
std::wstring FormatHotKeyText(uint32_t code);
// Column 1 of a row: "Alt + S" for rows 0 and 1, FormatHotKeyText for the
// others, "无" for 0.
std::wstring HotKeyRowText(int row, uint32_t code);
// "正常"/"冲突" of the six rows from the saved codes and whether the global
// hot keys 1003, 1002, 1001 (rows 2, 3, 4) were registered.
std::array<std::wstring, 6> HotKeyStatuses(const std::array<int, 6>& codes, const std::array<bool, 3>& registered);

// ---- Login: start with the desktop ----
// Windows keeps the value "OvikIM" under the registry key
// "Software\Microsoft\Windows\CurrentVersion\Run"; the desktop's autostart entry
// takes its place here.
// The desktop entry that starts `program` with the desktop session.
std::string AutostartEntryText(const std::string& program);
// The entry's file: `folder` (or $OVIK_HOME/config/autostart/ when OVIK_HOME
// is set, else $XDG_CONFIG_HOME/autostart/) + "ovikim.desktop".
std::string AutostartFilePath(const std::string& folder = {});
// Writes (on) or removes (off) the entry; false with `error` set when the
// entry could not be written. Removing a missing entry succeeds.
bool SetAutoRunAt(const std::string& folder, const std::string& program, bool on, std::string* error);
// The same for the running program, showing the failure in a message box.
void SetAutoRun(bool on);
// The failure message for SetAutoRun ("set autorun in reg failed: reason").
std::string AutoRunFailureText(const std::string& reason);

// ---- Messages ----
inline constexpr int kMaxAutoReplies = 10;
// The selected text: a tip not below `count` becomes count - 1, others stay
// (below 0: none selected).
int ClampAutoReplyTip(int tip, int count);
// The item selected after deleting `index`; `countAfter` items remain.
int SelectionAfterDelete(int index, int countAfter);
// The idle note for imset's idletime: empty below 60 seconds.
QString IdleNote(const std::wstring& idletime);
// "%d、" + text, the list's line for item `index`.
QString AutoReplyLine(int index, const QString& text);

// ---- Sounds ----
struct SoundRow {
    std::wstring key;     // logon, msg, multi, mail, shake
    std::wstring label;   // the row text
    std::wstring path;    // the wave file
    int state = 1;        // non-zero: on
};
// The rows shown (mail only when `mailShown`), read from the sound file.
std::vector<SoundRow> ReadSoundRows(const std::wstring& file, bool mailShown);
// Writes the shown rows' paths and states, keeping every other key, and
// reloads the process-wide sound switches. False when not written.
bool WriteSoundRows(const std::wstring& file, const std::vector<SoundRow>& rows);
// "全部静音" after loading: all rows share a state that is not 1.
bool AllMutedOnLoad(const std::vector<SoundRow>& rows);

// ---- Folders ----
inline constexpr size_t kFolderMoveTextLimit = 511;
// The move command's text: new folder, the service's separator, old folder.
std::string FolderMoveText(const std::wstring& newFolder, const std::wstring& oldFolder);
// Sends the type-7 command to the background service and waits up to
// `replyTimeoutMs` for its answer. The service's result code (0 copied and
// restarted, 1 copy failed, 2 refused, 3 copied without restart), or nothing
// when the text does not fit (more than 511 bytes), the service does not
// answer, the packet was not sent whole or no answer came in time.
std::optional<int> SendFolderMoveCommand(const std::string& text, int replyTimeoutMs = 120000);
// Whether the service's answer says the personal folder was copied.
bool FolderMoveCopied(const std::optional<int>& reply);
// One move handed to the service: whose record, from where, to where, and
// the command text.
struct FolderMoveRequest {
    std::wstring account, oldFolder, newFolder;
    std::string text;
};
enum class FolderMoveOutcome {
    Moved,        // copied; the record names the new folder
    NoAnswer,     // nothing (whole) came back in time
    CopyFailed,   // the service refused or failed
    Stale,        // copied, but the record is no longer the one of the request
};
// Applies the service's answer (UI thread). When the data was copied and the
// selected record is still the request's account with the old folder, the
// new folder goes into the record and global.xml; otherwise nothing changes.
FolderMoveOutcome ApplyFolderMoveAnswer(const FolderMoveRequest& request, const std::optional<int>& reply);

// ---- Connection ----
inline constexpr const wchar_t* kDefaultImPort = L"8001";
inline constexpr const wchar_t* kDefaultFilePort = L"8010";
// The leading decimal digits of a port text (none: 0).
int PortNumber(const std::wstring& text);
// The result text for the two outcomes.
QString ConnectionTestText(bool imReached, bool fileReached);
// Whether host:port takes a TCP connection within `timeoutMs`.
bool ProbeTcpServer(const std::string& host, int port, int timeoutMs = 5000);
struct ConnectionTestRecord {
    std::wstring imHost, fileHost;
    int imPort = 0, filePort = 0;
    bool imReached = true, fileReached = true;
};
// Tries both servers with `probe` (ProbeTcpServer when null) and fills the flags.
void RunConnectionTest(ConnectionTestRecord& record, const std::function<bool(const std::string&, int)>& probe);

// Points the personal page's vCard and avatar hooks at the signed-in user
// object (which must outlive the dialog).
class CUser;
void BindUserServices(SettingsPageServices& services, CUser& user, const std::wstring& account);
