// The plain decisions behind file transfers in the chat window: how files
// and sizes are shown, the id both sides give a file, where a received file
// is stored, which files may be offered, who may receive them, and the
// checks of offline files. No window, no socket, no engine.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace chatfile {

// ---- Showing files ------------------------------------------------------------

// The name a list row shows: the text after the last '/'; over 63 characters
// it becomes its first 50, "~" and the text after its last '.'.
std::wstring RowDisplayName(const std::wstring& name);
// A size in bytes: "999B", "1.0K", "0.9766M", "2048M" (thresholds 1000 and
// 1,024,000 bytes, then 1 GiB).
std::string SizeText(int64_t size);
// Bytes per second: "500B/S", "1.9K/S", "1.9M/S".
std::string SpeedText(float bytesPerSecond);
// Bytes so far of a size: "%ldB/%ld B" for sizes up to 1024 (or negative),
// "%.1fK/%.1fK" up to 1 MiB, "%.1fM/%.1fM" above.
std::string ProgressText(int64_t bytes, int64_t size);
// The whole percent of a transfer, 0..100; a size of 0 or less is complete.
int ProgressPercent(int64_t bytes, int64_t size);
// The file name part of a path (after the last '/').
std::string BaseName(const std::string& path);
std::wstring BaseName(const std::wstring& path);

// ---- Files on this machine -------------------------------------------------------

// The id both sides give a file: CRC-32 over the first 2 MiB of the file,
// its name as UTF-16LE and its size as 8 little-endian bytes, inverted.
// 0 when the file cannot be read.
int32_t MakeTransferFileId(const std::string& path);
// The size of an existing regular file; -1 when it cannot be opened (files
// are not locked by their users here, so this is no "in use" test), -2 when
// its size cannot be read (also for anything but a regular file, which is
// never opened: a named pipe would keep the caller waiting).
int64_t QueryFileSize(const std::string& path);
// folder/name, or folder/name(1).ext, name(2).ext ... until nothing exists
// at the path.
std::string MakeUniqueFilePath(const std::string& folder, const std::string& name);
// Makes the folder and the missing folders above it; true when the folder
// exists afterwards. The walk up stops at the root.
bool EnsureFolderExists(const std::string& path);
// Bytes free to the user on the file system that holds the path (or the
// nearest existing folder above it); none when that cannot be read.
std::optional<int64_t> FreeSpace(const std::string& path);
// The name a peer offered, as a file name that stays inside the folder it is
// joined to: none for empty names, ".", "..", names with a separator, absolute
// names and names with control characters.
std::optional<std::string> SafeOfferedName(const std::wstring& offered);

// ---- Offers ------------------------------------------------------------------------

constexpr int kMaxFilesInFlight = 4;
// The "limit_file_transfers" permission in MB: 500 when absent, below 1 or
// above 2048.
int TransferLimitMb(std::optional<int32_t> permission);
// The files a drop hands over: a file itself; a folder gives each regular,
// non-hidden file directly inside it (no sub-folders), in name order.
std::vector<std::string> CollectDroppedFiles(const std::vector<std::string>& dropped);
// A pairing key for the relay node: 128 random bits as 32 hex digits.
std::string MakeRelayKey();

// ---- Rights --------------------------------------------------------------------------

struct SendFileRights {
    bool inGroupOnly = false;           // "allow_sendfile_ingroup"
    bool designatedGranted = false;     // "allow_file_transfers_designated_groups"
    std::wstring designatedGroups;      // its text: group ids separated by ";"
    bool allowTransfers = false;        // "allow_file_transfers"
    std::wstring ownGroup;              // the user's own organisation group
};
// Whether the peer is in the tree of a group (the group or below it).
using InGroupTree = std::function<bool(const std::wstring& groupId)>;
// The peer may receive a direct transfer from the user.
bool CanSendFileTo(const SendFileRights& rights, const InGroupTree& peerInTree);

// ---- Offline files ---------------------------------------------------------------------

// The name an offline-file notice shows: whole up to 8 characters, else its
// first 4 characters before the last '.', "~1" and the part from the '.'.
std::wstring OfflineShownName(const std::wstring& name);
// The "limit_offline_file" permission in MB: 3 when absent, below 0 or above 12.
int OfflineLimitMb(std::optional<int32_t> permission);

enum class OfflineCheck {
    Ok,
    Locked,      // "“<shown>”正在被其他程序占用，无法发送该文件。"
    NameTooLong, // " 文件名太长，发送失败。"
    Folder,      // " 离线发送文件只支持单个文件的发送。"
    Empty,       // "“<shown>”为空文件，无法发送，请您重新选择。"
    TooLarge,    // " 文件大小超过<limit>M, 请重新选择一个。" (also a message box)
    Unreadable,  // the file cannot be opened: never sent, whatever the limit
};
struct OfflineCheckResult {
    OfflineCheck result = OfflineCheck::Ok;
    std::wstring notice; // the strip notice; empty for Ok
};
// Whether a file may go offline with the limit in MB (0: any size). A path
// whose lock test reports it locked (see SetLockProbe) is refused first.
OfflineCheckResult CheckOfflineFile(const std::string& path, int limitMb);
// An offline file travels inside one chat message, which must fit in one
// frame after the server has added what it adds on the way to the peer (its
// "from" and the like): this much of the frame is left for that.
constexpr uint64_t kOfflineServerHeadroom = 4096;
// A file of `size` bytes against `maxBytes`, the most the message can carry:
// TooLarge with " 文件大小超过<limit>M, 请重新选择一个。", the limit in MB with
// two decimals rounded down, when it is larger.
OfflineCheckResult CheckOfflineFileFits(uint64_t size, uint64_t maxBytes);
// Files another program holds locked. Linux has no sharing modes, so the
// check asks this probe (by default: an exclusive advisory lock held by
// someone else).
using LockProbe = std::function<bool(const std::string& path, int fd)>;
void SetLockProbe(LockProbe probe);

// ---- Received offline files (both conversation windows) -----------------------------

// Copies a received file to the path the user chose, replacing a file there
// (written whole or not at all). True only when the copy is complete, or
// when the chosen path names the stored file itself (compared as canonical
// paths, or as the same file), which then stays untouched.
bool SaveStoredFileAs(const std::string& stored, const std::string& chosen);
// Deletes a received file the user refused; true when it is gone.
bool DeleteStoredFile(const std::string& stored);

} // namespace chatfile
