// The files of the mail dialogs and the texts they build. No widgets; any
// thread, one call at a time per file.
//
//   immst.mst   - personal folder; the SMTP settings of the composer, an INI
//                 document with one section "smtp" (t, orset, s, pt, u, p),
//                 written whole, readable by the user alone (0600);
//   ~<account>.htm    - temporary folder; the signature (HTML body text);
//   <account>tmp.htm  - temporary folder; the composer's first body.
// Every file is written whole or not at all.
#pragma once

#include <optional>
#include <string>

// The values of section "smtp"; a missing key reads as empty. Values are
// read whole.
struct MailSettings {
    std::wstring t;      // "1" built-in client, anything else but "" webmail
    std::wstring orset;  // "1" or "" the default settings, else own
    std::wstring s;      // server host
    std::wstring pt;     // port, decimal
    std::wstring u;      // user name, also the sender
    std::wstring p;      // EncryptSavedPassword of the password
};

// The personal folder + "immst.mst".
std::wstring MailSettingsPath();
bool MailSettingsExists(const std::wstring& path);
// Nothing when the file is missing or unreadable.
std::optional<MailSettings> ReadMailSettings(const std::wstring& path);
// Writes all six keys, keeping whatever else the file holds; mode 0600.
bool WriteMailSettings(const std::wstring& path, const MailSettings& settings);
// True when "t" or "orset" read as on: empty or "1".
inline bool MailSwitchOn(const std::wstring& value) { return value.empty() || value == L"1"; }

// The password to give the SMTP server: the stored one, or, when none is
// stored and the user name is the signed-in account, the sign-in password
// (the composer never copies that into the file). Empty when there is none.
std::wstring MailPassword(const MailSettings& settings, const std::wstring& account,
                          const std::wstring& loginPassword);
// What "p" gets for a password typed on the mail page: empty when it is the
// sign-in password of the signed-in account, else the coded password.
std::wstring StoredMailPassword(const std::wstring& user, const std::wstring& password, const std::wstring& account,
                                const std::wstring& loginPassword);

// The temporary folder + "~" + account + ".htm"; empty when the account
// cannot be part of a file name.
std::wstring SignatureFilePath(const std::wstring& account);
// The temporary folder + account + "tmp.htm"; empty as above.
std::wstring MailStartBodyPath(const std::wstring& account);
// Texts of these files are UTF-8, the system's own code page here (the
// first-body file too, which other systems kept as UTF-16). An account that
// could name another folder ("/", "..") gets no file at all.
// The signature text (UTF-8); nothing when missing, unreadable or empty.
std::optional<std::string> ReadSignatureFile(const std::wstring& account);
bool WriteSignatureFile(const std::wstring& account, const std::wstring& html);
// The composer's first body: the separator line and the signature, written
// to the first-body file. Nothing when there is no signature text.
std::optional<std::wstring> BuildStartBody(const std::wstring& account);

// The business card of `account` as signature text: name, duty, e-mail,
// telephone and mobile from the card cache, each escaped for HTML, since the
// card's values come from the server and must not turn into markup.
std::wstring CardSignatureText(const std::wstring& account);

// Plain chat text as mail HTML: one leading line end dropped, the text
// escaped, line ends turned into "<br>".
std::wstring PlainTextToMailHtml(std::wstring text);
std::wstring EscapeHtml(const std::wstring& text);

// The send-result tip's code for a status of the mail library.
int SendStatusToTipCode(int status);
// The text of a tip code; empty for a code without one.
std::wstring SendTipText(int code);

// The largest total of a mail's attachments: 20 MiB.
inline constexpr unsigned long long kMaxAttachmentBytes = 0x1400000ULL;
