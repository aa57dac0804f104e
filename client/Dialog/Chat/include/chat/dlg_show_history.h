// The history pane of the conversation windows: a child window on the
// right of a chat or group-chat window that reads the conversation from its
// own connection to the history store and shows it page by page, 20
// records a page, opening on the last page, in a read-only rich edit. Its
// pager rules are chat::CHistoryPaging. A page is counted, read and parsed
// apart from the window thread (chat::CHistoryPageReader) and put into the
// view a record a turn, so a page of chats of megabytes never holds the
// window.
#pragma once

#include "chat/history_page_reader.h"
#include "chat/history_pane_logic.h"

#include "platform/history_store.h"
#include "platform/winmsg.h"

#include <QWidget>

#include <deque>
#include <memory>
#include <string>
#include <vector>

class CChatShowHistoryUI;
class CPageNumEdit;
class CVisRichEditCtrl;

// What the pane needs of the rest of the client; the program uses the
// default, tests install their own. UI thread.
class IHistoryPaneEnvironment {
public:
    virtual ~IHistoryPaneEnvironment() = default;
    // The personal folder (ending with '/'); the store is "history.db" in it.
    virtual std::wstring PersonalDir();
    // The signed-in account; empty before sign-in.
    virtual std::wstring Account();
    // The display name of a sender; empty when it has none.
    virtual std::wstring DisplayName(const std::wstring& uid);
    virtual void MessageBox(QWidget* parent, const std::wstring& text);
    // Starts the history manager with the arguments; false when it could not start.
    virtual bool StartHistoryManager(const std::vector<std::string>& arguments);
    // The pane's store found history.db damaged and set it aside (empty:
    // no fresh store could be made); told as the client's own store tells it.
    virtual void HistoryDamaged(const std::string& aside, const std::string& error);
};
void SetHistoryPaneEnvironment(IHistoryPaneEnvironment* environment); // null: the default
IHistoryPaneEnvironment& HistoryPaneEnvironment();

// Owner-window messages the pane sends when its close button is pressed:
// the one-to-one window's and the group window's history toggles.
inline constexpr uint32_t kChatHistoryToggle = 3143;
inline constexpr uint32_t kGroupHistoryToggle = 3537;

// UI thread.
class CDlgShowHistory : public QWidget, public platform::CWindowBase {
public:
    CDlgShowHistory();
    ~CDlgShowHistory() override;

    // Makes the pane a hidden child of `parent`; `owner` is the conversation
    // window whose history toggle the close button calls. 0 made, 1 failed
    // (logged); the owner then deletes the pane.
    int Create(QWidget* parent, platform::WindowHandle owner);
    // A new pane made with Create; null (logged) when it could not be made:
    // the conversation window then goes on without one.
    static CDlgShowHistory* Make(QWidget* parent, platform::WindowHandle owner);
    // Counts the records of the peer (kind 1) or room (any other kind) and
    // shows the last page, once read. True.
    bool ShowHistory(int kind, const std::wstring& query);
    // Shows one page once read (page 0 and below: nothing).
    void ShowPage(int page);
    // A page asked for is still read or put into the view.
    bool PageLoading() const { return m_loading; }

    int RefreshSkin() { return ApplySkin(); }
    int ApplySkin();
    // Clears the view, detaches it and destroys the pane's window.
    void ClosePane();
    // Empties the view; a page still read or put in is dropped.
    void ClearView();

    // Message handlers.
    void OnCloseHistory();
    void OnMoreHistory();
    void OnPrevPage();
    void OnNextPage();
    void OnFirstPage();
    void OnLastPage();
    void OnGoToPage();

    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    CChatShowHistoryUI* FrontEnd() const { return m_frontEnd.get(); }
    CPageNumEdit* PageEdit() const { return m_pageEdit; }
    CVisRichEditCtrl* View() const { return m_view; }
    int Pages() const { return m_paging.Pages(); }
    int CurrentPage() const { return m_currentPage; }
    int Kind() const { return m_kind; }
    // Records shown on the current page (skipped ones aside).
    int ShownRecords() const { return m_shown; }
    std::wstring PagesText() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void SetPageText(int page);
    // Asks the reader for a page (nullopt: the last, counted first).
    void RequestPage(std::optional<int> page);
    // On the window thread: a page the reader read.
    void PageRead(chat::HistoryPage&& page);
    // Puts the next record read into the view; the rest on later turns.
    void PutNextRecord(uint64_t serial);
    // Links the addresses of the record put in last, a step a turn, then
    // goes on to the next record.
    void LinkNextStep(uint64_t serial);

    std::unique_ptr<CChatShowHistoryUI> m_frontEnd;
    CPageNumEdit* m_pageEdit = nullptr; // children of the pane
    CVisRichEditCtrl* m_view = nullptr;
    std::unique_ptr<chat::CHistoryPageReader> m_reader;
    uint64_t m_serial = 0;                     // of the page wanted last
    std::deque<chat::HistoryPageEntry> m_toPut; // read, not yet in the view
    bool m_loading = false;
    // The part of the record put in last whose addresses are still to be
    // made links.
    int m_linkFrom = 0;
    int m_linkEnd = 0;
    std::wstring m_query;
    his_feild_st m_filter;
    platform::WindowHandle m_owner = 0;
    int m_kind = 1;
    chat::CHistoryPaging m_paging;
    int m_currentPage = 0;
    int m_shown = 0;
    // The view stands at the end of its text and follows it as the page's
    // layout makes the text taller.
    bool m_atEnd = true;
};
