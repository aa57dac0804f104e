#include "richedit/vis_rich_edit.h"

#include "controls/file_dialogs.h"
#include "richedit/format_files.h"
#include "richedit/picture_save.h"
#include "richedit/picture_viewer.h"

#include "imagectl/class_table.h"
#include "platform/atomic_file.h"
#include "platform/bounded_picture.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/picture_decode_queue.h"
#include "platform/picture_header.h"
#include "platform/process.h"
#include "platform/text.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <utility>

namespace {

int g_sendKeyFlag = 0;

std::string PathBytes(const std::wstring& path) { return platform::W2UTF8(path); }

QString Q(const wchar_t* text) { return QString::fromWCharArray(text); }

// Logged once per process: every later picture falls back the same way.
void LogNoAnimationOnce(const std::string& why)
{
    static bool logged = false;
    if (logged)
        return;
    logged = true;
    platform::Write_LogA(0, platform::LOG_ERROR, platform::LOG_FAIL, __FILE__, __LINE__,
                       "animated pictures unavailable, showing still pictures: %s", why.c_str());
}

pictel::IImageAnimation* CreateFromClassTable()
{
    std::string error;
    pictel::IImageAnimation* control = pictel::CreateImageAnimation(&error);
    if (!control)
        LogNoAnimationOnce(error);
    return control;
}

// Cuts text to at most `room` UTF-16 units (as the document counts), never
// between the halves of a surrogate pair.
QString FitToRoom(QString text, int room)
{
    if (text.size() <= room)
        return text;
    qsizetype keep = std::max(0, room);
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    text.truncate(keep);
    return text;
}

// True when the standard processing of the key puts its text into the edit:
// printable text, a tab or a formatting character, unless Ctrl or Ctrl+Shift
// is held (AltGr, Ctrl+Alt, still types).
bool TypesText(const QKeyEvent& event)
{
    const QString text = event.text();
    if (text.isEmpty())
        return false;
    const QChar c = text.at(0);
    if (c.category() == QChar::Other_Format)
        return true;
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    if (modifiers == Qt::ControlModifier || modifiers == (Qt::ShiftModifier | Qt::ControlModifier))
        return false;
    return c.isPrint() || c.category() == QChar::Other_PrivateUse || c.isHighSurrogate() || c == u'\t';
}

// Pasted HTML names style sheets and pictures (files, addresses, data) that
// a document would read to show it; this one reads nothing.
class InertDocument : public QTextDocument {
protected:
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

// What pasted formatted text keeps of a character format: how the edit shows
// text (font, size, weight, slant, lines, colours, sub- and superscript).
// Links, tool tips, pictures and other objects stay behind.
QTextCharFormat ShownTextFormat(const QTextCharFormat& from)
{
    static constexpr int kKept[] = {
        QTextFormat::FontFamilies,    QTextFormat::FontFamily,         QTextFormat::FontPointSize,
        QTextFormat::FontPixelSize,   QTextFormat::FontSizeAdjustment, QTextFormat::FontWeight,
        QTextFormat::FontItalic,      QTextFormat::TextUnderlineStyle, QTextFormat::FontOverline,
        QTextFormat::FontStrikeOut,   QTextFormat::FontFixedPitch,     QTextFormat::TextVerticalAlignment,
    };
    QTextCharFormat kept;
    for (int property : kKept)
        if (from.hasProperty(property))
            kept.setProperty(property, from.property(property));
    if (from.hasProperty(QTextFormat::ForegroundBrush))
        kept.setForeground(from.foreground().color());
    if (from.hasProperty(QTextFormat::BackgroundBrush))
        kept.setBackground(from.background().color());
    return kept;
}

// Marks a paragraph that continues the one before it: a long run was cut
// there only for its layout (see CVisRichEditCtrl::kLongTextChars).
constexpr int kContinuedProperty = QTextFormat::UserProperty + 0x5243;

bool ContinuesPrevious(const QTextBlock& block) { return block.blockFormat().boolProperty(kContinuedProperty); }

// Where a paragraph cut out of `line` from `start` may end: the last
// line-break opportunity at or before `limit` and after `start`, looked for
// among the characters just before `limit` only (a line may be megabytes
// long); `limit` itself, never inside a surrogate pair, when there is none.
int PartEnd(QStringView line, int start, int limit)
{
    if (limit >= line.size())
        return static_cast<int>(line.size());
    constexpr int kLookBack = 256;
    const int windowStart = std::max(start, limit - kLookBack);
    // One character past the limit, so that whether a line may end at the
    // limit is known.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, line.constData() + windowStart, limit + 1 - windowStart);
    finder.setPosition(limit - windowStart);
    if (!finder.isAtBoundary())
        finder.toPreviousBoundary();
    const qsizetype boundary = finder.position();
    if (boundary > 0)
        return windowStart + static_cast<int>(boundary);
    return line.at(limit - 1).isHighSurrogate() ? limit - 1 : limit;
}

// Where a picture's JPEG copy for a mail goes: the folder, then one number
// of a random generator seeded with the time and a process-wide counter
// counted up first, both in decimal, without an extension. The name is
// taken by creating the file empty, only where no file is: two clients
// started in the same second count alike, and a file already there (or
// one that another number and counter spell alike) is never replaced.
// Empty when no free name is found.
std::wstring MakeTempJpegPath(const std::wstring& folder)
{
    constexpr int kTries = 100;
    static unsigned counter = 0;
    std::minstd_rand random(static_cast<std::minstd_rand::result_type>(std::time(nullptr)));
    const auto number = random();
    for (int tried = 0; tried < kTries; ++tried) {
        std::wstring path = folder + std::to_wstring(number) + std::to_wstring(++counter);
        QFile file(QString::fromStdWString(path));
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return path;
        // Not a taken name (the folder is missing or closed): the copy
        // fails there as it would under any name.
        if (!file.exists())
            return path;
    }
    return {};
}

QAction* AddCommand(QMenu* menu, uint32_t command, const wchar_t* text)
{
    QAction* action = menu->addAction(Q(text));
    action->setData(command);
    return action;
}

} // namespace

CVisRichEditCtrl::CVisRichEditCtrl(QWidget* parent, ControlFactory create)
    : QTextEdit(parent),
      m_pictures(new CPictureObjects(create ? std::move(create) : ControlFactory(&CreateFromClassTable), this)),
      m_frameTimer(new QTimer(this)),
      m_revealTimer(new QTimer(this)),
      m_pictureFolder(platform::GetPictureDir()),
      // The program folder's "face/" as installed, where Windows joins
      // "Face\" (and reads "\Face\%d.gif" of the current folder).
      m_faceFolder(platform::GetAppPath() + L"face/")
{
    m_pictures->Install(document());
    m_pictures->SetHost(this);
    connect(m_pictures, &CPictureObjects::FramesStepped, viewport(), qOverload<>(&QWidget::update));
    connect(m_pictures, &CPictureObjects::PictureArrived, this, &CVisRichEditCtrl::ShowArrived);
    m_frameTimer->setSingleShot(true);
    m_frameTimer->setInterval(kFrameMs);
    m_frameTimer->setTimerType(Qt::PreciseTimer);
    connect(m_frameTimer, &QTimer::timeout, this, [this] {
        // A frame in which the text did not change: the burst is over, and
        // the pictures that arrived out of sight are laid out.
        if (!std::exchange(m_frameChanged, false))
            LayOutArrivals(false, true);
        // Enabling updates again repaints the whole text and the scroll
        // bars once, with every change and scroll held this frame; the next
        // frame is paced too.
        m_framePainted = false;
        if (!viewport()->updatesEnabled()) {
            for (QWidget* part : {viewport(), static_cast<QWidget*>(verticalScrollBar()),
                                  static_cast<QWidget*>(horizontalScrollBar())})
                part->setUpdatesEnabled(true);
            m_frameTimer->start();
        } else if (!m_resizedArrivals.empty()) {
            // One more frame, for pictures still to be laid out.
            m_frameTimer->start();
        }
    });
    m_revealTimer->setInterval(0);
    connect(m_revealTimer, &QTimer::timeout, this, [this] {
        // The next slice of a long run each turn until all are in, then
        // the layout of the paragraphs hidden meanwhile.
        if (!InsertNextSlice() && !RevealDeferredText())
            m_revealTimer->stop();
    });
    // Scrolling and a new document size move only the viewport over the
    // text; a change to the text or its layout is told to the position and
    // line caches as well.
    const auto forgetVisibleLines = [this] { m_visibleLines.reset(); };
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, forgetVisibleLines);
    // A read-only view scrolled to its end stays there when its text grows
    // taller: a new width lays the text out again, from the top and in
    // steps, and the newest message would otherwise drift out of sight.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        m_followsEnd = value == verticalScrollBar()->maximum();
    });
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (m_followsEnd && isReadOnly())
            verticalScrollBar()->setValue(maximum);
    });
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, forgetVisibleLines);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            forgetVisibleLines);
    // The undo steps the user may still take, for the undo limit: a new
    // step (typing on where the last stopped joins that step and adds
    // none) and the end of the history, when it is undone to its start or
    // cleared with the text.
    connect(document(), &QTextDocument::undoCommandAdded, this, [this] {
        if (m_undoLimit == 0 || m_undoable < m_undoLimit)
            ++m_undoable;
    });
    connect(document(), &QTextDocument::undoAvailable, this, [this](bool available) {
        if (!available)
            m_undoable = 0;
    });
    // An edit is told twice: contentsChange names where it starts, then the
    // layout reports the area it redrew, often the whole document when it
    // did not work out a smaller one (every few dozen messages of a
    // conversation). The lines before the edit stay as they were, so only
    // an update that no edit announced (a relayout for a new width, font or
    // margin) drops lines above the change.
    connect(document(), &QTextDocument::contentsChange, this, [this](int position, int, int) {
        ForgetLayoutCachesFrom(position);
        // A document without a page size is not laid out, and its layout
        // reports nothing.
        m_editUpdatePending = !document()->pageSize().isNull();
        if (isReadOnly())
            PaceRepaint();
    });
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::update, this, [this](const QRectF& area) {
        if (std::exchange(m_editUpdatePending, false))
            m_visibleLines.reset();
        else
            ForgetLinesBelow(area);
    });
    setAcceptRichText(false);
    viewport()->setMouseTracking(true);
    m_openUrl = [](const std::string& url) { return platform::OpenUrl(url); };
    m_showMessage = [this](const QString& text) {
        auto* box = new QMessageBox(QMessageBox::NoIcon, QString(), text, QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    };
    m_showPicture = [this](const std::wstring& path) { CPictureViewer::Show(path, this); };
    m_chooseSaveName = [this](const QString& suffix, const QString& filter) {
        return filedialog::SaveFile(this, QString(), filter, Q(L"未命名"), suffix);
    };
    BuildMenus();
}

