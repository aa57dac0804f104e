/*
 * Drives the skin side of the vote window: it attaches the four panels to their host elements,
 * draws the tabs and turns skin events into messages posted to the window. A click changes the tab
 * faces at once, while the panel changes later, when the window handles the posted message. The
 * panel and tab positions used here are shared with the window, which calls SelectTab and Host
 * with the same numbers.
 */
#include "vote/vote_dlg_ui.h"

#include "event/client_log.h"
#include "platform/log.h"
#include "skinres/skin_res.h"

namespace {

// Indexed by panel: 0 history, 1 current, 2 create, 3 detail. m_panels is filled in the same
// order, and InitView pairs the two by index.
constexpr const wchar_t* kHosts[4] = {L"HwndObj_ShowHistoryListForm", L"HwndObj_ShowCurrentListForm",
                                      L"HwndObj_CreateVoteForm", L"HwndObj_RWDetailVoteForm"};
// Indexed by tab: 0 history, 1 current, 2 new vote. The detail panel has no tab.
constexpr const wchar_t* kTabs[kVoteTabCount] = {L"TButtonOld", L"TButtonCurr", L"TButtonNewRight"};

// The skin's tab faces, by their state image numbers.
constexpr int kTabNormalImage = 4;
constexpr int kTabPressedImage = 5;

} // namespace

// The selected tab sits one row lower, 49 to 70 against 48 to 69; the height is 21 in both cases.
VoteTabRows VoteTabGeometry(bool selected)
{
    return selected ? VoteTabRows{49, 70} : VoteTabRows{48, 69};
}

// Tabs 0 and 1 are always shown. The new vote tab shows while selected or once it has been opened:
// with tab 1 selected, (2, 1, false) gives false and (2, 1, true) gives true.
bool VoteTabShown(int tab, int selected, bool newVoteTabOpened)
{
    return tab != 2 || selected == 2 || newVoteTabOpened;
}

// An index out of range gives an empty string, not null, so the result can be used as text
// untested. TabName keeps the same rule.
const wchar_t* CVoteDlgUI::HostName(int panel)
{
    return panel >= 0 && panel < 4 ? kHosts[panel] : L"";
}

const wchar_t* CVoteDlgUI::TabName(int tab)
{
    return tab >= 0 && tab < kVoteTabCount ? kTabs[tab] : L"";
}

// Null for an index out of range as well as for a host the skin lacks, so callers test the result.
ISkinElement* CVoteDlgUI::Host(int panel)
{
    return panel >= 0 && panel < 4 ? Element(kHosts[panel]) : nullptr;
}

int CVoteDlgUI::Init(QWidget* host, platform::WindowHandle owner, QWidget* history, QWidget* current,
                     QWidget* create, QWidget* detail)
{
    // Stored before the base Init, because InitView reads them to attach each panel.
    m_panels = {history, current, create, detail};
    return CSkinFrontEnd::Init(host, owner);
}

// Returns 1 on success and 0 at the first panel that is missing, has no host or cannot be
// attached; Attach itself reports success as 0.
int CVoteDlgUI::InitView()
{
    for (int panel = 0; panel < 4; ++panel) {
        ISkinElement* element = Host(panel);
        if (!element || !m_panels[size_t(panel)] || element->Attach(m_panels[size_t(panel)]) != 0) {
            OVIK_LOG_PV(ClientLog());
            return 0;
        }
    }
    // The new vote tab starts hidden until it is opened; a skin without it is accepted.
    if (ISkinElement* newRight = Element(L"TButtonNewRight"))
        newRight->SetVisible(false, 0);
    return 1;
}

