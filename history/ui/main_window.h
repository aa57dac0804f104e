// The history manager's main window: the conversation tree on the left, the
// message view with its pager and the search, export, delete and back
// buttons on the right. It wires the widgets to CHistoryBrowser and paints
// its pages with CMsgWriter.
#pragma once

#include "history/command_line.h"
#include "history/history_browser.h"
#include "history/history_export.h"
#include "history/search_counter.h"
#include "msg_writer.h"

#include "platform/picture_header.h"

#include <QRect>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QLabel;
class QProgressDialog;
class QTimer;
class QLineEdit;
class QPushButton;
class QTextBrowser;
class QEvent;
class QTreeWidget;
class QTreeWidgetItem;
class CPictureObjects;
class ISkinEngine;
class ISkinForm;
class CQueryDlg;
class DelDlg;

inline constexpr const wchar_t* kMainWindowTitle = L"历史记录";
// The object names of the picture save dialog and of the box that tells a
// failed save.
inline constexpr char kSavePictureDialogName[] = "SavePictureDialog";
inline constexpr char kSavePictureFailedName[] = "SavePictureFailed";

// A picture of the message view: a peer's picture kept in the history (a
// face is not one). It has a file, a place in the view and a format. The
// view's own picture objects answer where a picture lies, so opening and
// saving pictures need no outside picture component.
struct ViewPicture {
    std::wstring path;
    QRect place;   // the view's viewport coordinates
    platform::PictureKind format = platform::PictureKind::None;
};
inline constexpr char kHistoryDamageBoxName[] = "HistoryDamageBox";
// The export's progress dialog (shown once an export has run a moment) and
// its text.
inline constexpr char kExportProgressName[] = "ExportProgress";
inline constexpr const wchar_t* kExportProgressText = L"正在导出聊天记录，请稍候...";

// `wanted` moved (and, when it is larger, shrunk) so that it lies inside
// `available`, the screen's area free of panels.
QRect FitInside(const QRect& wanted, const QRect& available);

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
    // shown normally (a minimised or maximised window is restored), not
    // raised.
    void ShowRequest();

    // The window's first size and place, given by the constructor: 600 x 800
    // centred on the screen, fitted with its frame inside the screen's
    // available area.
    void PlaceOnScreen();
    // Once the window manager has framed the window: a frame its real
    // margins take off the available area is placed again from where it
    // stands by the placer's rule, inside the area and clear of every
    // window on top where there is room (above them where there is none).
    void FitFramed();

    // Opens the view of a tree node's data.
    void OpenNode(const std::wstring& data);
    // Activates a link of the view over start..end.
    void ClickLink(int start, int end);
    void OnSearch(const SearchChoice& choice);
    void OnDelete(const DeleteChoice& choice);
    // "Menu_Del" for the entry holding the character at `position`.
    bool DeleteEntryAt(int position);
    // "删除聊天记录" on a contact: asks once, naming the contact and how many
    // records go, and removes them when the user agrees.
    void AskDeleteContact(const std::wstring& uid);
    void DeleteContact(const std::wstring& uid);
    void Back();
    void Draw();
    // Alt+Right (forward) and Alt+Left: the next or previous page, if any.
    void PageKey(bool forward);

    // The picture under a point of the view's viewport, if any: one whose
    // file holds a picture and that is shown (or about to be) at that
    // point.
    std::optional<ViewPicture> PictureAt(const QPoint& point) const;
    // A double click on a picture: its file opened with the desktop's
    // program for its type. False when there is no picture at the point.
    bool OpenPictureAt(const QPoint& point);
    // "Menu_SaveAs": asks for a name ("保存图片", "未命名", the filters
    // for the picture's format) and saves the picture under it, copied
    // when the name's format is the picture's and converted otherwise, on
    // a worker; a save that fails is told in a box.
    void SavePicture(const ViewPicture& picture);

    // Tells the user of damage the store met (a warning box named
    // kHistoryDamageBoxName), once per damage; queued after the call that
    // met it, and after the constructor for damage found at the open.
    void TellDamage();

    // A search's count, counted on the counter's thread, has come back:
    // the pager is filled in when it belongs to the page shown.
    void CountArrived(uint64_t ticket, int count);

    // Exports the records of the view shown to `path` on the exporter's
    // thread, as the export button does once a name is chosen: the window
    // goes on answering, a progress dialog shows for a long export (its
    // cancel gives it up), and the outcome is told in a box ("导出成功" or
    // "导出失败"; nothing for one given up). Closing the window gives the
    // export up: the chosen file stays as it was. False while one runs.
    bool StartExport(const std::wstring& path);
    bool Exporting() const { return m_exporter && m_exporter->Running(); }
    // The export has ended on the exporter's thread.
    void ExportEnded(ExportResult result);
    // Called on the exporter's thread after each record written (done of
    // total), before the next is read: a watcher (a test holding an export
    // at a known point), set while no export runs; none by default.
    void WatchExportProgress(std::function<void(int done, int total)> watcher)
    {
        m_exportWatcher = std::move(watcher);
    }

    CHistoryBrowser& Browser() { return *m_browser; }
    CHistoryReader& Reader() { return m_reader; }
    bool Skinned() const { return m_form != nullptr; }
    QTextBrowser* View() const { return m_view; }
    QTreeWidget* Tree() const { return m_tree; }
    const std::vector<LinkInfo>& FileLinks() const { return m_fileLinks; }
    CPictureObjects* Pictures() const { return m_pictures; }
    CQueryDlg* QueryDialog() const { return m_queryDlg; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Once the window manager has framed the shown window, the first place
    // is fitted again with the real frame (the guess before showing knows
    // only a caption's height).
    bool m_frameFitted = false;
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
    // The screen's available area around `point` (global coordinates).
    QRect AvailableAt(const QPoint& point) const;

    std::unique_ptr<ISkinEngine> m_skin;
    ISkinForm* m_form = nullptr;
    HistoryOptions m_options;
    CHistoryReader m_reader;
    CHistoryMsgParser m_parser;
    // Counts searches off the window's thread; its results are queued to
    // this window, so none arrives after the window is gone.
    std::unique_ptr<CSearchCounter> m_counter;
    std::unique_ptr<CHistoryBrowser> m_browser;
    // Writes exports off the window's thread; made with the first one. Its
    // progress is read from these by the window's timer, so that a long run
    // of small records posts nothing per record.
    std::unique_ptr<CHistoryExporter> m_exporter;
    std::atomic<int> m_exportDone{0};
    std::atomic<int> m_exportTotal{-1};
    std::function<void(int done, int total)> m_exportWatcher;
    // Made once the export has run kExportProgressDelayMs, if it still runs.
    QProgressDialog* m_exportProgress = nullptr;
    // Ticks from an export's start until its end is told; while it is
    // there, the wait cursor is set.
    QTimer* m_exportTimer = nullptr;
    static constexpr int kExportTickMs = 100;
    static constexpr int kExportProgressDelayMs = 500;
    void ShowExportProgress();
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