CVisRichEditCtrl::~CVisRichEditCtrl()
{
    ClearContent();
}

void CVisRichEditCtrl::SetSendKeyFlag(int flag) { g_sendKeyFlag = flag; }
int CVisRichEditCtrl::SendKeyFlag() { return g_sendKeyFlag; }

intptr_t CVisRichEditCtrl::SendToParent(uint32_t message, uintptr_t wParam, intptr_t lParam) const
{
    return m_parentWindow ? platform::SendMessage(m_parentWindow, message, wParam, lParam) : 0;
}

// ---- Content -------------------------------------------------------------------

void CVisRichEditCtrl::ClearContent()
{
    // An append edit still open ends with the text it held.
    while (m_appendEdits > 0)
        EndAppendEdit();
    DeleteLinkTempFiles();
    // Records go with their text: a later link at an old position never
    // runs an old action.
    m_links.clear();
    m_revealTimer->stop();
    // The rest of a long run still to come belongs to the text that goes.
    m_pendingRuns.clear();
    clear();
    m_revealFrom = QTextCursor();
    // The pictures still to be decoded for the cleared text are not, and
    // what the shown ones cost is the window's again.
    m_pictures->Clear();
    m_resizedArrivals.clear();
    // Received files not yet stored for the cleared text are not stored.
    platform::CancelPictureDecodes(this);
    ++m_clears;
    m_pendingFiles.clear();
    ForgetLayoutCaches();
}

QTextCursor CVisRichEditCtrl::EndCursor() const
{
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    return cursor;
}

void CVisRichEditCtrl::ScrollToBottom()
{
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    viewport()->update();
}

void CVisRichEditCtrl::AppendText(const std::wstring& text)
{
    QTextCursor cursor = EndCursor();
    setTextCursor(cursor);
    cursor.insertText(QString::fromStdWString(text));
    setTextCursor(cursor);
    ScrollToBottom();
}

void CVisRichEditCtrl::AppendLine(const std::wstring& text)
{
    AppendText(text);
    AppendText(L"\n");
}

void CVisRichEditCtrl::PaceRepaint()
{
    m_frameChanged = true;
    if (!isVisible())
        return;
    if (!m_frameTimer->isActive()) {
        // The first change of a frame: painted as usual.
        m_framePainted = false;
        m_frameTimer->start();
        return;
    }
    // Until the frame's paint has been made, a change joins it.
    if (!m_framePainted)
        return;
    // Updates of the text and the scroll bars are dropped until the frame
    // ends, which repaints them. Not those of the view itself: a window
    // whose updates are off keeps an update asked for meanwhile from ever
    // being painted.
    if (viewport()->updatesEnabled())
        for (QWidget* part : {viewport(), static_cast<QWidget*>(verticalScrollBar()),
                              static_cast<QWidget*>(horizontalScrollBar())})
            part->setUpdatesEnabled(false);
}

bool CVisRichEditCtrl::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::Paint) {
        // Pictures are drawn at the size they are laid out in.
        LayOutArrivals(true, true);
        m_framePainted = true;
    }
    return QTextEdit::viewportEvent(event);
}

void CVisRichEditCtrl::scrollContentsBy(int dx, int dy)
{
    // While a frame of text changes is paced, the whole text is painted for
    // it anyway (at once when the frame has not been painted yet, else as
    // its end enables updates again): a scroll, one a message in a burst,
    // moves the child widgets and asks for that paint instead of copying
    // the pixels of the view.
    if (!m_frameTimer->isActive()) {
        QTextEdit::scrollContentsBy(dx, dy);
        return;
    }
    if (isRightToLeft())
        dx = -dx;
    for (QObject* child : viewport()->children())
        if (auto* widget = qobject_cast<QWidget*>(child); widget && !widget->isWindow())
            widget->move(widget->pos() + QPoint(dx, dy));
    viewport()->update();
    QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle | Qt::ImAnchorRectangle);
}

void CVisRichEditCtrl::AppendNewLine()
{
    QTextCursor cursor = EndCursor();
    cursor.insertText(QStringLiteral("\n"));
    setTextCursor(cursor);
}

void CVisRichEditCtrl::SetReadOnlyMode()
{
    setReadOnly(true);
    // Text stays selectable with the mouse (links are handled here); no caret.
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    for (QAction* action : m_editMenu->actions()) {
        const uint32_t command = action->data().toUInt();
        if (action->isSeparator() || command == richedit::kCmdUndo || command == richedit::kCmdCut
            || command == richedit::kCmdPaste)
            m_editMenu->removeAction(action);
    }
}

bool CVisRichEditCtrl::HasRoomForObject() const { return document()->characterCount() - 1 < m_textLimit; }

bool CVisRichEditCtrl::PlaceBitmap(QTextCursor& cursor, const QImage& image,
                                   const std::optional<richedit::PictureInfo>& record, const std::wstring& path)
{
    if (image.isNull() || !HasRoomForObject())
        return false;
    return m_pictures->InsertStill(cursor, image, path, record);
}

bool CVisRichEditCtrl::PlaceAnimated(QTextCursor& cursor, const std::optional<richedit::PictureInfo>& record,
                                     const std::wstring& path)
{
    if (!HasRoomForObject())
        return false;
    const CPictureObjects::AnimatedResult result = m_pictures->InsertAnimated(cursor, path, record);
    if (result != CPictureObjects::AnimatedResult::NoControl)
        return result == CPictureObjects::AnimatedResult::Inserted;
    // No registration script ("reg.bat", run as the program folder's
    // "\reg.bat") is started when the control cannot be made: making it
    // already registered the program folder's own library in process and
    // tried once more, so no script could do better.
    // Without the control the picture is still shown, as a still.
    return m_pictures->InsertStill(
        cursor, platform::ReadBoundedPicture(QString::fromStdWString(path), platform::ShownPictureLimits()), path,
        record);
}

void CVisRichEditCtrl::ShowArrived(int insertionIndex, bool resized)
{
    // The placeholder had the picture's size: only a picture that came out
    // otherwise (or not at all) is laid out again. That moves every
    // paragraph after it, and in a burst of messages pictures arrive
    // behind many more: while a frame is paced, those in sight are laid
    // out together before its paint, the others once the burst is over.
    if (resized) {
        m_resizedArrivals.push_back(insertionIndex);
        if (!m_frameTimer->isActive())
            LayOutArrivals(false, false);
    }
    viewport()->update();
}

