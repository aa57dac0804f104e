// The history manager's main window: the conversation tree on the left, the
// message view with its pager and the search, export, delete and back
// buttons on the right. It wires the widgets to CHistoryBrowser and paints
// its pages with CMsgWriter.
#pragma once

#include "history/command_line.h"
#include "history/history_browser.h"
#include "msg_writer.h"

#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QTextBrowser;
class QTreeWidget;
class QTreeWidgetItem;
class CPictureObjects;
class ISkinEngine;
class ISkinForm;
class CQueryDlg;
class DelDlg;

inline constexpr const wchar_t* kMainWindowTitle = L"历史记录";

// UI thread only.
class CMainWnd : public QWidget {
public:
    // `appDir` is the program folder (the skin's root.xml lies below it).
    CMainWnd(const HistoryOptions& options, const std::wstring& appDir);
    ~CMainWnd() override;

    // Builds the tree and, with a peer, opens its view. Returns the tree's
    // status; on a failure the caller shows the message and ends.
    ConversationTree::Status Init();

    // A running copy was asked to show itself (window message 3037):
    // shown normally, not raised.
    void ShowRequest();

    // Opens the view of a tree node's data.
    void OpenNode(const std::wstring& data);
    // Activates a link of the view over start..end.
    void ClickLink(int start, int end);
    void OnSearch(const SearchChoice& choice);
    void OnDelete(const DeleteChoice& choice);
    // "Menu_Del" for the entry holding the character at `position`.
    bool DeleteEntryAt(int position);
    void DeleteContact(const std::wstring& uid);
    void Back();
    void Draw();
    // Alt+Right (forward) and Alt+Left: the next or previous page, if any.
    void PageKey(bool forward);

    CHistoryBrowser& Browser() { return *m_browser; }
    CHistoryReader& Reader() { return m_reader; }
    bool Skinned() const { return m_form != nullptr; }
    QTextBrowser* View() const { return m_view; }
    QTreeWidget* Tree() const { return m_tree; }
    const std::vector<LinkInfo>& FileLinks() const { return m_fileLinks; }
    CPictureObjects* Pictures() const { return m_pictures; }

private:
    // Places the widgets in the skin's form "LedraMain"; false when the skin
    // cannot be opened, and the window then lays them out itself.
    bool PlaceInSkinForm(const std::wstring& appDir);
    void PlaceInOwnLayout();
    void AddNodes(QTreeWidgetItem* parent, const std::vector<TreeNodeModel>& nodes, bool orgGroups);
    void FillGroup(QTreeWidgetItem* item);
    void OnItemClicked(QTreeWidgetItem* item);
    void ShowViewMenu(const QPoint& pos);
    void ShowTreeMenu(const QPoint& pos);
    void Export();
    void ShowSearch();
    void ShowDelete();
    void UpdatePager();
    int FirstVisibleIndex() const;

    std::unique_ptr<ISkinEngine> m_skin;
    ISkinForm* m_form = nullptr;
    HistoryOptions m_options;
    CHistoryReader m_reader;
    CHistoryMsgParser m_parser;
    std::unique_ptr<CHistoryBrowser> m_browser;
    CMsgWriter m_writer;
    CGroupFiller m_groups;
    CPictureObjects* m_pictures = nullptr;
    std::vector<LinkInfo> m_fileLinks;

    QTreeWidget* m_tree = nullptr;
    QTextBrowser* m_view = nullptr;
    QWidget* m_viewBack = nullptr;
    QPushButton* m_first = nullptr;
    QPushButton* m_prev = nullptr;
    QPushButton* m_next = nullptr;
    QPushButton* m_last = nullptr;
    QLineEdit* m_pageBox = nullptr;
    QLabel* m_sumLabel = nullptr;
    QPushButton* m_return = nullptr;
    QString m_zoomItem = QStringLiteral("Menu_ZoomRatio_100");
    CQueryDlg* m_queryDlg = nullptr;
    DelDlg* m_delDlg = nullptr;
};