// Redraws the tabs for the given selection without switching panels or posting a message. The
// result is 1 in every case; a tab out of range changes nothing.
int CVoteDlgUI::SelectTab(int tab)
{
    if (tab < 0 || tab >= kVoteTabCount)
        return 1;
    if (ISkinElement* line = Element(L"StaticTABLine"))
        line->SetVisible(true, -1);
    CSkinRes* resources = GetAppSkinRes();
    ISkinImage* pressed = nullptr;
    ISkinImage* normal = nullptr;
    if (resources && GetEngine()) {
        pressed = static_cast<ISkinImage*>(
            GetEngine()->FindObject(SKIN_KIND_IMAGE, resources->GetStateImageName(kTabPressedImage), nullptr));
        normal = static_cast<ISkinImage*>(
            GetEngine()->FindObject(SKIN_KIND_IMAGE, resources->GetStateImageName(kTabNormalImage), nullptr));
    }
    for (int i = 0; i < kVoteTabCount; ++i) {
        ISkinElement* button = Element(kTabs[i]);
        if (!button)
            continue;
        const bool selected = i == tab;
        const VoteTabRows rows = VoteTabGeometry(selected);
        // Works on a copy of the button's rectangle, so left and right stay as the skin set them
        // and only the rows move.
        CSkinRect rect(*button->GetRect());
        rect.PutTop(rows.top);
        rect.PutBottom(rows.bottom);
        // Hidden while it is moved, then shown again only if VoteTabShown allows it, so an
        // unopened new vote tab stays hidden.
        button->SetVisible(false, 0);
        button->PutRect(&rect);
        if (VoteTabShown(i, tab, m_newVoteTabOpened))
            button->SetVisible(true, -1);
        if (selected) {
            // The pressed face for the normal, disabled and hover states
            // (the engine's buttons have no fourth state to give it).
            for (int state : {SKIN_STATE_NORMAL, SKIN_STATE_DISABLED, SKIN_STATE_HOVER})
                button->SetStateImage(state, pressed);
        } else {
            button->SetStateImage(SKIN_STATE_NORMAL, normal);
        }
        button->Refresh();
    }
    return 1;
}

int CVoteDlgUI::SetStatusText(const std::wstring& text)
{
    if (ISkinElement* status = Element(L"VoteSta2"))
        SetSkinElementText(text, status);
    return 1;
}

void CVoteDlgUI::CloseNewVoteTab()
{
    // The tab loses its pressed face; the flag that it was opened stays, so
    // the next tab selection shows it again.
    if (ISkinElement* newRight = Element(L"TButtonNewRight")) {
        newRight->SetVisible(false, 0);
        CSkinRes* resources = GetAppSkinRes();
        if (resources && GetEngine())
            if (auto* normal = static_cast<ISkinImage*>(GetEngine()->FindObject(
                    SKIN_KIND_IMAGE, resources->GetStateImageName(kTabNormalImage), nullptr)))
                for (int state : {SKIN_STATE_NORMAL, SKIN_STATE_DISABLED, SKIN_STATE_HOVER})
                    newRight->SetStateImage(state, normal);
    }
}

// Messages are posted, not handled here, so the skin's event call returns before the window acts
// on them, for instance by closing. Returns 0 for each event.
int32_t CVoteDlgUI::OnEvent(ISkinForm*, int32_t code, intptr_t param, intptr_t)
{
    DUIVoteDlgNotify* notify = GetNotify();
    if (!notify)
        return 0;
    if (code == SKIN_EVENT_TAB_CHANGED) {
        // These numbers are not SelectTab's: here 1 is current and 2 is history, while SelectTab
        // takes 1 for current and 0 for history. The tab faces are not redrawn on this path.
        switch (param) {
        case 1:
            notify->Post(WM_VOTE_SHOW_CURRENT);
            break;
        case 2:
            notify->Post(WM_VOTE_SHOW_HISTORY);
            break;
        case 3:
            notify->Post(WM_VOTE_SHOW_CREATE);
            break;
        default:
            break;
        }
        return 0;
    }
    // For a click, param identifies the element that was hit; 0 names none.
    if (code != SKIN_EVENT_CLICK || param == 0)
        return 0;
    if (IsElement(param, L"TButtonNewLeft")) {
        // Once set, the flag keeps the right-hand tab visible after another tab is chosen:
        // SelectTab(0) then finds VoteTabShown(2, 0, true) true.
        m_newVoteTabOpened = true;
        SelectTab(2);
        notify->Post(WM_VOTE_SHOW_CREATE);
    } else if (IsElement(param, L"TButtonCurr")) {
        SelectTab(1);
        notify->Post(WM_VOTE_SHOW_CURRENT);
    } else if (IsElement(param, L"TButtonOld")) {
        SelectTab(0);
        notify->Post(WM_VOTE_SHOW_HISTORY);
    } else if (IsElement(param, L"TButtonNewRight")) {
        SelectTab(2);
        notify->Post(WM_VOTE_SHOW_CREATE);
    } else if (IsElement(param, L"VoteBtnMin")) {
        notify->Post(WM_VOTE_MINIMISE);
    } else if (IsElement(param, L"VoteBtnClose")) {
        notify->Post(WM_VOTE_CLOSE);
    }
    return 0;
}
