// libVortel: watches one IMAP inbox for new mail on behalf of a host program.
// The host creates a session, connects it, registers its callbacks and logs
// in; the library then polls on its own threads and reports the unread count
// and each new unseen message as a small XML notice (UTF-8 text).
//
// Every function takes the session first and returns false (does nothing)
// for a null session. Callbacks run on the session's receive thread; the
// host must not release the session from inside one.
#pragma once

#include <stdbool.h>

#if defined(__GNUC__)
#define VORTEL_API __attribute__((visibility("default")))
#else
#define VORTEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// The count slot: (user data, notice, notice length in bytes). Besides the
// unread count (message type "mail_ddr") it gets a notice of type
// "mail_lost" when the connection ends while logged in without the host
// asking: the server closed it, or left a command unanswered for a minute.
// The session is then as before IMAP_C_Connect.
typedef void (*ImapRevCallback)(void* userData, const char* notice, int length);
// The mail slot: (user data, notice).
typedef void (*ImapMailCallback)(void* userData, const char* notice);

// A new session, or null when memory runs out. Opens the module log.
VORTEL_API void* IMAP_C_Ini(void);
// Connects to the IMAP server at a dotted IPv4 address (port 143 unless the
// [Vortel] Port setting says otherwise) and waits about 2 s for its greeting.
VORTEL_API bool IMAP_C_Connect(void* session, const char* serverAddress);
// Closes the connection and stops polling; true when a connection was closed.
VORTEL_API bool IMAP_C_DisConnect(void* session);
// Logs in and waits about 2 s for the answer; the inbox is then selected and
// polled without further calls. User name and password holding CR, LF or
// NUL are refused.
VORTEL_API bool IMAP_C_LogIn(void* session, const char* user, const char* password);
// Sends LOGOUT without waiting; false unless logged in.
VORTEL_API bool IMAP_C_LogOut(void* session);
// Stores (user data, function) in both slots: new-mail notices call it as an
// ImapMailCallback, count notices as an ImapRevCallback.
VORTEL_API bool IMAP_C_SetMailCallBack(void* session, void* userData, void* function);
// Every (seconds / 30)-th poll also runs a full check for new mail.
VORTEL_API bool IMAP_C_SetGetMailTime(void* session, int seconds);
// Stops the session's threads, frees it and releases the module log.
VORTEL_API bool IMAP_C_Release(void* session);

#ifdef __cplusplus
}

// Stores (user data, function) in the count slot only. Exported under its
// C++ name, as the library always has: a host that binds it by name looks up
// the mangled name "_Z21IMAP_C_SetRevCallBackPvS_S_" (the Windows compiler's
// is "?IMAP_C_SetRevCallBack@@YA_NPAX00@Z").
VORTEL_API bool IMAP_C_SetRevCallBack(void* session, void* userData, void* function);
#endif
