// The rich edit in which every chat message is composed and shown: text with
// embedded faces, pictures and files (each with its record), the message
// format's writer and readers, its own paste, keys and menus, actionable
// links handled by the parent window, and the host side of the animated
// pictures (their position and visible-line questions).
//
// The parent is a window of the message layer (platform::CWindowBase); the
// edit tells it of the send key, link clicks and picture paths with
// platform::SendMessage, the message numbers of richedit/rules.h.
#pragma once

#include "richedit/picture_objects.h"
#include "richedit/rich_format.h"
#include "richedit/rules.h"

#include "imagectl/image_animation.h"
#include "platform/bounded_picture.h"
#include "platform/winmsg.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QMenu;
class QMimeData;
class QTimer;

// One actionable link of the text.
struct LinkRecord {
    int kind = 0;   // 1 to 10, see OnLink
    int start = 0;  // character position of the link text
    int length = 0; // characters of the link text
    int value = 0;  // group: links of one value are disabled together
    int extra = 0;  // wParam of kind 1
    std::wstring target; // path, folder or key the action works on
    std::wstring second; // kind 2: the folder for the temporary archive
};

// UI thread only.
// A QTextEdit: faces, pictures and files are inline objects of its document
// with their records beside them, and the clipboard carries them as the
// format's text and as images, rather than as embedded objects of a rich
// edit control.
class CVisRichEditCtrl : public QTextEdit, public pictel::IAnimationHost {
    Q_OBJECT

public:
    using ControlFactory = std::function<pictel::IImageAnimation*()>;
    // The bitmap of system face n, for when its animated picture cannot be
    // shown (null image: none).
    using FaceBitmaps = std::function<QImage(int faceNumber)>;

    // `create` makes animated-image controls; by default from the class table.
    explicit CVisRichEditCtrl(QWidget* parent = nullptr, ControlFactory create = {});
    ~CVisRichEditCtrl() override;

    void SetParentWindow(platform::WindowHandle window) { m_parentWindow = window; }
    platform::WindowHandle ParentWindow() const { return m_parentWindow; }

    // Process-wide send-key flag (0: Enter sends; 1: Ctrl+Enter sends),
    // set from the user's settings by the conversation windows.
    static void SetSendKeyFlag(int flag);
    static int SendKeyFlag();

    // The most characters the user can put into the text (a picture counts
    // as one, a line break as one). Typing into a full edit is refused with
    // a beep; a paste, a drop or an input method's text keeps what fits of
    // it at the caret; text already there is never taken away. Pictures are
    // refused once the text holds this many characters. Text the program
    // appends itself is not bounded.
    void SetTextLimit(int characters) { m_textLimit = characters; }
    int TextLimit() const { return m_textLimit; }
    // The most edits the user can undo in a row (0: no limit, the default).
    // The document keeps its whole undo history, which it cannot trim; the
    // edits older than the last `steps` are no longer undone, by the keys
    // or the menu, as if they had been dropped. A redo counts back up.
    void SetUndoLimit(int steps);
    int UndoLimit() const { return m_undoLimit; }
    // Undoes one edit, within the undo limit; Redo redoes one.
    void Undo();
    void Redo();
    // Where pasted bitmaps are stored (default: the picture folder).
    void SetPictureFolder(std::wstring folder) { m_pictureFolder = std::move(folder); }
    // Where the system faces' GIF files are (default: <program>/face/).
    void SetFaceFolder(std::wstring folder) { m_faceFolder = std::move(folder); }
    const std::wstring& FaceFolder() const { return m_faceFolder; }

    // ---- Content ------------------------------------------------------------
    // Ends an append edit still open (see BeginAppendEdit), deletes the
    // links' temporary files, drops every link record, picture and record,
    // and empties the text (and the undo history).
    void ClearContent();
    void AppendText(const std::wstring& text);
    void AppendLine(const std::wstring& text);
    void AppendNewLine();
    // Read-only, and the edit menu keeps only Copy and Select all. Such a
    // view (a conversation) is repainted at most once a frame while its text
    // changes: the first change of a frame is painted at once, later ones
    // together when the frame ends (kFrameMs), so a burst of messages costs
    // a paint a frame and not a paint a message.
    void SetReadOnlyMode();
    static constexpr int kFrameMs = 16;
    // Both append at the end; the record is copied. False when refused.
    bool InsertBitmap(const QImage& image, const std::optional<richedit::PictureInfo>& record,
                      const std::wstring& path = {});
    bool InsertAnimatedImage(const std::optional<richedit::PictureInfo>& record, const std::wstring& path);

