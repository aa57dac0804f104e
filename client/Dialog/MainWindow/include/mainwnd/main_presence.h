// The presence decisions of the main window, without any widget: the
// presence menu, what a requested presence does in each state, what each
// state shows in the front end and the tray, the signature's commit and its
// presence stanza, and the close request. UI thread.
#pragma once

#include "mainwnd/main_window_controller.h"

#include <optional>
#include <string>

namespace mainwnd {

// The presence menu's choice (1/43, 2/44, 3/45, 4/41); nothing for others.
std::optional<int> StateForMenuChoice(int choice);

// What a request for `target` does at the current state `cur`.
enum class StatusAction {
    Refused,          // false, nothing changes
    StartSignIn,      // a full sign-in with the target
    InitThenChange,   // from offline: the session again, then the change
    Change,           // the state machine's change
    CancelSignIn,     // connecting and offline asked: the sign-in is cancelled
};
StatusAction RequestStatusAction(int cur, int target);

// The "locked" tray display, no state of the state machine.
constexpr int kDisplayLocked = 4;
enum class StatusEffect { None, LoginView, SigningIn, Offline };
struct StatusDisplay {
    bool valid = false;
    int stateImage = -1;   // -1: unchanged
    std::wstring tooltip;  // at most 256 characters
    TrayIcon icon = kIconOffline;
    StatusEffect effect = StatusEffect::None;
    bool nameLine = false; // the name line follows the state
};
StatusDisplay DisplayFor(int state, const std::wstring& gender, const std::wstring& account);

// The signature edit's text committed.
struct SignatureCommit {
    std::wstring shown;       // what the front end and the edit show
    bool save = false;        // the mood is stored and the presence sent
    std::wstring mood;        // the mood stored
};
SignatureCommit CommitSignature(const std::wstring& text);
// What the edit gets when editing starts: the placeholder gives an empty edit.
std::wstring SignatureForEditing(const std::wstring& shown);

// The presence stanza of a new mood (no type, no status).
struct MoodOwner {
    std::wstring avatar;
    std::wstring nickname;
    std::wstring gender;
};
std::wstring BuildMoodPresence(int id, const std::wstring& mood, const std::optional<MoodOwner>& owner);

// The close request (the close button and Alt+F4).
enum class CloseAction { AskQuestion, Hide, Minimise, Quit, Nothing };
// `state`: the current state. The question (bShowTipClose) comes first; its
// answer is then given to CloseAfterQuestion.
CloseAction OnCloseRequest(int state, bool showTipClose, bool closeSetMin);
// `confirmed`: the question's OK; `closeSetMin` read again after it.
CloseAction CloseAfterQuestion(bool confirmed, bool closeSetMin);

} // namespace mainwnd
