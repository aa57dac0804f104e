// The friends that match the main window's search box: a friend view whose
// rows come from a result tree of the friend store's search instead of the
// whole list. It shows offline friends too, does not follow presence
// changes between searches (the rows' records are live, so icons and counts
// still change on a repaint), and tells the main window that its menus
// belong to the search view (wParam 1). UI thread only.
#pragma once

#include "friendlist/frind_list_ctrl.h"

// Shared with the other search view; defined once for a file that uses both.
#ifndef OVIK_NO_SEARCH_MATCH_TEXT
#define OVIK_NO_SEARCH_MATCH_TEXT
inline constexpr wchar_t kNoSearchMatch[] = L"没有符合您搜索条件的联系人";
#endif

// The order of a group name and a result node's group: -1 when the node is
// missing, is no group node, or has no named group; else the UTF-16 order
// of the two names as -1, 0 or 1.
int CompareGroupName(const std::wstring& name, const GroupNode* node);

class CFriendSearchDlg : public CFrindListCtrl {
public:
    CFriendSearchDlg(CFrindListMgr* model, FriendListStyle style, QWidget* parent = nullptr);
    ~CFriendSearchDlg() override;

    // Replaces the rows with the friends matching the text (blanks at both
    // ends ignored, letters lowered). 1 after a search, 0 without a model.
    int Search(const std::wstring& text);
    // "(online/total)" of a result group, empty when the result has none of
    // that name.
    std::wstring CountResultGroup(const std::wstring& name) const;
    const GroupTree& result() const { return m_result; }

    void SetOnlineOnly(bool on) override;
    int FillUsers() override;
    bool ShouldShow(const UserEntry&, bool) const override { return true; }
    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

protected:
    std::wstring GroupCountsText(const GroupInfo& group) const override;
    uintptr_t MenuSource() const override { return 1; }
    void PaintOverlay(QPainter& painter) override;

private:
    void FillResultTree();

    GroupTree m_result{false};   // borrows the friend store's records
};