    // The content as the writer sees it, in order.
    std::vector<richedit::ContentPiece> Content() const;
    // The body to send for the current content (see richedit::WriteRichContent).
    richedit::WriteResult GetContentXml(const std::wstring& pictureZipFolder, const std::wstring& fileZipFolder,
                                        int pictureLimitMiB) const;
    // Appends a received or sent body to a conversation view; `file`
    // receives the offline file the body carried, not yet stored (see
    // StoreReceivedFileLater). `sender`: the account
    // whose share of the picture folder the body's zip pictures are
    // stored in, and of the received-files folder its offline file (empty:
    // the folder's bound alone).
    // The body is taken over: a plain text body of megabytes goes into the
    // view without a copy of it whole. At most ShownMessageChars()
    // characters of a body's text are shown, then the line that tells how
    // many were left out (richedit::BoundShownText).
    void InsertMessageXml(std::wstring body, const QTextCharFormat& format, const std::wstring& pictureFolder,
                          const std::wstring& receivedFolder, const FaceBitmaps& faces,
                          std::optional<richedit::ReceivedFile>* file = nullptr, const std::wstring& sender = {});
    // The same for a body in UTF-8: one of plain text longer than a slice
    // goes in a slice at a time, converted as it goes.
    void InsertMessageUtf8(std::string body, const QTextCharFormat& format, const std::wstring& pictureFolder,
                           const std::wstring& receivedFolder, const FaceBitmaps& faces,
                           std::optional<richedit::ReceivedFile>* file = nullptr, const std::wstring& sender = {});
    // Stores the offline file InsertMessageXml reported on a worker of the
    // picture decode queue (unpacked and written there, never on this
    // thread), then hands it to `stored` on this thread, its savedPath set
    // when it was written (overBound when a disk bound had no room); unless this view was cleared (ClearContent) or
    // went meanwhile, when nothing is handed on. Files are handed on in the
    // order they were given. One the queue has no room for is not stored
    // and is handed on as such (within this call when no earlier file
    // waits).
    void StoreReceivedFileLater(richedit::ReceivedFile file,
                                std::function<void(const richedit::ReceivedFile&)> stored);
    // Everything appended between the two, at the end of the text, is one
    // edit: laid out once when it ends, where each append alone is laid out
    // by itself (a conversation view shows a header, a break, the body and
    // a break for each message). Pictures placed meanwhile are on no line
    // until it ends. Calls nest; the outermost end lays out.
    void BeginAppendEdit();
    void EndAppendEdit();
    // Appends a stored body to the read-only history pane.
    void InsertHistoryXml(const std::wstring& body, const QTextCharFormat& format, const FaceBitmaps& faces,
                          const std::wstring& pictureFolder);
    // The same for a body as stored (UTF-8), taken over and parsed where it
    // lies: each text run shows at most `textLimit` characters and then
    // how many were left out (see richedit::ReadHistoryBodyUtf8).
    void InsertHistoryUtf8(std::string body, const QTextCharFormat& format, const FaceBitmaps& faces,
                           const std::wstring& pictureFolder, size_t textLimit);
    // The same for a body read already (richedit::ReadHistoryBodyUtf8, on
    // whatever thread read it).
    void InsertHistorySteps(std::vector<richedit::InsertStep> steps, const QTextCharFormat& format,
                            const FaceBitmaps& faces);

