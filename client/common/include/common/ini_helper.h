// The INI helper through which the settings files (imset.ini, userset.ini)
// are read and written: SimpleIni documents of UTF-8 text with
// case-insensitive section and key names, one value per key and multi-line
// values, so sections and keys the program does not know survive a rewrite.
// Wide text at this interface, converted to UTF-8 at the boundary.
// Not thread-safe: a document belongs to the operation that made it; the
// warning hook may be set from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/simpleini.h"

using IniDocument = CSimpleIniA;
using IniPtr = std::unique_ptr<IniDocument>;

// A new empty document with the settings above; empty when it cannot be
// allocated.
IniPtr CreateIni();
void DestroyIni(IniPtr& ini);

// How LoadIni takes a file of no bytes: as a file without settings (one
// that may be empty, such as imset.ini before any server was set), or as
// damaged (one the program always writes with settings in it, such as
// userset.ini: emptied, it lost them).
enum class IniEmptyFile { Allowed, Damaged };

// True when the file was read. A missing or unreadable file gives false
// without a warning; a missing path or document gives false with one. A
// file that is not text (zero bytes in it) or whose last line was cut short,
// or an empty one where `empty` says so, is damaged: it is moved aside
// (platform::KeepDamagedAside), logged, reads as missing, and the user is
// told once (a Reset warning) that its settings were reset.
// Temporaries a killed save left beside the file are removed first.
bool LoadIni(const std::wstring& path, IniDocument* ini, IniEmptyFile empty = IniEmptyFile::Allowed);
// True when the whole file was written (platform::WriteFileAtomically, with
// `mode` as its mode; -1 keeps the old file's); otherwise logs, warns
// (naming the file) and gives false, the old file untouched.
bool SaveIni(const std::wstring& path, IniDocument* ini, int mode = -1);
// Sets (replaces) the value of `key` in `section`; warns "set config failed"
// and gives false when it cannot.
bool SetIniValue(IniDocument* ini, std::wstring_view value, std::wstring_view key, std::wstring_view section);

// Shows a warning built from `subject` and the current errno: "subject:
// reason", or the subject alone when errno is 0. At most 1024 characters.
void ShowIniError(std::wstring_view subject);

// Where the warnings go. A library without windows cannot show a message
// box itself: the GUI sets a hook that shows one (caption, text); without a
// hook the warning is written to the log. An empty hook restores that.
// A failure is shown while the caller waits; a reset (a damaged file the
// program goes on without) is told once the current work is done, so the
// load that found it returns at once.
enum class IniWarningKind { Failure, Reset };
using IniWarningHook =
    std::function<void(const std::wstring& caption, const std::wstring& text, IniWarningKind kind)>;
void SetIniWarningHook(IniWarningHook hook);
bool HasIniWarningHook();
// The caption every warning of the helper carries.
inline constexpr wchar_t kIniWarningCaption[] = L"OvikIM";
