// Folders of the utility layer. Every folder ends with "/" so callers append
// file names directly. With OVIK_HOME set, everything lives below it
// (data/, config/, cache/, run/), which keeps tests out of the real home.
#pragma once

#include <string>

namespace platform {

// The folder of the running program (where imset.ini ships).
std::wstring GetAppPath();
// Tests and tools may point the program folder elsewhere.
void SetAppPath(const std::wstring& folder);

std::wstring GetDataDir();    // $XDG_DATA_HOME/OvikIM/
std::wstring GetConfigDir();  // $XDG_CONFIG_HOME/OvikIM/
std::wstring GetCacheDir();   // $XDG_CACHE_HOME/OvikIM/
std::wstring GetTempDir();    // <cache>/tmp/
// A 0700 folder for lock files and local sockets ($XDG_RUNTIME_DIR/ovikim/).
std::wstring GetRuntimeDir();
std::wstring GetIMLogDir();   // <cache>/log/

// Per-user folders. Before CreateIMDirs they point into the data folder
// itself; afterwards into the signed-in account's folder.
std::wstring GetPersonalDir();
std::wstring GetAvatarDir();
std::wstring GetPictureDir();
// The picture folder's name inside a personal folder; the history manager
// finds the pictures under the same name.
inline constexpr const wchar_t* kPictureFolderName = L"Picture/";
std::wstring GetCustomFaceDir();
std::wstring GetMyIMFilesDir();
// The user's own pictures of the picture chooser.
std::wstring GetMyHeaderDir();

// The personal folder of an account below the data folder, whether or not
// it exists; empty when the account is no plain name (empty, "/" or NUL in
// it, "." or "..").
std::wstring PersonalDirFor(const std::wstring& account);
// Creates the personal folders of an account (PersonalDirFor) and makes
// them current. False when the name is refused or a folder cannot be made.
bool CreateIMDirs(const std::wstring& account);
// The same with the personal folder given whole.
bool CreateIMDirsBy(const std::wstring& personalFolder);

// Makes a folder and its parents; private ones get mode 0700.
bool MakeDirs(const std::string& folder, bool privateToUser = false);

} // namespace platform