void CVisRichEditCtrl::LayOutArrivals(bool inSightOnly, bool held)
{
    if (m_resizedArrivals.empty())
        return;
    QTextDocument& text = *document();
    const QAbstractTextDocumentLayout& layout = *text.documentLayout();
    const double top = verticalScrollBar()->value();
    const double bottom = top + viewport()->height();
    int from = -1;
    int to = -1;
    std::erase_if(m_resizedArrivals, [&](int index) {
        const int position = PositionOfObject(index);
        if (position < 0)
            return true;
        if (inSightOnly) {
            const QRectF block = layout.blockBoundingRect(text.findBlock(position));
            if (block.bottom() < top || block.top() > bottom)
                return false;
        }
        from = from < 0 ? position : std::min(from, position);
        to = std::max(to, position + 1);
        return true;
    });
    if (from < 0)
        return;
    // A view at its end stays there after pictures that were held, as it
    // would had each been laid out as it arrived, before the messages after
    // it scrolled there.
    QScrollBar& bar = *verticalScrollBar();
    const bool atEnd = held && bar.value() == bar.maximum();
    text.markContentsDirty(from, to - from);
    if (atEnd)
        bar.setValue(bar.maximum());
}

bool CVisRichEditCtrl::InsertBitmap(const QImage& image, const std::optional<richedit::PictureInfo>& record,
                                    const std::wstring& path)
{
    QTextCursor cursor = EndCursor();
    const bool placed = PlaceBitmap(cursor, image, record, path);
    if (!placed)
        return false;
    setTextCursor(cursor);
    ScrollToBottom();
    return true;
}

bool CVisRichEditCtrl::InsertAnimatedImage(const std::optional<richedit::PictureInfo>& record, const std::wstring& path)
{
    QTextCursor cursor = EndCursor();
    const bool placed = PlaceAnimated(cursor, record, path);
    if (!placed)
        return false;
    setTextCursor(cursor);
    ScrollToBottom();
    return true;
}

std::vector<richedit::ContentPiece> CVisRichEditCtrl::Content() const
{
    std::vector<richedit::ContentPiece> pieces;
    QString run;
    auto flush = [&] {
        if (!run.isEmpty())
            pieces.push_back(richedit::ContentPiece::Text(run.toStdWString()));
        run.clear();
    };
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        if (block != document()->begin() && !ContinuesPrevious(block))
            run += QLatin1Char('\n');
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QString text = fragment.text();
            if (CPictureObjects::InsertionIndexOf(fragment.charFormat()) >= 0) {
                const CPictureObjects::Object* object = m_pictures->ObjectOf(fragment.charFormat());
                const richedit::PictureInfo* record = object ? m_pictures->RecordOf(*object) : nullptr;
                for (qsizetype i = 0; i < text.size(); ++i) {
                    flush();
                    pieces.push_back(richedit::ContentPiece::Object(
                        record ? std::optional<richedit::PictureInfo>(*record) : std::nullopt));
                }
                continue;
            }
            for (const QChar c : text) {
                if (c == QChar::ObjectReplacementCharacter)
                    continue;
                run += c == QChar::LineSeparator || c == QChar::ParagraphSeparator ? QChar(u'\n') : c;
            }
        }
    }
    flush();
    return pieces;
}

richedit::WriteResult CVisRichEditCtrl::GetContentXml(const std::wstring& pictureZipFolder,
                                                      const std::wstring& fileZipFolder, int pictureLimitMiB) const
{
    return richedit::WriteRichContent(Content(), pictureZipFolder, fileZipFolder, pictureLimitMiB);
}

void CVisRichEditCtrl::ExecuteSteps(std::vector<richedit::InsertStep> steps, const std::wstring& sender,
                                    const QTextCharFormat& format, const FaceBitmaps& faces, bool linkAddresses)
{
    QTextCursor cursor = EndCursor();
    const int start = cursor.position();
    cursor.beginEditBlock();
    // The pictures placed here ask where they are before the edit ends.
    ++m_openEdits;
    const auto message = std::make_shared<PicturesOfMessage>();
    platform::PictureBudget& budget = message->pixels;
    for (richedit::InsertStep& step : steps) {
        const auto removeFile = [&step] {
            if (step.removeFileAfter) {
                std::error_code ec;
                std::filesystem::remove(PathBytes(step.path), ec);
            }
        };
        const bool received =
            step.kind == richedit::InsertStep::AnimatedPicture || step.kind == richedit::InsertStep::StaticPicture;
        // A picture shown as its placeholder text: past the budgets, or no
        // room in the decode queue.
        const auto notShown = [&] {
            const bool face = step.record && step.record->kind == richedit::kCustomFace;
            cursor.insertText(Q(face ? richedit::kCustomFaceText : richedit::kPictureText), format);
            removeFile();
        };
        if (step.kind == richedit::InsertStep::PackedPicture) {
            // Unpacked, stored and decoded on a worker: placed now in a
            // waiting box, or shown as its placeholder text. A custom face
            // that is no picture shows nothing, as one read from a file.
            const bool face = step.record && step.record->kind == richedit::kCustomFace;
            const QString placeholder = Q(face ? richedit::kCustomFaceText : richedit::kPictureText);
            const CPictureObjects::ReceivedResult result =
                HasRoomForObject()
                    ? m_pictures->InsertPacked(cursor, std::move(step.packed), sender, message, step.record, placeholder)
                    : CPictureObjects::ReceivedResult::NotShown;
            if (result == CPictureObjects::ReceivedResult::NotShown
                || (result == CPictureObjects::ReceivedResult::Refused && !face))
                cursor.insertText(placeholder, format);
            continue;
        }
        if (received) {
            // Costed from its header, placed at once and decoded on a
            // worker; refused, or no room: nothing is shown.
            const CPictureObjects::ReceivedResult result =
                HasRoomForObject()
                    ? m_pictures->InsertReceived(cursor, step.path, step.removeFileAfter, budget, step.record)
                    : CPictureObjects::ReceivedResult::Refused;
            if (result == CPictureObjects::ReceivedResult::NotShown)
                notShown();
            else
                removeFile();
            continue;
        }
        if (step.kind != richedit::InsertStep::Text) {
            // What the picture decodes to, read from its header: one the
            // budgets have no room for is not decoded.
            if (!m_pictures->TakeCost(budget, platform::PictureCost(QString::fromStdWString(step.path),
                                                                    platform::ShownPictureLimits(),
                                                                    platform::kMessagePicturePixels))) {
                notShown();
                continue;
            }
        }
        switch (step.kind) {
        case richedit::InsertStep::Text:
            if (!step.textUtf8.empty()) {
                PendingRun run;
                run.sourceUtf8 = std::move(step.textUtf8);
                run.format = format;
                run.linkAddresses = linkAddresses;
                InsertLongRun(cursor, std::move(run));
            } else if (step.text.size() > static_cast<size_t>(kLongTextChars))
                InsertLongText(cursor, std::move(step.text), format, linkAddresses);
            else
                cursor.insertText(QString::fromStdWString(step.text), format);
            break;
        case richedit::InsertStep::AnimatedPicture:
        case richedit::InsertStep::StaticPicture:
        case richedit::InsertStep::PackedPicture:
            break; // placed above
        case richedit::InsertStep::SystemFace:
            // The face's animation, else its bitmap.
            if (!PlaceAnimated(cursor, step.record, step.path) && faces)
                PlaceBitmap(cursor, faces(step.faceNumber), step.record, step.path);
            break;
        }
        if (step.removeFileAfter) {
            std::error_code ec;
            std::filesystem::remove(PathBytes(step.path), ec);
        }
    }
    // What went in now: at most a slice of each long run, whose later
    // slices are linked as they go in (InsertNextSlice).
    if (linkAddresses)
        LinkAddresses(start, cursor.position());
    --m_openEdits;
    cursor.endEditBlock();
    setTextCursor(cursor);
    ScrollToBottom();
}

void CVisRichEditCtrl::ConvertMore(PendingRun& run)
{
    const bool utf8 = !run.sourceUtf8.empty();
    const size_t left = (utf8 ? run.sourceUtf8.size() : run.source.size()) - run.sourceNext;
    if (left == 0 || run.text.size() - run.next > 2 * kPartChars)
        return;
    size_t count = std::min(left, static_cast<size_t>(kConvertChars));
    // A line end already found stays found; one that was only the end of
    // what was converted is looked for again.
    if (run.lineEnd >= run.next && run.lineEnd < run.text.size())
        run.lineEnd -= run.next;
    else
        run.lineEnd = -1;
    run.text.remove(0, run.next);
    run.next = 0;
    if (utf8) {
        const char* from = run.sourceUtf8.data() + run.sourceNext;
        // Never inside a character's bytes, nor between a CR and its LF.
        if (count < left) {
            while (count > 1 && (static_cast<unsigned char>(from[count]) & 0xC0) == 0x80)
                --count;
            if (from[count - 1] == '\r' && from[count] == '\n')
                ++count;
        }
        QString more = QString::fromUtf8(from, static_cast<qsizetype>(count));
        more.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        more.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        run.text.append(more);
    } else {
        run.text.append(QString::fromWCharArray(run.source.data() + run.sourceNext, static_cast<qsizetype>(count)));
    }
    run.sourceNext += count;
    if (run.sourceNext == (utf8 ? run.sourceUtf8.size() : run.source.size())) {
        run.source = std::wstring();
        run.sourceUtf8 = std::string();
        run.sourceNext = 0;
    }
}

