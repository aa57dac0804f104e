// The vote window's skin front end: it opens the form "DUIVote" on the
// window, hosts the window's four panels in the form's host elements, draws
// the three-tab strip and turns clicks into private messages to the window.
#pragma once

#include "ui/skin_front_end.h"

#include <array>
#include <string>

class QWidget;

// Messages the front end posts to the vote window (wParam 0, lParam 0).
constexpr uint32_t WM_VOTE_SHOW_CURRENT = 4829;
constexpr uint32_t WM_VOTE_SHOW_HISTORY = 4830;
constexpr uint32_t WM_VOTE_SHOW_CREATE = 4831;
constexpr uint32_t WM_VOTE_MINIMISE = 4832;
constexpr uint32_t WM_VOTE_CLOSE = 4833;

// The panels in the order the window hands them over, which is also the
// order of their host elements.
enum VotePanelIndex { kVoteHistoryPanel = 0, kVoteCurrentPanel = 1, kVoteCreatePanel = 2, kVoteDetailPanel = 3 };

// The tabs: 0 history, 1 current votes, 2 new vote.
constexpr int kVoteTabCount = 3;

// Where a tab button stands: the selected one a pixel lower.
struct VoteTabRows {
    int top;
    int bottom;
};
VoteTabRows VoteTabGeometry(bool selected);
// Whether tab `tab` is shown after selecting `selected`: the new-vote tab
// only once it is selected or has been opened; the other two always.
bool VoteTabShown(int tab, int selected, bool newVoteTabOpened);

// UI thread.
class CVoteDlgUI : public CSkinFrontEndT<DUIVoteDlgNotify> {
public:
    CVoteDlgUI() : CSkinFrontEndT(L"DUIVote") {}

    // Opens the form on `host` for the window `owner` and attaches the four
    // panels (history, current, new vote, detail) to their host elements.
    // 1 when the form is open and every panel placed, else 0 (logged).
    int Init(QWidget* host, platform::WindowHandle owner, QWidget* history, QWidget* current, QWidget* create,
             QWidget* detail);

    // Redraws the tab strip for tab 0, 1 or 2; other values change nothing.
    // Always 1.
    int SelectTab(int tab);
    // The text of "VoteSta2". Always 1.
    int SetStatusText(const std::wstring& text);
    // Hides the new-vote tab and takes its pressed face away (the create
    // panel's cancel). That the tab was opened is not forgotten.
    void CloseNewVoteTab();
    bool NewVoteTabOpened() const { return m_newVoteTabOpened; }

    // The host element of a panel (VotePanelIndex), or null.
    ISkinElement* Host(int panel);
    static const wchar_t* HostName(int panel);
    static const wchar_t* TabName(int tab);

    int32_t OnEvent(ISkinForm* source, int32_t code, intptr_t param, intptr_t extra) override;

protected:
    int InitView() override;

private:
    std::array<QWidget*, 4> m_panels{};
    bool m_newVoteTabOpened = false;
};
