/* The MSN Messenger bridge: signs one account in to the MSN Messenger
 * service, follows its contact list and presence, changes the own presence
 * and friendly name, and chats with contacts. Every result reaches the host
 * through one callback as a numbered event.
 *
 * Threads: the exports may be called from any one host thread. The callback
 * is called
 *   - on the host's thread while QUASEL_C_LogIn runs (status 1, and 0 and 11
 *     when the first connection fails),
 *   - on the notification connection's receive thread for the other events 0
 *     to 5 and event 7,
 *   - on the bridge's timer thread for status 0 when the server leaves a
 *     step of the sign-in or, once signed in, its pings unanswered,
 *   - on a switchboard connection's receive thread for event 6.
 * Status 0 (MSN_STATUS_FAILED) also ends a session whose notification
 * connection is lost: closed by the server, cut in the middle of a reply,
 * or sending a line or message too long to follow. The account is then
 * signed out; QUASEL_C_LogIn signs it in again.
 * The bridge never runs two callbacks at the same time.
 *
 * The service's values come from the program settings, section [MSN]:
 * NotificationHost, NotificationPort, ClientId, ClientCode, PassportUrl0 to
 * PassportUrl2 (https addresses, by the account's domain: free-mail, the
 * service's own domains, any other; another scheme fails the sign-in),
 * PassportCaFile (extra trusted certificates), MessengerSite, HtmlFolder
 * (where MainPage.htm is filled into MainPage_0.htm) and ContactLinkHost.
 * The bridge keeps no log. QUASEL_C_LogOut and
 * QUASEL_C_Release wait for a callback in progress on another thread to
 * return, and may also be called from inside the callback. */
#ifndef QUASEL_QUASEL_H
#define QUASEL_QUASEL_H

#ifdef __cplusplus
extern "C" {
#endif

#define QUASEL_EXPORT __attribute__((visibility("default")))

typedef struct MsnBridge MsnBridge;

/* text is NUL-terminated (or null), owned by the bridge and valid only during
 * the call; value is the text's length unless the event says otherwise. */
typedef void (*QUASEL_CALLBACK)(void* userData, int event, const char* text, int value);

enum {
    MSN_EVENT_STATUS = 0,           /* value: a status code below; text: own name with status 4 */
    MSN_EVENT_GROUP = 1,            /* group name as the server sent it (URL-encoded UTF-8);
                                       in these texts malformed UTF-8 arrives as U+FFFD */
    MSN_EVENT_CONTACT = 2,          /* account CR LF name CR LF status CR LF group */
    MSN_EVENT_INITIAL_PRESENCE = 3, /* account CR LF name CR LF status */
    MSN_EVENT_OFFLINE = 4,          /* account */
    MSN_EVENT_PRESENCE = 5,         /* account CR LF name CR LF status */
    MSN_EVENT_MESSAGE = 6,          /* peer account CR LF text ("Typing..." for a typing notice) */
    MSN_EVENT_ADD_REQUEST = 7       /* account CR LF name: a user added this account; answer
                                       with QUASEL_C_AnswerAddRequest or leave it pending */
};

enum {
    MSN_STATUS_FAILED = 0,
    MSN_STATUS_CONNECTING = 1,
    MSN_STATUS_REDIRECTING = 2,
    MSN_STATUS_AUTHENTICATING = 3,
    MSN_STATUS_ONLINE = 4,
    MSN_STATUS_LIST_LOADING = 5,
    MSN_STATUS_LIST_DONE = 6,
    MSN_STATUS_BAD_ACCOUNT = 11,
    MSN_STATUS_REDIRECT_FAILED = 12,
    MSN_STATUS_PASSPORT_REFUSED = 13
};

/* Own presence for QUASEL_C_ChangeState; any other value means online. */
enum {
    MSN_STATE_ONLINE = 0,
    MSN_STATE_BUSY = 1,
    MSN_STATE_IDLE = 2,
    MSN_STATE_BE_RIGHT_BACK = 3,
    MSN_STATE_AWAY = 4,
    MSN_STATE_ON_THE_PHONE = 5,
    MSN_STATE_OUT_TO_LUNCH = 6
};

/* Every export does nothing for a null handle. Texts are UTF-8. */
QUASEL_EXPORT MsnBridge* QUASEL_C_Ini(void);
/* Returns at once after the first connection; progress arrives as events. */
QUASEL_EXPORT void QUASEL_C_LogIn(MsnBridge* handle, const char* account, const char* password);
/* No event reaches the host after this returns. */
QUASEL_EXPORT void QUASEL_C_LogOut(MsnBridge* handle);
/* Sends to the contact whose account matches without regard to case;
 * opens a switchboard session first when none is open. */
QUASEL_EXPORT void QUASEL_C_SendMsg(MsnBridge* handle, const char* account, const char* text);
QUASEL_EXPORT void QUASEL_C_ChangeState(MsnBridge* handle, int state);
QUASEL_EXPORT void QUASEL_C_SetMsnCallBack(MsnBridge* handle, void* userData, QUASEL_CALLBACK callback);
QUASEL_EXPORT void QUASEL_C_RenameMyName(MsnBridge* handle, const char* name);
/* Answers an add request of event 7: allow != 0 puts the account on the
 * allow list (and the forward list), 0 on the block list. Does nothing for
 * an account with no pending request. */
QUASEL_EXPORT void QUASEL_C_AnswerAddRequest(MsnBridge* handle, const char* account, int allow);
QUASEL_EXPORT void QUASEL_C_Release(MsnBridge* handle);

#ifdef __cplusplus
}
#endif

#endif
