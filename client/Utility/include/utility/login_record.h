// The accounts that signed in on this computer before (global.xml in the
// program folder), the process-wide record of the chosen account, and the
// saved-password files, one per account, enciphered, in a folder readable by
// the user only.
// UI thread only; the record is process-wide and unlocked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct LoginUserRecord {
    int32_t loaded = 0;         // 1 once LoadGlobalUserRecord found the entry
    std::wstring account;       // at most 127 characters
    std::wstring password;      // plain text, empty when none is saved
    std::wstring status;        // at most 127 characters
    std::wstring infoPath;      // at most 259 characters
    std::wstring fileTransPath; // at most 259 characters
    int32_t skinIndex = 0;
    bool savePassword = false;
    bool autoLogin = false;
};

// Makes the process-wide record (empty); false when memory is short. A
// second call starts it afresh.
bool CreateLoginUserRecord();
// The record, or null before CreateLoginUserRecord.
LoginUserRecord* GetLoginUserRecord();
// The record's personal-information folder (the signed-in account's personal
// folder from the start of its sign-in on); false when there is no record.
bool GetLoginInfoPath(std::wstring& out);

// The account names of global.xml: the one saved last first, the others in
// file order. True when there is at least one.
bool LoadGlobalUserList(std::vector<std::wstring>& list);
// Fills the record from the account's entry (moving a password kept in the
// file by older versions out into the password file). Null when there is no
// record or global.xml cannot be opened.
LoginUserRecord* LoadGlobalUserRecord(const std::wstring& account);
// Writes the record's entry into global.xml and keeps or deletes its
// password file. The file is replaced whole (a temporary file renamed over
// it); a file that does not parse is kept aside as "global.xml.damaged"
// rather than lost. False when there is no record or the file cannot be
// written.
bool SaveGlobalUserRecord();
// Removes every entry of the account; the password file stays. False when
// the file had to be rewritten and could not be.
bool RemoveGlobalUserRecord(const std::wstring& account);

// The saved-password text (Base64, as EncryptSavedPassword makes it) into
// the account's password file: 0 written, 1 not.
int WriteSavedPasswordFile(const std::wstring& savedText, const std::wstring& account);
// 0 when the file was read (`password` stays empty for an empty file); 1
// when it cannot be opened, or holds more than a password can be (more than
// 128 enciphered bytes, that is passwords over 64 characters).
int ReadSavedPasswordFile(const std::wstring& account, std::wstring& password);
// Always 0.
int DeleteSavedPasswordFile(const std::wstring& account);

// The program folder's global.xml.
std::wstring GlobalXmlPath();
// The account's password file. Characters other than letters, digits and
// ". _ @ -" are written as %XX of their UTF-8 bytes, so an account name can
// never name another folder.
std::wstring SavedPasswordFilePath(const std::wstring& account);