bool CVisRichEditCtrl::InsertParts(QTextCursor& cursor, PendingRun& run)
{
    // Each part costs its characters and one more, so that a run of empty
    // lines is bounded too.
    for (int spent = 0; spent < kSliceChars;) {
        ConvertMore(run);
        const QStringView text(run.text);
        // Whether the run ends where its converted text does.
        const bool converted = run.source.empty() && run.sourceUtf8.empty();
        // Looked for once a line: a line may be megabytes long.
        if (run.lineEnd < run.next) {
            run.lineEnd = text.indexOf(QLatin1Char('\n'), run.next);
            if (run.lineEnd < 0)
                run.lineEnd = text.size();
        }
        const qsizetype lineEnd = run.lineEnd;
        if (run.breakBefore == PendingRun::NewLine
            && cursor.block().length() + (lineEnd - run.next) < kPartChars) {
            // The text's own line break, within a paragraph that has room
            // for the whole next line: a line separator. The layout walks
            // every paragraph after the place it lays out, so a run of many
            // short lines is held in about as many paragraphs as parts of
            // kPartChars, and not one a line.
            cursor.insertText(QString(QChar::LineSeparator), run.format);
        } else if (run.breakBefore != PendingRun::Joined) {
            QTextBlockFormat format = cursor.blockFormat();
            if (run.breakBefore == PendingRun::Continued)
                format.setProperty(kContinuedProperty, true);
            else // the text's own line break: this paragraph continues nothing
                format.clearProperty(kContinuedProperty);
            cursor.insertBlock(format);
        }
        const int end = PartEnd(text.first(lineEnd), static_cast<int>(run.next), static_cast<int>(run.next) + kPartChars);
        if (end > run.next)
            cursor.insertText(text.mid(run.next, end - run.next).toString(), run.format);
        spent += end - static_cast<int>(run.next) + 1;
        if (end < lineEnd) {
            run.breakBefore = PendingRun::Continued;
            run.next = end;
        } else if (lineEnd < text.size()) {
            run.breakBefore = PendingRun::NewLine;
            run.next = lineEnd + 1;
        } else if (converted) {
            return true;
        } else {
            // The end of what is converted so far (ConvertMore keeps more
            // than a part ahead, so a part is not cut here).
            run.breakBefore = PendingRun::Continued;
            run.next = end;
        }
    }
    return false;
}

void CVisRichEditCtrl::HideAllButTail(int firstBlock, QTextBlock block)
{
    // The tail is laid out now; what comes before waits for the event loop.
    for (int shown = block.length(); block.previous().isValid() && block.previous().blockNumber() >= firstBlock
                                     && shown < kShownTailChars;) {
        block = block.previous();
        shown += block.length();
    }
    bool hidden = false;
    for (block = block.previous(); block.isValid() && block.blockNumber() >= firstBlock; block = block.previous()) {
        block.setVisible(false);
        hidden = true;
    }
    if (!hidden)
        return;
    const int first = document()->findBlockByNumber(firstBlock).position();
    if (m_revealFrom.isNull() || !m_revealTimer->isActive()) {
        m_revealFrom = QTextCursor(document());
        m_revealFrom.setPosition(first);
    } else if (first < m_revealFrom.position()) {
        m_revealFrom.setPosition(first);
    }
    m_revealTimer->start();
}

void CVisRichEditCtrl::InsertLongText(QTextCursor& cursor, std::wstring text, const QTextCharFormat& format,
                                      bool linkAddresses)
{
    PendingRun run;
    run.source = std::move(text);
    run.format = format;
    run.linkAddresses = linkAddresses;
    InsertLongRun(cursor, std::move(run));
}

void CVisRichEditCtrl::InsertLongRun(QTextCursor& cursor, PendingRun run)
{
    const int firstBlock = cursor.blockNumber();
    const bool whole = InsertParts(cursor, run);
    HideAllButTail(firstBlock, cursor.block());
    if (whole)
        return;
    // At least one character went in (a part or a paragraph break): the
    // anchor stays on the last of them, and so before whatever is appended
    // after the run meanwhile.
    run.anchor = QTextCursor(document());
    run.anchor.setPosition(cursor.position() - 1);
    m_pendingRuns.push_back(std::move(run));
    m_revealTimer->start();
}

bool CVisRichEditCtrl::InsertNextSlice()
{
    if (m_pendingRuns.empty())
        return false;
    PendingRun& run = m_pendingRuns.front();
    QScrollBar* bar = verticalScrollBar();
    const bool atBottom = bar->value() == bar->maximum();
    QTextCursor cursor(document());
    cursor.setPosition(run.anchor.position() + 1);
    // One edit: the slice is laid out once, its hidden paragraphs not at all.
    cursor.beginEditBlock();
    // A slice that starts with a break begins a paragraph of its own.
    const int firstBlock = cursor.blockNumber() + (run.breakBefore == PendingRun::Joined ? 0 : 1);
    const int start = cursor.position();
    const bool whole = InsertParts(cursor, run);
    HideAllButTail(firstBlock, cursor.block());
    if (run.linkAddresses)
        LinkAddresses(start, cursor.position());
    cursor.endEditBlock();
    if (whole)
        m_pendingRuns.pop_front();
    else
        run.anchor.setPosition(cursor.position() - 1);
    if (atBottom)
        bar->setValue(bar->maximum());
    return true;
}

bool CVisRichEditCtrl::HasDeferredText() const { return m_revealTimer->isActive(); }

bool CVisRichEditCtrl::RevealDeferredText()
{
    if (m_revealFrom.isNull())
        return false;
    QTextBlock block = document()->findBlock(m_revealFrom.position());
    while (block.isValid() && block.isVisible())
        block = block.next();
    if (!block.isValid()) {
        m_revealFrom = QTextCursor();
        return false;
    }
    QScrollBar* bar = verticalScrollBar();
    const bool atBottom = bar->value() == bar->maximum();
    const int start = block.position();
    int end = start;
    // At most kRevealChars characters a turn (one paragraph at least).
    for (int revealed = 0; block.isValid() && !block.isVisible()
                           && (revealed == 0 || revealed + block.length() <= kRevealChars);
         block = block.next()) {
        block.setVisible(true);
        revealed += block.length();
        end = block.position() + block.length();
    }
    m_revealFrom.setPosition(std::min(end, document()->characterCount() - 1));
    document()->markContentsDirty(start, end - start);
    // The paragraphs shown now gain their lines; those before keep theirs.
    ForgetLayoutCachesFrom(start);
    if (atBottom)
        bar->setValue(bar->maximum());
    return true;
}

void CVisRichEditCtrl::InsertMessageXml(std::wstring body, const QTextCharFormat& format,
                                        const std::wstring& pictureFolder, const std::wstring& receivedFolder,
                                        const FaceBitmaps& faces, std::optional<richedit::ReceivedFile>* file,
                                        const std::wstring& sender)
{
    // A long body in the rich format is read from its UTF-8, its long texts
    // kept so (see InsertMessageUtf8).
    if (body.size() > static_cast<size_t>(kSliceChars) && richedit::IsRichEditFormat(body)) {
        std::string utf8 = platform::W2UTF8(body);
        body = std::wstring();
        InsertMessageUtf8(std::move(utf8), format, pictureFolder, receivedFolder, faces, file, sender);
        return;
    }
    richedit::ReaderFolders folders{m_faceFolder, pictureFolder, receivedFolder};
    std::vector<richedit::InsertStep> steps = richedit::ReadMessageBody(std::move(body), folders, file);
    richedit::BoundShownText(steps, m_shownMessageChars);
    ExecuteSteps(std::move(steps), sender, format, faces, m_autoLinkAddresses);
    // The file is stored in the sender's share of the folder, as the
    // body's pictures are.
    if (file && *file)
        (*file)->peer = sender;
}

