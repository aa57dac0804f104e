// The presence decisions of the main window.
#include "mainwnd/main_presence.h"

#include "common/xml_document.h"

namespace mainwnd {

// Two command numbers lead to each state, so 1 and 43 both give kStateOnline. Any other number
// gives nullopt, and the kStatusChoice handler in MainSession then requests nothing.
std::optional<int> StateForMenuChoice(int choice)
{
    switch (choice) {
    case 1: case 43: return kStateOnline;
    case 2: case 44: return kStateBusy;
    case 3: case 45: return kStateAway;
    case 4: case 41: return kStateOffline;
    default: return std::nullopt;
    }
}

// Only decides; MainSession::RequestStatus carries the answer out. Positive targets are settled
// first, so the tests after the switch see only targets of zero or less.
StatusAction RequestStatusAction(int cur, int target)
{
    if (target > 0) {
        switch (cur) {
        case kStateDisconnected: return StatusAction::StartSignIn;
        case kStateOffline: return StatusAction::InitThenChange;
        case kStateConnecting: return StatusAction::Refused;
        default: return StatusAction::Change;
        }
    }
    if (target != 0 || cur >= 0)
        return StatusAction::Change;
    // Reached only with target 0 and a negative current state: a sign-in under way is cancelled,
    // anything else is refused.
    return cur == kStateConnecting ? StatusAction::CancelSignIn : StatusAction::Refused;
}

StatusDisplay DisplayFor(int state, const std::wstring& gender, const std::wstring& account)
{
    StatusDisplay d;
    // Returns before valid is set, which ApplyTray takes as the sign to leave the tray as it is.
    if (state < -2 || state > kDisplayLocked)
        return d;
    d.valid = true;
    d.nameLine = state >= 0;
    // An account of 300 characters is cut to 256; a shorter or empty one comes back whole, since
    // substr from position 0 does not throw.
    const std::wstring tip = account.substr(0, 256);
    switch (state) {
    case kStateDisconnected:
        d.stateImage = 0; d.tooltip = L"未登录"; d.icon = kIconOffline; d.effect = StatusEffect::LoginView;
        break;
    case kStateConnecting:
        d.stateImage = 0; d.tooltip = L"正在登录"; d.icon = kIconOffline; d.effect = StatusEffect::SigningIn;
        break;
    case kStateOffline:
        d.stateImage = 0; d.tooltip = L"离线"; d.icon = kIconOffline; d.effect = StatusEffect::Offline;
        break;
    case kDisplayLocked:
        d.tooltip = L"已锁定";
        d.icon = MainWindowController::TrayIconFor(kStateOnline, gender);
        break;
    default:
        d.stateImage = state;
        d.tooltip = tip;
        d.icon = MainWindowController::TrayIconFor(state, gender);
        break;
    }
    return d;
}

SignatureCommit CommitSignature(const std::wstring& text)
{
    SignatureCommit c;
    // The placeholder counts as nothing typed: it is shown again but never stored as a mood.
    if (text == kEmptySignature) {
        c.shown = kEmptySignature;
        return c;
    }
    // Emptying the signature is a real change, so the empty mood is saved while the placeholder is
    // shown.
    c.shown = text.empty() ? std::wstring(kEmptySignature) : text;
    c.save = true;
    c.mood = text;
    return c;
}

std::wstring SignatureForEditing(const std::wstring& shown) { return shown == kEmptySignature ? L"" : shown; }

std::wstring BuildMoodPresence(int id, const std::wstring& mood, const std::optional<MoodOwner>& owner)
{
    pugi::xml_document doc;
    XmlNode presence = CreateXmlElement(doc, L"presence");
    SetNodeAttributeInt64(presence, L"id", id);
    XmlNode moodNode = CreateXmlElement(doc, L"mood");
    SetNodeText(moodNode, mood);
    AppendXmlChild(presence, moodNode);
    if (owner) {
        XmlNode avatar = CreateXmlElement(doc, L"avatar");
        SetNodeText(avatar, owner->avatar);
        AppendXmlChild(presence, avatar);
        XmlNode vcard = CreateXmlElement(doc, L"vcard");
        XmlNode name = CreateXmlElement(doc, L"name");
        SetNodeText(name, owner->nickname);
        AppendXmlChild(vcard, name);
        XmlNode gender = CreateXmlElement(doc, L"gender");
        SetNodeText(gender, owner->gender);
        AppendXmlChild(vcard, gender);
        AppendXmlChild(presence, vcard);
    }
    return GetNodeXml(presence);
}

// The order of the tests is the rule: with state 1 and both flags set the answer is AskQuestion,
// and closeSetMin then counts only in CloseAfterQuestion.
CloseAction OnCloseRequest(int state, bool showTipClose, bool closeSetMin)
{
    if (state <= 0)
        return CloseAction::Quit;
    if (showTipClose)
        return CloseAction::AskQuestion;
    if (closeSetMin)
        return CloseAction::Minimise;
    return CloseAction::Quit;
}

CloseAction CloseAfterQuestion(bool confirmed, bool closeSetMin)
{
    if (!confirmed)
        return CloseAction::Nothing;
    return closeSetMin ? CloseAction::Hide : CloseAction::Quit;
}

} // namespace mainwnd