    // A run of more than kLongTextChars characters (a peer may send
    // megabytes in one line) is shown in paragraphs of at most kPartChars,
    // each cut at a line-break opportunity: the layout of one paragraph
    // grows faster than its length, and a megabyte paragraph held the
    // window for seconds. At most kSliceChars characters of a run go into
    // the document at once; the rest follows from the event loop, a slice a
    // turn, in its place before whatever was appended after the run. Of
    // each slice only the last kShownTailChars characters (at least its
    // last paragraph) are laid out at once; the paragraphs before them are
    // hidden and laid out from the event loop, at most kRevealChars
    // characters a turn, oldest first. Copying joins the cut paragraphs
    // again. A run is converted for the document kConvertChars characters
    // at a time as its slices go in, never whole at once.
    static constexpr int kLongTextChars = 8192;
    static constexpr int kPartChars = 4096;
    static constexpr int kSliceChars = 262144;
    static constexpr int kShownTailChars = 4096;
    static constexpr int kRevealChars = 16384;
    static constexpr int kConvertChars = 65536;
    // The characters of one body's text a conversation view shows; the
    // notice after them is the history pane's. A peer may send 16 MiB in
    // one chat: a view holding a few such chats whole was laid out again
    // for seconds to minutes on every change of its width (the history
    // pane opening beside it, a resize) and when the focus left it, and
    // revealed megabytes a turn at a time meanwhile. A view scrolled to its
    // end lays out all its text at once on such a change, so the bound is a
    // quarter of the pane's (history_body::kShownChars, one page read on
    // request): six huge chats then cost about what one page of the pane
    // costs. The whole text stays in the stored record, which the pane
    // shows further and the history manager's export writes out whole; the
    // notice says so.
    static constexpr size_t kShownMessageChars = 16384;
    // 0: bodies are shown whole, their long runs a slice at a time.
    void SetShownMessageChars(size_t characters) { m_shownMessageChars = characters; }
    size_t ShownMessageChars() const { return m_shownMessageChars; }
    // True while some text of long runs still waits to go in or for its
    // layout.
    bool HasDeferredText() const;
    // True while some text of long runs still waits to go in.
    bool HasPendingSlices() const { return !m_pendingRuns.empty(); }
    // Lays out the next waiting paragraphs (what the event loop does each
    // turn); false when none waited.
    bool RevealDeferredText();

    // ---- Commands and pictures ----------------------------------------------
    void PasteFromClipboard();
    void PasteFrom(const QMimeData* data);
    // The path of the last selected picture; empty when none is selected.
    std::wstring GetSelectedPictureFile() const;
    // Asks for a name and saves the selected picture under it: the file
    // copied or the picture converted on a worker (richedit/picture_save.h);
    // a save that fails is told to the user.
    void SaveSelectedPicture();
    void SendSelectedPicturePath();
    // Packs one file as a single offline-file object and sends it to the
    // parent (kMsgOfflineFile); a file that cannot be packed is reported to
    // the user instead. True only when the parent answered non-zero (sent).
    bool SendFileAsOfflineObject(const std::wstring& path, const std::wstring& zipFolder);

    // For the mail command: every picture's character position and the
    // file to use for it (a JPEG copy in `tempFolder` for a BMP picture; an
    // empty path for a picture without a file or whose copy could not be
    // made). The copies are converted on workers of the picture decode
    // queue; `done` gets the files on this thread once all are made
    // (within this call when none is to be made), unless this edit went
    // meanwhile.
    struct PictureFile {
        int position = 0;
        std::wstring path;
    };
    void CollectPictureFilesLater(const std::wstring& tempFolder, std::function<void(std::vector<PictureFile>)> done);
    // The length of every visual line, in characters.
    std::vector<int> LineLengths() const;

    // One command of the menus (see richedit::EditCommand).
    void ExecuteCommand(uint32_t command);
    // What an owner window calls from its window procedure for a
    // kWmCommand: the routed commands act on the focused edit. True (the
    // procedure returns 1) when the command was one of them. Owners call it
    // themselves: no window procedure of theirs is replaced and kept aside
    // (Windows keeps it in the window property "PrevOwnerWndProc").
    static bool RouteOwnerCommand(uint32_t command);
    // Builds the menu a context request would show, ready to pop up.
    QMenu* PrepareContextMenu();
    QMenu* EditMenu() const { return m_editMenu; }
    QMenu* PictureMenu() const { return m_pictureMenu; }