void CVisRichEditCtrl::InsertMessageUtf8(std::string body, const QTextCharFormat& format,
                                         const std::wstring& pictureFolder, const std::wstring& receivedFolder,
                                         const FaceBitmaps& faces, std::optional<richedit::ReceivedFile>* file,
                                         const std::wstring& sender)
{
    // A body of more bytes than a slice has more characters than a long run;
    // as plain text it goes in as one, converted a piece at a time, and so
    // does each text object of such a body in the rich format.
    if (body.size() <= static_cast<size_t>(kSliceChars)) {
        InsertMessageXml(platform::UTF82W(body), format, pictureFolder, receivedFolder, faces, file, sender);
        return;
    }
    std::vector<richedit::InsertStep> steps;
    if (richedit::IsRichEditFormatUtf8(body)) {
        richedit::ReaderFolders folders{m_faceFolder, pictureFolder, receivedFolder};
        steps = richedit::ReadMessageBodyUtf8(std::move(body), folders, file, kSliceChars + 1);
    } else {
        steps.emplace_back();
        steps.back().textUtf8 = std::move(body);
    }
    richedit::BoundShownText(steps, m_shownMessageChars);
    ExecuteSteps(std::move(steps), sender, format, faces, m_autoLinkAddresses);
    if (file && *file)
        (*file)->peer = sender;
}

void CVisRichEditCtrl::StoreReceivedFileLater(richedit::ReceivedFile file,
                                              std::function<void(const richedit::ReceivedFile&)> stored)
{
    // The queue bounds what waits by the packed data's bytes; the file is
    // unpacked, bounded by MaxUnpackedSize(), only on the worker.
    const int64_t bytes = static_cast<int64_t>(file.packed.size());
    auto pending = std::make_shared<PendingFile>();
    pending->file = std::move(file);
    pending->stored = std::move(stored);
    m_pendingFiles.push_back(pending);
    const uint64_t clears = m_clears;
    const bool queued = platform::RunPictureJobLater(
        this, bytes, [pending] { richedit::StoreReceivedFile(pending->file); },
        [this, pending, clears] {
            if (clears != m_clears)
                return;
            pending->done = true;
            HandOnStoredFiles();
        });
    if (!queued) {
        // Not stored: its reservation goes now.
        richedit::ReceivedFile refused;
        refused.name = std::move(pending->file.name);
        pending->file = std::move(refused);
        pending->done = true;
        HandOnStoredFiles();
    }
}

void CVisRichEditCtrl::HandOnStoredFiles()
{
    const uint64_t clears = m_clears;
    while (!m_pendingFiles.empty() && m_pendingFiles.front()->done && clears == m_clears) {
        const std::shared_ptr<PendingFile> next = std::move(m_pendingFiles.front());
        m_pendingFiles.pop_front();
        if (next->stored)
            next->stored(next->file);
    }
}

void CVisRichEditCtrl::BeginAppendEdit()
{
    QTextCursor(document()).beginEditBlock();
    if (m_appendEdits == 0)
        m_appendFrom = document()->characterCount() - 1;
    ++m_appendEdits;
    ++m_openEdits;
}

void CVisRichEditCtrl::EndAppendEdit()
{
    if (m_appendEdits == 0)
        return;
    --m_appendEdits;
    --m_openEdits;
    if (m_appendEdits == 0)
        SettleParagraphDirections(m_appendFrom);
    QTextCursor(document()).endEditBlock();
}

void CVisRichEditCtrl::SettleParagraphDirections(int from)
{
    if (document()->defaultTextOption().textDirection() != Qt::LayoutDirectionAuto)
        return;
    // A message of thousands of lines leaves the rest to the layout, so the
    // edit's end costs the same whatever the message.
    constexpr int kMostParagraphs = 256;
    int paragraphs = 0;
    for (QTextBlock block = document()->findBlock(from); block.isValid() && paragraphs < kMostParagraphs;
         block = block.next(), ++paragraphs) {
        if (block.blockFormat().layoutDirection() != Qt::LayoutDirectionAuto)
            continue;
        Qt::LayoutDirection direction = Qt::LayoutDirectionAuto;
        for (auto it = block.begin(); !it.atEnd() && direction == Qt::LayoutDirectionAuto; ++it)
            direction = richedit::FirstStrongDirection(it.fragment().text());
        if (direction == Qt::LayoutDirectionAuto)
            continue;
        QTextBlockFormat settled;
        settled.setLayoutDirection(direction);
        QTextCursor(block).mergeBlockFormat(settled);
    }
}

void CVisRichEditCtrl::InsertHistoryXml(const std::wstring& body, const QTextCharFormat& format,
                                        const FaceBitmaps& faces, const std::wstring& pictureFolder)
{
    richedit::ReaderFolders folders{m_faceFolder, pictureFolder, {}};
    ExecuteSteps(richedit::ReadHistoryBody(body, folders), {}, format, faces);
}

void CVisRichEditCtrl::InsertHistoryUtf8(std::string body, const QTextCharFormat& format, const FaceBitmaps& faces,
                                         const std::wstring& pictureFolder, size_t textLimit)
{
    richedit::ReaderFolders folders{m_faceFolder, pictureFolder, {}};
    ExecuteSteps(richedit::ReadHistoryBodyUtf8(std::move(body), folders, textLimit), {}, format, faces);
}

void CVisRichEditCtrl::InsertHistorySteps(std::vector<richedit::InsertStep> steps, const QTextCharFormat& format,
                                          const FaceBitmaps& faces)
{
    ExecuteSteps(std::move(steps), {}, format, faces);
}

// ---- Paste ---------------------------------------------------------------------

void CVisRichEditCtrl::PasteFromClipboard() { PasteFrom(QApplication::clipboard()->mimeData()); }

void CVisRichEditCtrl::PasteFrom(const QMimeData* data)
{
    if (!data)
        return;
    QString firstFile;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            firstFile = url.toLocalFile();
            break;
        }
    }
    const QImage image = data->hasImage() ? qvariant_cast<QImage>(data->imageData()) : QImage();
    switch (richedit::ChoosePaste(data->hasFormat(QLatin1String(richedit::kRichFormatMimeType)), !firstFile.isEmpty(),
                                  !image.isNull(), data->hasHtml(), data->hasText())) {
    case richedit::PasteChoice::Nothing:
        return;
    case richedit::PasteChoice::FirstFile: {
        const std::wstring path = firstFile.toStdWString();
        InsertAnimatedImage(richedit::PictureInfo(path, 0, richedit::kPictureFile, L""), path);
        return;
    }
    case richedit::PasteChoice::Image: {
        // Refused pictures leave no file behind.
        if (m_pictureFolder.empty() || !HasRoomForObject())
            return;
        const std::wstring name = richedit::MakeTimeStampedPath(L"", L"bmp");
        const std::wstring path = m_pictureFolder + name;
        platform::MakeDirs(PathBytes(m_pictureFolder));
        if (!platform::WriteFileAtomically(PathBytes(path), richedit::MakeBmpFile(image)))
            return;
        InsertBitmap(image, richedit::PictureInfo(path, 0, richedit::kFolderPicture, name), path);
        return;
    }
    case richedit::PasteChoice::FormattedText:
        PasteFormattedText(data->html(), data->text());
        return;
    case richedit::PasteChoice::PlainText:
        PasteText(data->text());
        return;
    }
}

int CVisRichEditCtrl::RoomAt(const QTextCursor& cursor) const
{
    const int kept = document()->characterCount() - 1 - (cursor.selectionEnd() - cursor.selectionStart());
    return std::max(0, m_textLimit - kept);
}

void CVisRichEditCtrl::PasteText(QString text)
{
    text.remove(QChar::ObjectReplacementCharacter);
    // A line break is one character of the document, whichever way it came.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    if (text.isEmpty())
        return;
    QTextCursor cursor = textCursor();
    const QString fits = FitToRoom(text, RoomAt(cursor));
    if (fits.isEmpty()) {
        QApplication::beep();
        return;
    }
    cursor.beginEditBlock();
    cursor.insertText(fits);
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
}

void CVisRichEditCtrl::PasteFormattedText(const QString& html, const QString& plainText)
{
    QTextCursor cursor = textCursor();
    const int room = RoomAt(cursor);
    if (room == 0) {
        QApplication::beep();
        return;
    }
    // Only the start of the markup that can go in is parsed, and only when
    // parsing it costs little (see richedit::PlanPastedMarkup); otherwise
    // its text goes in without its look.
    const richedit::PastedMarkup plan = richedit::PlanPastedMarkup(html, room);
    const QString& asText = plainText.isEmpty() ? plan.text : plainText;
    if (!plan.formatted) {
        PasteText(asText);
        return;
    }
    InertDocument source;
    source.setHtml(plan.markup);
    // The pasted text in a document of its own, as this edit shows it and at
    // most `room` characters of it: its paragraphs keep their alignment,
    // its characters the formats ShownTextFormat keeps over the caret's;
    // pictures are left out (they come as files or bitmaps, with records),
    // and so are tables and lists, whose cells and items become paragraphs.
    const QTextCharFormat caret = ShownTextFormat(currentCharFormat());
    QTextDocument kept;
    QTextCursor out(&kept);
    int used = 0;
    for (QTextBlock block = source.begin(); block.isValid() && used < room; block = block.next()) {
        QTextBlockFormat paragraph;
        if (block.blockFormat().hasProperty(QTextFormat::BlockAlignment))
            paragraph.setAlignment(block.blockFormat().alignment());
        if (block == source.begin()) {
            out.setBlockFormat(paragraph);
        } else {
            out.insertBlock(paragraph, caret);
            ++used;
        }
        for (QTextBlock::iterator it = block.begin(); !it.atEnd() && used < room; ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat() || format.objectType() != QTextFormat::NoObject)
                continue;
            QString text = fragment.text();
            text.remove(QChar::ObjectReplacementCharacter);
            text = FitToRoom(std::move(text), room - used);
            QTextCharFormat shown = caret;
            shown.merge(ShownTextFormat(format));
            out.insertText(text, shown);
            used += int(text.size());
        }
    }
    // The copied text always goes in: markup the parser shows no text of
    // (one it reads differently than the program that wrote it) is pasted
    // as that text.
    if (kept.toPlainText().trimmed().isEmpty() && !asText.trimmed().isEmpty()) {
        PasteText(asText);
        return;
    }
    if (kept.isEmpty())
        return;
    cursor.beginEditBlock();
    cursor.insertFragment(QTextDocumentFragment(&kept));
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
}

bool CVisRichEditCtrl::canInsertFromMimeData(const QMimeData* source) const
{
    return source->hasUrls() || source->hasImage() || source->hasHtml() || source->hasText()
           || source->hasFormat(QLatin1String(richedit::kRichFormatMimeType));
}

QString CVisRichEditCtrl::SelectedTextJoined() const
{
    const QTextCursor selection = textCursor();
    const int start = selection.selectionStart();
    const int end = selection.selectionEnd();
    QString text;
    for (QTextBlock block = document()->findBlock(start); block.isValid() && block.position() < end;
         block = block.next()) {
        if (block.position() > start && !ContinuesPrevious(block))
            text += QLatin1Char('\n');
        const int from = std::max(start, block.position()) - block.position();
        const int to = std::min(end, block.position() + block.length() - 1) - block.position();
        if (to > from)
            text += block.text().mid(from, to - from);
    }
    text.replace(QChar::Nbsp, QLatin1Char(' '));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

QMimeData* CVisRichEditCtrl::createMimeDataFromSelection() const
{
    QMimeData* data = QTextEdit::createMimeDataFromSelection();
    const QTextCursor selection = textCursor();
    bool cut = false;
    for (QTextBlock block = document()->findBlock(selection.selectionStart());
         !cut && block.isValid() && block.position() < selection.selectionEnd(); block = block.next())
        cut = block.position() > selection.selectionStart() && ContinuesPrevious(block);
    if (data && cut) {
        // The edit's mime data fills in its formats when first read, over
        // what was set before: it is read once, then the text is replaced.
        // Its HTML still holds the cut paragraphs apart, and a paste takes
        // HTML first: it goes.
        (void)data->text();
        data->setText(SelectedTextJoined());
        data->removeFormat(QStringLiteral("text/html"));
    }
    return data;
}

void CVisRichEditCtrl::insertFromMimeData(const QMimeData* source)
{
    if (!isReadOnly())
        PasteFrom(source);
}

// ---- Pictures --------------------------------------------------------------------

const CPictureObjects::Object* CVisRichEditCtrl::ObjectAtPosition(int position) const
{
    const CPictureObjects::Object* found = nullptr;
    ForEachObject(position, position + 1, [&](int, const CPictureObjects::Object& object) { found = &object; });
    return found;
}

void CVisRichEditCtrl::ForEachObject(int start, int end,
                                     const std::function<void(int, const CPictureObjects::Object&)>& each) const
{
    if (start >= end)
        return;
    for (QTextBlock block = document()->findBlock(start); block.isValid() && block.position() < end;
         block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.position() >= end)
                return;
            if (fragment.position() + fragment.length() <= start)
                continue;
            const CPictureObjects::Object* object = m_pictures->ObjectOf(fragment.charFormat());
            if (!object)
                continue;
            for (int position = std::max(start, fragment.position());
                 position < std::min(end, fragment.position() + fragment.length()); ++position)
                each(position, *object);
        }
    }
}

std::wstring CVisRichEditCtrl::GetSelectedPictureFile() const
{
    const QTextCursor selection = textCursor();
    std::wstring path;
    ForEachObject(selection.selectionStart(), selection.selectionEnd(), [&](int, const CPictureObjects::Object& object) {
        const richedit::PictureInfo* record = m_pictures->RecordOf(object);
        // A picture without a record is shown by its own file: there is no
        // record to name one, and no other picture's record stands in.
        if (!record)
            path = object.tag.path;
        else if (record->kind != richedit::kOfflineFile)
            path = record->path;
    });
    return path;
}

void CVisRichEditCtrl::CollectPictureFilesLater(const std::wstring& tempFolder,
                                                std::function<void(std::vector<PictureFile>)> done)
{
    auto files = std::make_shared<std::vector<PictureFile>>();
    // One count for this call, until every copy has been asked for, and
    // one for each copy being made.
    auto pending = std::make_shared<int>(1);
    const auto finish = [files, pending, done = std::move(done)] {
        if (--*pending == 0 && done)
            done(std::move(*files));
    };
    ForEachObject(0, document()->characterCount(), [&](int position, const CPictureObjects::Object& object) {
        files->push_back(PictureFile{position, object.tag.path});
        const QString path = QString::fromStdWString(object.tag.path);
        // ".BMP" and ".bmp" alike, in any case: a ".Bmp" file is a BMP too.
        if (!path.contains(QLatin1String(".bmp"), Qt::CaseInsensitive))
            return;
        // Mail readers take JPEG better than BMP. The copy is converted on
        // a worker, from a picture that may be a peer's.
        const size_t index = files->size() - 1;
        const std::wstring copy = MakeTempJpegPath(tempFolder);
        (*files)[index].path = copy;
        if (copy.empty())
            return;
        ++*pending;
        richedit::SavePictureLater(path, QString::fromStdWString(copy), platform::PictureKind::Jpeg, this,
                                   [files, index, finish, copy](richedit::PictureSaveResult result) {
                                       if (result != richedit::PictureSaveResult::Saved) {
                                           (*files)[index].path.clear();
                                           // The empty file that held the name.
                                           QFile placeholder(QString::fromStdWString(copy));
                                           if (placeholder.size() == 0)
                                               placeholder.remove();
                                       }
                                       finish();
                                   });
    });
    finish();
}

std::vector<int> CVisRichEditCtrl::LineLengths() const
{
    std::vector<int> lengths;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        if (!layout || layout->lineCount() == 0) {
            lengths.push_back(block.length() - 1);
            continue;
        }
        for (int i = 0; i < layout->lineCount(); ++i)
            lengths.push_back(layout->lineAt(i).textLength());
    }
    return lengths;
}

void CVisRichEditCtrl::SaveSelectedPicture()
{
    const std::wstring source = GetSelectedPictureFile();
    const QString sourcePath = QString::fromStdWString(source);
    const bool isGif = platform::ReadPictureHeader(sourcePath).kind == platform::PictureKind::Gif;
    const QString chosen = isGif ? m_chooseSaveName(QStringLiteral("gif"), Q(L"(图像文件)*.gif (*.gif)"))
                                 : m_chooseSaveName(QStringLiteral("jpg"),
                                                    Q(L"(图像文件)*.jpg (*.jpg);;(图像文件)*.bmp (*.bmp)"));
    if (chosen.isEmpty() || source.empty())
        return;
    // The copy is made from the file as it came, at its own size, not from
    // the scaled picture the view shows; copied or converted on a worker,
    // so the window answers meanwhile.
    std::optional<platform::PictureKind> convertTo;
    switch (richedit::ChooseSaveFormat(isGif, chosen.toStdWString())) {
    case richedit::SaveFormat::CopyFile:
        break;
    case richedit::SaveFormat::Jpeg:
        convertTo = platform::PictureKind::Jpeg;
        break;
    case richedit::SaveFormat::Bmp:
        convertTo = platform::PictureKind::Bmp;
        break;
    }
    // A save that did not succeed is told: the user would take the file as
    // saved.
    richedit::SavePictureLater(sourcePath, chosen, convertTo, this, [this, chosen](richedit::PictureSaveResult result) {
        if (result != richedit::PictureSaveResult::Saved && m_showMessage)
            m_showMessage(richedit::PictureSaveFailureText(result, chosen));
    });
    setTextCursor(EndCursor());
}