    // ---- Links ----------------------------------------------------------------
    // Appends the text as a link followed by one plain blank; recorded only
    // with a target.
    void AppendLink(const std::wstring& text, int kind, int value, const std::wstring& target);
    // The same, always recorded (start and length filled in).
    void AppendLinkRecord(const std::wstring& text, const LinkRecord& record);
    // Makes the characters between `start` and `end` (clamped to the text) a
    // link where they stand, recorded with start and length filled in: an
    // address marked within a text written whole, which keeps its
    // characters and the format of what follows it.
    void MarkLink(int start, int end, const LinkRecord& record);
    // Makes the web and mail addresses in the text between `start` and
    // `end` links without a record (underlined in the link colour, in
    // their own face), as the rich edit's automatic URL detection does,
    // but only "http://", "https://" and "mailto:" addresses: those a
    // click opens (OnLink). A "www." text, or a "file:" or other address
    // in a peer's words, is left plain rather than shown as a link that
    // opens nothing or opens what the peer chose. An address ends at the
    // first character no address holds and sheds the punctuation that
    // ends a sentence. One edit: the paragraphs it changes are laid out
    // again once, not once an address.
    // `maxChars` bounds the text looked at (at least one character, and an
    // address that runs on past the bound whole): the characters after it
    // are left for a later call, which starts where this one answers it
    // stopped (`end` once the range is done). A view that shows a record
    // of a great many addresses so links it a bounded step a turn.
    int LinkAddresses(int start, int end, int maxChars = std::numeric_limits<int>::max());
    // On: each body InsertMessageXml or InsertMessageUtf8 appends has its
    // addresses made links (LinkAddresses) as it goes in, and so does each
    // later slice of its long runs as that slice goes in: a turn scans no
    // more than it inserts. Off (the default) for other views.
    void SetAutoLinkAddresses(bool on) { m_autoLinkAddresses = on; }
    // Deletes the files named by kind 1 links; the records stay.
    void DeleteLinkTempFiles();
    const std::vector<LinkRecord>& Links() const { return m_links; }
    void UnlinkGroup(int value);
    void UnlinkRange(int start, int end);
    // A left click on the link at `position`; 1 when a link without a record
    // was opened as an address, else 0.
    int OnLink(int position);
    bool IsLinkAt(int position) const;

    // ---- Animated pictures ----------------------------------------------------
    struct ObjectPlace {
        int line = -1;
        QRect rect; // viewport coordinates
    };
    // Where the object of an insertion index is; nullopt when it is not in
    // the text (deleted, or never there).
    std::optional<ObjectPlace> ObjectPlaceOf(int insertionIndex) const;
    // First and last visual line in the viewport. Every animated picture
    // asks for them and for its own place at each frame, and finding either
    // from scratch walks the whole text. The objects' positions and the
    // lines before each paragraph are therefore kept for the text up to the
    // first change: an append extends them, while a change to existing text
    // drops what lies after it and a relayout (width, font) drops the lines
    // of the paragraphs it moved. The visible lines are kept until the view
    // scrolls or its text or layout changes.
    std::pair<int, int> VisibleLines() const;
    CPictureObjects& Pictures() { return *m_pictures; }

    bool IsWindowVisible() const override;
    // Messages 2362 and 2361 of the animated-image control.
    intptr_t SendMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    void InvalidateRect(const pictel::Rect32& rect) override;