void CVisRichEditCtrl::SendSelectedPicturePath()
{
    const std::wstring path = GetSelectedPictureFile();
    SendToParent(richedit::kMsgSelectedPicture, 0, reinterpret_cast<intptr_t>(path.c_str()));
}

// ---- Commands and menus -------------------------------------------------------

void CVisRichEditCtrl::BuildMenus()
{
    m_editMenu = new QMenu(this);
    AddCommand(m_editMenu, richedit::kCmdUndo, L"撤销(&U)");
    m_editMenu->addSeparator();
    AddCommand(m_editMenu, richedit::kCmdCut, L"剪切(&T)");
    AddCommand(m_editMenu, richedit::kCmdCopy, L"复制(&C)");
    AddCommand(m_editMenu, richedit::kCmdPaste, L"粘贴(&P)");
    m_editMenu->addSeparator();
    AddCommand(m_editMenu, richedit::kCmdSelectAll, L"全选(&A)");
    m_pictureMenu = new QMenu(this);
    AddCommand(m_pictureMenu, richedit::kCmdSaveAs, L"另存为");
    for (QMenu* menu : {m_editMenu, m_pictureMenu})
        connect(menu, &QMenu::triggered, this, [this](QAction* action) { ExecuteCommand(action->data().toUInt()); });
}

void CVisRichEditCtrl::ExecuteCommand(uint32_t command)
{
    switch (command) {
    case richedit::kCmdUndo:
        Undo();
        break;
    case richedit::kCmdCut:
        cut();
        break;
    case richedit::kCmdCopy:
        copy();
        break;
    case richedit::kCmdPaste:
        if (!isReadOnly())
            PasteFromClipboard();
        break;
    case richedit::kCmdSelectAll:
        selectAll();
        break;
    case richedit::kCmdSaveAs:
        SaveSelectedPicture();
        break;
    case richedit::kCmdSendPicturePath:
        SendSelectedPicturePath();
        break;
    default:
        break;
    }
}

bool CVisRichEditCtrl::RouteOwnerCommand(uint32_t command)
{
    if (!richedit::IsOwnerRoutedCommand(command))
        return false;
    QWidget* focus = QApplication::focusWidget();
    if (auto* edit = qobject_cast<CVisRichEditCtrl*>(focus)) {
        edit->ExecuteCommand(command);
        return true;
    }
    // Other edits take the standard editing commands.
    const char* slot = nullptr;
    switch (command) {
    case richedit::kCmdCopy: slot = "copy"; break;
    case richedit::kCmdCut: slot = "cut"; break;
    case richedit::kCmdPaste: slot = "paste"; break;
    case richedit::kCmdSelectAll: slot = "selectAll"; break;
    case richedit::kCmdUndo: slot = "undo"; break;
    default: break;
    }
    if (slot && (qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus)))
        QMetaObject::invokeMethod(focus, slot);
    return true;
}

QMenu* CVisRichEditCtrl::PrepareContextMenu()
{
    const QTextCursor selection = textCursor();
    int objects = 0;
    ForEachObject(selection.selectionStart(), selection.selectionEnd(),
                  [&](int, const CPictureObjects::Object&) { ++objects; });
    const int characters = selection.selectionEnd() - selection.selectionStart() - objects;
    if (richedit::ChooseContextMenu(objects, characters) == richedit::ContextMenuChoice::PictureMenu)
        return m_pictureMenu;
    const bool hasText = selection.hasSelection();
    for (QAction* action : m_editMenu->actions()) {
        const uint32_t command = action->data().toUInt();
        if (command == richedit::kCmdCut || command == richedit::kCmdCopy)
            action->setEnabled(hasText);
    }
    return m_editMenu;
}

void CVisRichEditCtrl::contextMenuEvent(QContextMenuEvent* event)
{
    PrepareContextMenu()->popup(event->globalPos());
    event->accept();
}

void CVisRichEditCtrl::SetUndoLimit(int steps)
{
    m_undoLimit = std::max(0, steps);
    if (m_undoLimit > 0)
        m_undoable = std::min(m_undoable, m_undoLimit);
}

void CVisRichEditCtrl::Undo()
{
    if (m_undoLimit > 0 && m_undoable == 0)
        return;
    const int before = document()->availableUndoSteps();
    undo();
    if (document()->availableUndoSteps() < before && m_undoable > 0)
        --m_undoable;
}

void CVisRichEditCtrl::Redo()
{
    const int before = document()->availableUndoSteps();
    redo();
    if (document()->availableUndoSteps() > before && (m_undoLimit == 0 || m_undoable < m_undoLimit))
        ++m_undoable;
}

void CVisRichEditCtrl::keyPressEvent(QKeyEvent* event)
{
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    // Undo and redo keep to the undo limit.
    if (!isReadOnly() && (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo))) {
        if (event->matches(QKeySequence::Undo))
            Undo();
        else
            Redo();
        event->accept();
        return;
    }
    if (ctrl && event->key() == Qt::Key_C) {
        copy();
        return;
    }
    if (ctrl && event->key() == Qt::Key_V) {
        if (!isReadOnly())
            PasteFromClipboard();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (richedit::EnterSends(g_sendKeyFlag, ctrl)) {
            SendToParent(richedit::kWmCommand, richedit::kCmdSend, 0);
            return;
        }
        if (!isReadOnly()) {
            if (RoomAt(textCursor()) < 1) {
                QApplication::beep();
                return;
            }
            textCursor().insertBlock();
            ensureCursorVisible();
        }
        return;
    }
    // A keystroke into a full edit is refused whole.
    if (!isReadOnly() && TypesText(*event) && event->text().size() > RoomAt(textCursor())) {
        QApplication::beep();
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void CVisRichEditCtrl::inputMethodEvent(QInputMethodEvent* event)
{
    const QString commit = event->commitString();
    if (isReadOnly() || commit.isEmpty()) {
        QTextEdit::inputMethodEvent(event);
        return;
    }
    // The committed text replaces the range the input method names around
    // the caret, or else the selection.
    QTextCursor cursor = textCursor();
    if (event->replacementStart() != 0 || event->replacementLength() != 0) {
        const int from = std::clamp(cursor.position() + event->replacementStart(), 0, document()->characterCount() - 1);
        cursor.setPosition(from);
        cursor.setPosition(std::min(from + event->replacementLength(), document()->characterCount() - 1),
                           QTextCursor::KeepAnchor);
    }
    const int room = RoomAt(cursor);
    if (commit.size() <= room) {
        QTextEdit::inputMethodEvent(event);
        return;
    }
    const QString fits = FitToRoom(commit, room);
    if (fits.isEmpty())
        QApplication::beep();
    QInputMethodEvent trimmed(event->preeditString(), event->attributes());
    trimmed.setCommitString(fits, event->replacementStart(), event->replacementLength());
    QTextEdit::inputMethodEvent(&trimmed);
    event->accept();
}

// ---- Mouse ---------------------------------------------------------------------

void CVisRichEditCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Not passed on: a double click selects no word here.
    const QPoint point = event->position().toPoint();
    const int near = cursorForPosition(point).position();
    for (int position : {near - 1, near}) {
        const CPictureObjects::Object* object = ObjectAtPosition(position);
        if (!object)
            continue;
        const std::optional<ObjectPlace> place = ObjectPlaceOf(object->tag.insertionIndex);
        QRect area = place ? place->rect : QRect();
        // Edges included.
        area.adjust(0, 0, 1, 1);
        if (place && area.contains(point)) {
            if (!object->tag.path.empty() && m_showPicture)
                m_showPicture(object->tag.path);
            break;
        }
    }
    event->accept();
}

void CVisRichEditCtrl::mouseMoveEvent(QMouseEvent* event)
{
    QTextEdit::mouseMoveEvent(event);
    viewport()->setCursor(anchorAt(event->position().toPoint()).isEmpty()
                              ? (isReadOnly() ? Qt::ArrowCursor : Qt::IBeamCursor)
                              : Qt::PointingHandCursor);
}

void CVisRichEditCtrl::mouseReleaseEvent(QMouseEvent* event)
{
    QTextEdit::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint point = event->position().toPoint();
    if (anchorAt(point).isEmpty())
        return;
    const int near = cursorForPosition(point).position();
    for (int position : {near, near - 1}) {
        if (IsLinkAt(position)) {
            OnLink(position);
            return;
        }
    }
}

// ---- Animated pictures ------------------------------------------------------------

void CVisRichEditCtrl::ForgetLayoutCaches()
{
    m_visibleLines.reset();
    m_objectPositions.clear();
    m_objectsInOrder.clear();
    m_objectsScannedTo = 0;
    m_linesBefore.clear();
    m_aboveBottom.clear();
}

void CVisRichEditCtrl::ForgetLayoutCachesFrom(int position)
{
    m_visibleLines.reset();
    // Objects before the change keep their positions; those at or after it
    // may have moved or gone.
    while (!m_objectsInOrder.empty() && m_objectsInOrder.back().first >= position) {
        m_objectPositions.erase(m_objectsInOrder.back().second);
        m_objectsInOrder.pop_back();
    }
    m_objectsScannedTo = std::min(m_objectsScannedTo, std::max(position, 0));
    // The lines before a paragraph depend only on the paragraphs above it,
    // so the entry of the changed paragraph itself stays.
    const QTextBlock changed = document()->findBlock(position);
    const size_t keep = changed.isValid() ? static_cast<size_t>(changed.blockNumber()) + 1 : 0;
    if (keep < m_linesBefore.size()) {
        m_linesBefore.resize(keep);
        m_aboveBottom.resize(keep);
    }
}

void CVisRichEditCtrl::ForgetLinesBelow(const QRectF& area)
{
    m_visibleLines.reset();
    // A paragraph's entry stays while the paragraphs above it all end
    // above the area laid out again.
    const size_t keep = area.isValid() ? static_cast<size_t>(std::upper_bound(m_aboveBottom.begin(),
                                                                               m_aboveBottom.end(), area.top())
                                                             - m_aboveBottom.begin())
                                       : 0;
    if (keep < m_linesBefore.size()) {
        m_linesBefore.resize(keep);
        m_aboveBottom.resize(keep);
    }
}

int CVisRichEditCtrl::PositionOfObject(int insertionIndex) const
{
    const auto known = m_objectPositions.find(insertionIndex);
    if (known != m_objectPositions.end())
        return known->second;
    // Not in the text scanned so far: scan the rest (after an append, only
    // what was appended). An index found twice (a copied object) keeps its
    // first place.
    const int end = document()->characterCount();
    if (m_objectsScannedTo < end) {
        for (QTextBlock block = document()->findBlock(m_objectsScannedTo); block.isValid(); block = block.next())
            for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                if (fragment.position() < m_objectsScannedTo)
                    continue;
                const int index = CPictureObjects::InsertionIndexOf(fragment.charFormat());
                if (index >= 0 && m_objectPositions.try_emplace(index, fragment.position()).second)
                    m_objectsInOrder.emplace_back(fragment.position(), index);
            }
        m_objectsScannedTo = end;
    }
    const auto found = m_objectPositions.find(insertionIndex);
    return found == m_objectPositions.end() ? -1 : found->second;
}

int CVisRichEditCtrl::LineOf(int position) const
{
    const QTextBlock target = document()->findBlock(position);
    if (!target.isValid())
        return -1;
    const size_t number = static_cast<size_t>(target.blockNumber());
    if (m_linesBefore.size() <= number) {
        // A paragraph the layout has not reached yet (it lays out a long
        // document in steps after a relayout) may still hold the lines of
        // its old layout: lay out up to the target first.
        QAbstractTextDocumentLayout* layout = document()->documentLayout();
        if (target.isVisible())
            layout->blockBoundingRect(target);
        else
            layout->documentSize();
        const auto linesOf = [](const QTextBlock& block) {
            return block.layout() ? block.layout()->lineCount() : 1;
        };
        const auto bottomOf = [](const QTextBlock& block) {
            const QTextLayout* layout = block.layout();
            return layout ? layout->position().y() + layout->boundingRect().bottom() : qreal(0);
        };
        QTextBlock block = document()->begin();
        int lines = 0;
        qreal above = -1;
        if (!m_linesBefore.empty()) {
            block = document()->findBlockByNumber(static_cast<int>(m_linesBefore.size()) - 1);
            lines = m_linesBefore.back() + linesOf(block);
            above = std::max(m_aboveBottom.back(), bottomOf(block));
            block = block.next();
        }
        for (; block.isValid() && static_cast<size_t>(block.blockNumber()) <= number; block = block.next()) {
            m_linesBefore.push_back(lines);
            m_aboveBottom.push_back(above);
            lines += linesOf(block);
            above = std::max(above, bottomOf(block));
        }
    }
    const int line = number < m_linesBefore.size() ? m_linesBefore[number] : 0;
    const QTextLayout* layout = target.layout();
    const QTextLine inBlock = layout ? layout->lineForTextPosition(position - target.position()) : QTextLine();
    return line + (inBlock.isValid() ? inBlock.lineNumber() : 0);
}

std::optional<CVisRichEditCtrl::ObjectPlace> CVisRichEditCtrl::ObjectPlaceOf(int insertionIndex) const
{
    // Within an edit the text is not laid out yet; laying it out here would
    // make the layout treat the whole edit as laid out already and redo
    // (and repaint) the whole document when it ends. Such an object is on
    // no line until the edit ends.
    if (m_openEdits > 0)
        return std::nullopt;
    const CPictureObjects::Object* object = m_pictures->ObjectByInsertion(insertionIndex);
    const int position = object ? PositionOfObject(insertionIndex) : -1;
    if (position < 0)
        return std::nullopt;
    const QTextBlock block = document()->findBlock(position);
    const QTextLayout* layout = block.layout();
    const QTextLine line = layout ? layout->lineForTextPosition(position - block.position()) : QTextLine();
    if (!line.isValid())
        return std::nullopt;
    const QSize size = m_pictures->SizeOf(*object);
    // An object stands on the line's base line, so the objects of one line
    // are aligned at their bottom and a shorter one starts lower.
    const QPointF origin = layout->position();
    const qreal x = origin.x() + line.cursorToX(position - block.position());
    const qreal top = origin.y() + line.y() + line.ascent() - size.height();
    const QPoint scroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
    ObjectPlace place;
    place.line = LineOf(position);
    place.rect = QRect(QPoint(qRound(x), qRound(top)) - scroll, size);
    return place;
}

std::pair<int, int> CVisRichEditCtrl::VisibleLines() const
{
    // No line is visible within an edit (see ObjectPlaceOf).
    if (m_openEdits > 0)
        return {0, -1};
    if (!m_visibleLines) {
        // The layout finds a point from the nearest of the marks it keeps
        // every few screens down the text, but a point below the last line
        // (the document's bottom margin, where a view scrolled to its end
        // ends) lies past the last mark and is looked for from the first
        // paragraph, every paragraph's bounds in turn. Such a point is asked
        // on the text's last line instead, which is the line it finds.
        const QTextBlock lastBlock = document()->lastBlock();
        const qreal textBottom = document()->documentLayout()->blockBoundingRect(lastBlock).bottom();
        const int bottom = std::min(viewport()->height() - 2,
                                    static_cast<int>(std::floor(textBottom)) - verticalScrollBar()->value() - 1);
        const int first = LineOf(cursorForPosition(QPoint(1, 1)).position());
        const int last = LineOf(cursorForPosition(QPoint(1, std::max(1, bottom))).position());
        m_visibleLines = std::make_pair(first, last);
    }
    return *m_visibleLines;
}

void CVisRichEditCtrl::resizeEvent(QResizeEvent* event)
{
    ForgetLayoutCaches();
    QTextEdit::resizeEvent(event);
}

bool CVisRichEditCtrl::IsWindowVisible() const { return isVisible(); }

intptr_t CVisRichEditCtrl::SendMessage(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (message == pictel::kMsgObjectPosition) {
        auto* index = reinterpret_cast<int32_t*>(wParam);
        auto* rect = reinterpret_cast<pictel::Rect32*>(lParam);
        if (!index || !rect)
            return -1;
        const std::optional<ObjectPlace> place = ObjectPlaceOf(*index);
        // An object no longer in the text is on no line: never visible.
        *index = place ? place->line : -1;
        rect->left = place ? place->rect.left() : -1;
        rect->top = place ? place->rect.top() : -1;
        rect->right = -1;
        rect->bottom = -1;
        return 0;
    }
    if (message == pictel::kMsgVisibleLines) {
        auto* lines = reinterpret_cast<int32_t*>(wParam);
        if (!lines)
            return 0;
        const auto [first, last] = VisibleLines();
        lines[1] = first;
        lines[3] = last;
        return 1;
    }
    return 0;
}

void CVisRichEditCtrl::InvalidateRect(const pictel::Rect32& rect)
{
    viewport()->update(QRect(QPoint(rect.left, rect.top), QPoint(rect.right, rect.bottom)));
}