    // ---- Seams ----------------------------------------------------------------
    // Opens an address (default platform::OpenUrl); tests record.
    void SetUrlOpener(std::function<bool(const std::string&)> open) { m_openUrl = std::move(open); }
    // Tells the user something (default: a message box).
    void SetMessageShower(std::function<void(const QString&)> show) { m_showMessage = std::move(show); }
    // Shows a picture in the client's viewer (default: CPictureViewer).
    void SetPictureShower(std::function<void(const std::wstring&)> show) { m_showPicture = std::move(show); }
    // Asks for a file name to save under (default: a save dialog); empty: cancelled.
    void SetSaveNameChooser(std::function<QString(const QString& suffix, const QString& filter)> choose)
    {
        m_chooseSaveName = std::move(choose);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    QMimeData* createMimeDataFromSelection() const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    intptr_t SendToParent(uint32_t message, uintptr_t wParam, intptr_t lParam) const;
    bool HasRoomForObject() const;
    // The characters the user may still put in at `cursor`, its selection
    // being replaced (see SetTextLimit).
    int RoomAt(const QTextCursor& cursor) const;
    // Replaces the selection with pasted text, or with formatted text from
    // the clipboard's HTML, each cut to the room left; one undo step.
    void PasteText(QString text);
    void PasteFormattedText(const QString& html, const QString& plainText);
    QTextCursor EndCursor() const;
    void ScrollToBottom();
    // Place a picture at `cursor` without moving the caret or scrolling.
    bool PlaceBitmap(QTextCursor& cursor, const QImage& image, const std::optional<richedit::PictureInfo>& record,
                     const std::wstring& path);
    bool PlaceAnimated(QTextCursor& cursor, const std::optional<richedit::PictureInfo>& record,
                       const std::wstring& path);
    // A received picture has been decoded and swapped in; `resized`: it
    // came out other than its placeholder (or not at all).
    void ShowArrived(int insertionIndex, bool resized);
    // Lays out again the pictures in m_resizedArrivals (`inSightOnly`: those
    // in the viewport), in one pass; `held`: they waited for a paint or the
    // end of a burst.
    void LayOutArrivals(bool inSightOnly, bool held);
    // Insertion indexes of the pictures that arrived in another size than
    // their placeholder's and are not laid out in it yet: while a frame is
    // paced, those in sight are before its paint, the others once a frame
    // passes without a change of the text.
    std::vector<int> m_resizedArrivals;
    // Shows a body's steps as one edit (one undo step, one layout pass),
    // then puts the caret at the end and scrolls there once. The body's
    // pictures share one budget of decoded pixels
    // (platform::kMessagePicturePixels), and every body the view shows one
    // more (CPictureObjects'), each picture costed from its header before
    // it is decoded: a picture past what is left is shown as its
    // placeholder text, so a message and a window cost a bounded amount of
    // memory whatever their pictures claim. Its received pictures (all but
    // faces) are placed at their final size at once and decoded on workers,
    // so the window answers while a message of large pictures is being
    // shown; one the decode queue has no room for is shown as its
    // placeholder text.
    // `linkAddresses`: the addresses in what goes in become links, those in
    // the later slices of its long runs too (SetAutoLinkAddresses).
    void ExecuteSteps(std::vector<richedit::InsertStep> steps, const std::wstring& sender, const QTextCharFormat& format,
                      const FaceBitmaps& faces, bool linkAddresses = false);
    // Inserts the first slice of a run longer than kLongTextChars in parts
    // and hides all but its tail; the rest waits in m_pendingRuns (see
    // kLongTextChars).
    void InsertLongText(QTextCursor& cursor, std::wstring text, const QTextCharFormat& format, bool linkAddresses);
    // The rest of a long run still to go into the document.
    struct PendingRun {
        // How the part at `next` starts: in the cursor's paragraph (the
        // run's first part), in a paragraph that continues the one before
        // (the run was cut there), or after the text's own line break.
        enum Break { Joined, Continued, NewLine };
        // The run as given; what lies before `sourceNext` is in `text`.
        // Freed once converted whole.
        std::wstring source;
        // Or in UTF-8, its line breaks as the format carries them.
        std::string sourceUtf8;
        size_t sourceNext = 0;
        // The run converted so far, from the part at `next` on (what went in
        // before it is dropped as the rest is converted).
        QString text;
        qsizetype next = 0;
        // Where the line of `next` ends in `text` (a '\n', or the end of
        // what is converted so far); -1 when not looked for yet.
        qsizetype lineEnd = -1;
        Break breakBefore = Joined;
        QTextCharFormat format;
        // On the last character of the run inserted so far.
        QTextCursor anchor;
        // Each slice's addresses become links as it goes in.
        bool linkAddresses = false;
    };
    std::deque<PendingRun> m_pendingRuns;
    // Inserts the run's first slice at `cursor` and hides all but its tail;
    // the rest waits in m_pendingRuns.
    void InsertLongRun(QTextCursor& cursor, PendingRun run);
    // Inserts the run's parts from run.next at `cursor`, at most
    // kSliceChars characters; true when the run went in whole.
    bool InsertParts(QTextCursor& cursor, PendingRun& run);
    // Converts more of the run's source once fewer characters than two
    // parts wait in its text, so that a part is only ever cut at the end of
    // what is converted when the run ends there.
    static void ConvertMore(PendingRun& run);
    // Hides the paragraphs from `firstBlock` up to the tail that ends with
    // `last`, and has the event loop lay them out.
    void HideAllButTail(int firstBlock, QTextBlock last);
    // Inserts the next slice of the oldest waiting run (what the event loop
    // does each turn); false when none waited.
    bool InsertNextSlice();
    // The selected text as copied, cut paragraphs joined again.
    QString SelectedTextJoined() const;
    int PositionOfObject(int insertionIndex) const;
    int LineOf(int position) const;
    const CPictureObjects::Object* ObjectAtPosition(int position) const;
    // Calls `each` (position, object) for every picture in [start, end), in order.
    void ForEachObject(int start, int end,
                       const std::function<void(int, const CPictureObjects::Object&)>& each) const;
    void BuildMenus();
    // The range of the link run around `position`: [first, end).
    std::pair<int, int> LinkRange(int position) const;
    void ApplyLinkFormat(int start, int end);

    // Also holds the pictures of the bodies shown here to their budget of
    // decoded pixels, until the content is cleared.
    CPictureObjects* m_pictures;
    std::vector<LinkRecord> m_links;
    // Holds the repaints of the text changes of a frame (see
    // SetReadOnlyMode); runs while a frame lasts.
    QTimer* m_frameTimer;
    // The text was painted in this frame: later changes wait for its end.
    bool m_framePainted = false;
    // The text changed in this frame.
    bool m_frameChanged = false;
    // The text changed: painted now when this frame has not been yet, else
    // when it ends.
    void PaceRepaint();
    // Runs RevealDeferredText while paragraphs wait; m_revealFrom is at or
    // before the first waiting one.
    QTimer* m_revealTimer;
    QTextCursor m_revealFrom;
    // How many edit blocks ExecuteSteps and BeginAppendEdit hold open; the
    // text in them is not laid out yet.
    int m_openEdits = 0;
    // Those of them opened by BeginAppendEdit.
    int m_appendEdits = 0;
    // Where the outermost of those began.
    int m_appendFrom = 0;
    // Gives each paragraph from `from` on (the first 256) that has a strong
    // character the direction the layout would find from its text. Text is
    // only ever appended after that character, so the direction stays what
    // it would be; and the layout, which asks every paragraph it passes on
    // each append for its direction, no longer searches its text for it.
    void SettleParagraphDirections(int from);
    // Counts ClearContent(): a received file stored for text since cleared
    // is not handed on.
    uint64_t m_clears = 0;
    // The received files being stored, in the order they were given.
    struct PendingFile {
        bool done = false;
        richedit::ReceivedFile file;
        std::function<void(const richedit::ReceivedFile&)> stored;
    };
    std::deque<std::shared_ptr<PendingFile>> m_pendingFiles;
    // Hands on the stored files at the front of m_pendingFiles.
    void HandOnStoredFiles();
    // Drops every cache of VisibleLines, ObjectPlaceOf and LineOf.
    void ForgetLayoutCaches();
    // The text from `position` on changed: what the caches hold for the
    // text before it stays.
    void ForgetLayoutCachesFrom(int position);
    // The layout moved what lies in `area` (document coordinates) or below.
    void ForgetLinesBelow(const QRectF& area);
    // True from an edit's contentsChange until the layout's update for the
    // same edit, which moves nothing before the edit.
    bool m_editUpdatePending = false;
    mutable std::optional<std::pair<int, int>> m_visibleLines;
    // The view was last scrolled to its end (see the constructor).
    bool m_followsEnd = true;
    // Objects found in the text before m_objectsScannedTo: by insertion
    // index, and the same entries in text order (position, index) so that a
    // change drops those after it without a search.
    mutable std::unordered_map<int, int> m_objectPositions;
    mutable std::vector<std::pair<int, int>> m_objectsInOrder;
    mutable int m_objectsScannedTo = 0;
    // For the first m_linesBefore.size() paragraphs: the visual lines before
    // each, and how far down (document coordinates) the paragraphs before
    // it reached when they were counted.
    mutable std::vector<int> m_linesBefore;
    mutable std::vector<qreal> m_aboveBottom;
    QMenu* m_editMenu = nullptr;
    QMenu* m_pictureMenu = nullptr;
    platform::WindowHandle m_parentWindow = 0;
    int m_textLimit = 32767;
    int m_undoLimit = 0;
    // Edits the user may still undo (held at most m_undoLimit when there is
    // one): one more for each new undo step of the document, one less for
    // each undone; none once the document has nothing to undo.
    int m_undoable = 0;
    size_t m_shownMessageChars = kShownMessageChars;
    bool m_autoLinkAddresses = false;
    std::wstring m_pictureFolder;
    std::wstring m_faceFolder;
    std::function<bool(const std::string&)> m_openUrl;
    std::function<void(const QString&)> m_showMessage;
    std::function<void(const std::wstring&)> m_showPicture;
    std::function<QString(const QString&, const QString&)> m_chooseSaveName;
};
