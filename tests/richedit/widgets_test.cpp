// The HTML edit, the small edits, the drop target, and screenshots of the
// conversation view and the HTML editor.
#include "richedit/html_edit.h"
#include "richedit/small_edits.h"
#include "richedit/vis_rich_edit.h"

#include "edit_support.h"
#include "platform/picture_decode_queue.h"
#include "platform/zip.h"
#include "richedit/picture_objects.h"
#include "testsupport/event_loop.h"

#include <algorithm>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QLineEdit>
#include <QDragEnterEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTemporaryDir>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

using namespace richedit;
using namespace richtest;

namespace {

// Samples every second pixel in both directions, so the count is a lower bound: detail lying
// wholly on odd rows or columns is missed. An image of no height or width gives 0.
size_t Colours(const QImage& image)
{
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    return colours.size();
}

// Counts the paint events of a view's viewport, and whether its text
// changed since the last.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(CVisRichEditCtrl& view)
    {
        // A scroll area draws its contents on the viewport, so the paint events go there and not
        // to the view itself.
        view.viewport()->installEventFilter(this);
        // With this as its context the connection ends with the counter, so the lambda cannot run
        // on a counter that is gone.
        connect(view.document(), &QTextDocument::contentsChange, this, [this] { changedSincePaint = true; });
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            // Cleared as the paint begins, before the viewport has handled it; a later change to
            // the text sets it again.
            changedSincePaint = false;
        }
        // False passes the event on; true would swallow the paint and leave the viewport undrawn.
        return false;
    }
    int paints = 0;
    bool changedSincePaint = false;
};

} // namespace

// Messages shown one a turn of the event loop, as they come from a peer: the
// view is painted about once a frame, not once a message (counted against a
// timer of the frame's length running beside), and what came last is
// painted in the end.
TEST(ConversationViewTest, ABurstOfMessagesIsPaintedOnceAFrame)
{
    App();
    CVisRichEditCtrl view;
    view.resize(420, 260);
    view.SetReadOnlyMode();
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Takes the paints that come with showing the window before the counter is attached, so they
    // are not counted.
    QCoreApplication::processEvents();
    PaintCounter counter(view);
    int frames = 0;
    QTimer frame;
    // A coarse timer may drift by about 5 per cent of its interval to fire along with others,
    // which would blur the count of frames.
    frame.setTimerType(Qt::PreciseTimer);
    frame.setInterval(CVisRichEditCtrl::kFrameMs);
    QObject::connect(&frame, &QTimer::timeout, [&] { ++frames; });
    frame.start();
    constexpr int kMessages = 1500;
    for (int i = 0; i < kMessages; ++i) {
        view.InsertMessageXml(L"message " + std::to_wstring(i), QTextCharFormat(), L"", L"", {});
        view.AppendNewLine();
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
        // This turn lets the timer and the paints run between messages; without it the burst would
        // not arrive as separate turns of the loop.
        QCoreApplication::processEvents();
    }
    frame.stop();
    // The bound moves with the machine's speed: if the loop lasted 50 timer ticks, 53 paints would
    // pass and 54 fail.
    EXPECT_LE(counter.paints, frames + 3) << kMessages << " messages";
    // Both conditions matter: the last change has to be painted, and updates on the viewport have
    // to be on, before the scroll position and the picture are checked.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !counter.changedSincePaint && view.viewport()->updatesEnabled(); }));
    EXPECT_EQ(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
    const QImage shot = view.viewport()->grab().toImage();
    EXPECT_GT(Colours(shot), 1u) << "the view is painted";
}

// Zip pictures that arrive during a burst of messages, larger than the box
// they waited in: laying one out again moves every paragraph after it, so
// while the burst lasts only those in sight are laid out (before a paint),
// and the others together once it is over, not once a picture. Each is
// laid out at its size in the end, and the view still ends at the bottom.
TEST(ConversationViewTest, PicturesArrivingInABurstAreLaidOutTogether)
{
    App();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QImage picture(160, 100, QImage::Format_RGB32);
    picture.fill(QColor(0x80, 0xB0, 0xE0));
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "PNG"));
    const std::string archive = (folder.path() + "/picture.zip").toStdString();
    ASSERT_TRUE(platform::WriteZip(archive, {{"shot.png", png.toStdString()}}));
    std::ifstream in(archive, std::ios::binary);
    // The extra parentheses make the first argument an expression; without them the line would
    // declare a function.
    const std::string zipped((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The whole zip travels inside the message as base64 in Data, and PicName repeats the entry's
    // name given to WriteZip.
    const std::wstring body = L"<OvikRichEditFormat><Object type=\"0\">shot </Object><Object type=\"3\" Data=\"" +
                              QString::fromLatin1(QByteArray::fromStdString(zipped).toBase64()).toStdWString() +
                              L"\" PicName=\"shot.png\"/></OvikRichEditFormat>";

    // Passes of the layout that changed the text's size with no text added
    // (a picture's new size).
    int relayouts = 0;
    int characters = 0;
    CVisRichEditCtrl view;
    view.resize(420, 260);
    view.SetReadOnlyMode();
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QCoreApplication::processEvents();
    QObject::connect(view.document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, &view, [&] {
        relayouts += std::exchange(characters, view.document()->characterCount()) == characters ? 1 : 0;
    });
    constexpr int kPictures = 40;
    const std::wstring pictures = (folder.path() + "/").toStdWString();
    // The test runs no turn of the event loop between these insertions and the check that all 40
    // still wait; a processEvents here could let pictures arrive and fail it.
    for (int i = 0; i < kPictures; ++i) {
        view.InsertMessageXml(body, QTextCharFormat(), pictures, pictures, {});
        view.AppendNewLine();
    }
    ASSERT_EQ(view.Pictures().Count(), size_t(kPictures));
    const auto waiting = [&] {
        int count = 0;
        for (int i = 0; i < kPictures; ++i)
            if (const CPictureObjects::Object* object = view.Pictures().ObjectByInsertion(i))
                count += CPictureObjects::IsWaiting(*object) ? 1 : 0;
        return count;
    };
    ASSERT_EQ(waiting(), kPictures) << "the pictures are decoded on a worker";
    // A message a turn of the event loop until all have arrived, the view
    // following the end as a conversation does.
    int message = 0;
    // The condition does the work as well: each time PumpUntil evaluates it, one more message goes
    // in and the view scrolls to its end. So the burst lasts until no picture is waiting, however
    // fast the worker is.
    ASSERT_TRUE(testsupport::PumpUntil([&] {
        view.InsertMessageXml(L"message " + std::to_wstring(message++), QTextCharFormat(), L"", L"", {});
        view.AppendNewLine();
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
        return waiting() == 0;
    }));
    // Some pictures of a 260-pixel view may arrive in sight, not a quarter
    // of them.
    EXPECT_LT(relayouts, kPictures / 4) << kPictures << " pictures laid out again while the burst lasted";
    for (int i = 0; i < kPictures; ++i) {
        const CPictureObjects::Object* object = view.Pictures().ObjectByInsertion(i);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->still.size(), QSize(160, 100));
    }
    // One message a paragraph: those of the pictures come to be as high as
    // them, and the view still ends at the bottom.
    const auto pictureHigh = [&] {
        int count = 0;
        for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next())
            count += view.document()->documentLayout()->blockBoundingRect(block).height() >= 100 ? 1 : 0;
        return count;
    };
    // The remaining layout is put off until the burst is over, so it needs further turns of the
    // loop rather than a plain check.
    EXPECT_TRUE(testsupport::PumpUntil([&] { return pictureHigh() == kPictures; }))
        << pictureHigh() << " of " << kPictures << " pictures laid out at their size";
    EXPECT_EQ(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
    platform::DrainPictureDecodes();
}

TEST(HtmlEditTest, RightClickShowsTheFourItems)
{
    App();
    CExtHtmlEditCtrl edit;
    edit.CreateContextMenu();
    edit.resize(300, 200);
    edit.show();
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), edit.mapToGlobal(QPoint(10, 10)));
    // sendEvent returns only when the handler is done, so the menu has to be popped up without a
    // loop of its own; a menu run with exec() would hold the test here.
    QApplication::sendEvent(edit.viewport(), &event);
    QMenu* menu = edit.ContextMenu();
    ASSERT_TRUE(menu->isVisible());
    std::vector<std::wstring> texts;
    // A separator becomes a dash, so the comparison covers its place too: four commands, with the
    // dash before the last.
    for (QAction* action : menu->actions())
        texts.push_back(action->isSeparator() ? L"-" : action->text().toStdWString());
    EXPECT_EQ(texts, (std::vector<std::wstring>{L"剪切(&T)", L"复制(&C)", L"粘贴(&P)", L"-", L"插入图像(&I)..."}));
    menu->close();
}

TEST(HtmlEditTest, StyledHtmlStartsWithTheFixedStyle)
{
    App();
    CExtHtmlEditCtrl edit;
    std::wstring html;
    ASSERT_EQ(edit.GetStyledHtml(html), 1);
    const std::wstring prefix = L"<STYLE>BODY{border:0; FONT-SIZE:12px; FONT-FAMILY:微软雅黑} P{margin:0}</STYLE><body";
    EXPECT_EQ(html.substr(0, prefix.size()), prefix);
    EXPECT_EQ(html.substr(html.size() - 7), L"</body>");

    edit.SetDocumentHtml(L"<p>first</p>");
    // The second call has to replace the text, not add to it: the first paragraph must be gone
    // from the body.
    edit.SetDocumentHtml(L"<p>second <b>bold</b></p>");
    std::wstring body;
    ASSERT_EQ(edit.GetBodyHtml(body), 1);
    EXPECT_NE(body.find(L"second"), std::wstring::npos);
    EXPECT_EQ(body.find(L"first"), std::wstring::npos);
    EXPECT_EQ(body.find(L"<body"), std::wstring::npos) << "inner HTML only";
}

TEST(HtmlEditTest, CommandsFormatTheTypedText)
{
    App();
    CExtHtmlEditCtrl edit;
    edit.show();
    edit.setFocus();
    QTest::keyClicks(&edit, "plain ");
    // Typed text takes the fixed face and size.
    EXPECT_EQ(edit.currentCharFormat().font().pixelSize(), 12);
    // Bold is a toggle on the format for text typed next: this call turns it on, the one after the
    // word turns it off.
    edit.ExecBoolCommand(L"Bold");
    QTest::keyClicks(&edit, "bold");
    edit.ExecBoolCommand(L"Bold");
    // The value carries red in its low byte, so 0x0000FF comes out as #ff0000 in the HTML.
    edit.ExecIntCommand(L"ForeColor", 0x0000FF);
    QTest::keyClicks(&edit, " red");
    // An unknown name has to be passed over; the HTML read next must still hold the bold and the
    // red run.
    edit.ExecCommand(L"NoSuchCommand");
    std::wstring html;
    ASSERT_EQ(edit.GetBodyHtml(html), 1);
    EXPECT_NE(html.find(L"font-weight:700;\">bold"), std::wstring::npos) << platform::W2UTF8(html);
    EXPECT_NE(html.find(L"color:#ff0000;\"> red"), std::wstring::npos) << platform::W2UTF8(html);

    // Without a value the command asks for one; a cancelled question does nothing.
    std::vector<QString> asked;
    // An empty QString stands for a cancelled question, here for InsertImage; CreateLink gets an
    // address.
    edit.SetValueAsker([&](const QString& command) {
        asked.push_back(command);
        return command == QLatin1String("CreateLink") ? QStringLiteral("https://example.org") : QString();
    });
    edit.ExecTextCommand(std::nullopt, L"InsertImage");
    edit.CreateLink();
    edit.ExecTextCommand(L"https://given.example", L"CreateLink");
    // Two questions for three commands: the link that came with its address did not ask.
    EXPECT_EQ(asked, (std::vector<QString>{QStringLiteral("InsertImage"), QStringLiteral("CreateLink")}));
    ASSERT_EQ(edit.GetBodyHtml(html), 1);
    EXPECT_NE(html.find(L"href=\"https://example.org\""), std::wstring::npos);
    EXPECT_NE(html.find(L"href=\"https://given.example\""), std::wstring::npos);
}

// The editor's paste parses markup within the same bounds as the message
// edit's: deep markup goes in as its text, a style sheet link hides
// nothing, and ordinary markup keeps its look.
TEST(HtmlEditTest, PastedMarkupIsBoundedByItsCost)
{
    App();
    CExtHtmlEditCtrl edit;
    edit.show();
    edit.setFocus();
    const auto paste = [&edit](const QString& html, const QString& text) {
        // Emptied first, so the returned text is from this paste alone.
        edit.clear();
        // setMimeData hands the object to the clipboard, which deletes it; the test must not.
        auto* data = new QMimeData;
        data->setHtml(html);
        data->setText(text);
        QApplication::clipboard()->setMimeData(data);
        edit.ExecuteMenuCommand(CExtHtmlEditCtrl::kCmdPaste);
        return edit.toPlainText();
    };
    // 30000 tables, each inside the cell of the one before, so the cost lies in the nesting and
    // not in the amount of text. The plain text offered beside the markup is the same single word.
    EXPECT_EQ(paste(QStringLiteral("<table><tr><td>").repeated(30000) + "inside"
                        + QStringLiteral("</td></tr></table>").repeated(30000),
                    QStringLiteral("inside")),
              QStringLiteral("inside"));
    EXPECT_EQ(paste(QStringLiteral("<meta charset='utf-8'><link rel=stylesheet href=a.css><b>bold</b> text"),
                    QStringLiteral("bold text")),
              QStringLiteral("bold text"));
    QTextCursor at(edit.document());
    // A cursor reports the format of the character before it, here the o of bold.
    at.setPosition(2);
    EXPECT_GE(at.charFormat().fontWeight(), QFont::Bold);
}

TEST(SmallEditsTest, MultilineEditShowsNewTextFromTheTop)
{
    App();
    CMultilineEdit edit;
    // 40 pixels hold only a few lines, so the 30 lines below are sure to need the scroll bar.
    edit.resize(200, 40);
    edit.show();
    std::wstring longText;
    for (int i = 0; i < 30; ++i)
        longText += L"第" + std::to_wstring(i) + L"行\n";
    edit.SetFormattedText(longText);
    edit.verticalScrollBar()->setValue(edit.verticalScrollBar()->maximum());
    // Without this the check for 0 below could pass on an edit that had not scrolled at all.
    ASSERT_GT(edit.verticalScrollBar()->value(), 0);
    edit.SetFormattedText(L"签名: 新的一天");
    EXPECT_EQ(edit.verticalScrollBar()->value(), 0);
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("签名: 新的一天"));
    QTextCursor cursor(edit.document());
    cursor.movePosition(QTextCursor::End);
    EXPECT_DOUBLE_EQ(cursor.charFormat().fontPointSize(), 9.0);
    EXPECT_EQ(cursor.charFormat().fontFamilies().toStringList().value(0), QStringLiteral("微软雅黑"));
    // A caret of width 0 is not drawn; with an arrow in place of the I-beam the edit looks like a
    // label.
    EXPECT_EQ(edit.cursorWidth(), 0);
    EXPECT_EQ(edit.viewport()->cursor().shape(), Qt::ArrowCursor);
}

TEST(SmallEditsTest, DropTargetHandsDragEventsToTheWindow)
{
    App();
    struct DropWindow : platform::CWindowBase {
        struct Got {
            uint32_t message;
            uint32_t keyState;
            QPoint point;
            uint32_t effect;
            QString text;
        };
        std::vector<Got> got;
        DropWindow() { CreateWindowHandle(); }
        // The handle goes here, while the list and this WindowProc still exist; a base destructor
        // would run after both are gone.
        ~DropWindow() override { DestroyWindowHandle(); }
        // Copies what it needs out of each message while handling it, so the checks afterwards do
        // not depend on the info or its data still existing. 99 marks a message that came without
        // info, as 0 is a value the checks expect.
        intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t) override
        {
            const auto* info = reinterpret_cast<const nsCtrlWnd::CDropDragInfo*>(wParam);
            got.push_back({message, info ? info->keyState : 99u, info ? info->point : QPoint(),
                           info ? info->dropEffect : 99u, info && info->data ? info->data->text() : QString()});
            // The answer steers the drag: 1 for a drop, the copy effect for the rest. The enter
            // event below allows both copy and move, and the copy action it ends with follows this
            // answer.
            return message == nsCtrlWnd::kMsgDrop ? 1 : static_cast<intptr_t>(nsCtrlWnd::DROPEFFECT_COPY);
        }
    } window;
    QWidget target;
    target.resize(100, 100);
    target.show();
    nsCtrlWnd::COleDropDragEx drop;
    drop.Register(&target, window.GetSafeHwnd());
    // The drag events keep only a pointer to this, so it has to outlive the last of them, the one
    // sent to view at the end.
    QMimeData data;
    data.setText(QStringLiteral("dragged"));

    QDragEnterEvent enter(QPoint(5, 6), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::ControlModifier);
    QApplication::sendEvent(&target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    QDragMoveEvent over(QPoint(7, 8), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &over);
    QDropEvent dropped(QPointF(9, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(&target, &dropped);
    EXPECT_TRUE(dropped.isAccepted());
    // The application does not hand a leave made up by a test to filters;
    // the handler it calls is driven directly.
    drop.OnDragLeave();

    ASSERT_EQ(window.got.size(), 4u);
    EXPECT_EQ(window.got[0].message, nsCtrlWnd::kMsgDragEnter);
    EXPECT_EQ(window.got[0].keyState, nsCtrlWnd::MK_LBUTTON | nsCtrlWnd::MK_CONTROL);
    EXPECT_EQ(window.got[0].point, QPoint(5, 6));
    EXPECT_EQ(window.got[0].effect, 0u) << "enter carries no drop effect";
    EXPECT_EQ(window.got[0].text, QStringLiteral("dragged"));
    EXPECT_EQ(window.got[1].message, nsCtrlWnd::kMsgDragOver);
    EXPECT_EQ(window.got[1].effect, 0u);
    EXPECT_EQ(window.got[2].message, nsCtrlWnd::kMsgDrop);
    EXPECT_EQ(window.got[2].keyState, 0u) << "a drop carries no key state";
    EXPECT_EQ(window.got[2].effect, nsCtrlWnd::DROPEFFECT_COPY);
    EXPECT_EQ(window.got[3].message, nsCtrlWnd::kMsgDragLeave);
    EXPECT_EQ(window.got[3].keyState, 99u) << "leave carries nothing";

    // Without a window the widget keeps the standard behaviour: no message.
    QWidget view;
    nsCtrlWnd::COleDropDragEx standard;
    standard.Register(&view, 0);
    QDragEnterEvent again(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &again);
    // Still 4: registering with a window handle of 0 sends nothing to the window that serves the
    // other widget.
    EXPECT_EQ(window.got.size(), 4u);
}

TEST(SmallEditsTest, AddressBoxOpensOnlyWebAddresses)
{
    App();
    CExtRichEdit edit;
    std::vector<std::string> opened;
    edit.SetUrlOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    edit.setPlainText(QStringLiteral("个人空间"));
    edit.resize(120, 30);
    edit.show();
    EXPECT_EQ(edit.viewport()->cursor().shape(), Qt::PointingHandCursor);
    // The same click is made for a web address, no address, a path and a file URL; the first alone
    // may reach the opener.
    for (const wchar_t* address : {L"http://space.example/u1", L"", L"/home/u/file", L"file:///etc/passwd"}) {
        edit.SetAddress(address);
        QTest::mouseClick(edit.viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    }
    QTest::mouseClick(edit.viewport(), Qt::RightButton, {}, QPoint(10, 10));
    EXPECT_EQ(opened, std::vector<std::string>{"http://space.example/u1"});
    EXPECT_FALSE(edit.textCursor().hasSelection());
}

// A registered control's hint shows, when the platform asks for its tooltip,
// in the tooltip object's own window: the text as it is (no markup), grey,
// on a gradient from white at the top to light blue at the bottom; leaving
// the control hides it; unregistered controls are left to the platform.
TEST(SmallEditsTest, HintShowsInTheGradientWindowAndGoesOnLeave)
{
    App();
    QWidget form;
    form.resize(200, 80);
    auto* field = new QLineEdit(&form);
    auto* other = new QLineEdit(&form);
    other->move(0, 40);
    form.show();
    CHintTooltip tooltip;
    AddControlTooltip(field, &tooltip, L"请输入帐号 <名称>\n第二行");
    AddControlTooltip(nullptr, &tooltip, L"nothing");
    EXPECT_EQ(tooltip.HintOf(other), QString());

    QHelpEvent ask(QEvent::ToolTip, QPoint(5, 5), field->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(field, &ask);
    QWidget* hint = tooltip.HintWindow();
    ASSERT_NE(hint, nullptr);
    ASSERT_TRUE(hint->isVisible());
    EXPECT_EQ(tooltip.ShownFor(), field);
    EXPECT_EQ(hint->accessibleName(), QStringLiteral("请输入帐号 <名称>\n第二行"));
    EXPECT_LE(hint->width(), 500);
    const QImage picture = hint->grab().toImage();
    const int x = picture.width() - 3;   // right of the text, inside the frame
    const QColor top(picture.pixel(x, 1));
    // The smallest channel is taken, so a tint that lowers just one of them fails too.
    EXPECT_GE(std::min({top.red(), top.green(), top.blue()}), 250) << "white at the top";
    const QColor bottom(picture.pixel(x, picture.height() - 2));
    EXPECT_NEAR(bottom.red(), 202, 6);
    EXPECT_NEAR(bottom.green(), 218, 6);
    EXPECT_NEAR(bottom.blue(), 239, 6);
    // The darkest pixel inside the frame is the text's colour.
    QColor darkest(255, 255, 255);
    for (int y = 2; y < picture.height() - 2; ++y)
        for (int px = 2; px < picture.width() - 2; ++px)
            if (QColor c(picture.pixel(px, y)); c.lightness() < darkest.lightness())
                darkest = c;
    EXPECT_NEAR(darkest.red(), 76, 12) << "the text is drawn in grey";
    EXPECT_NEAR(darkest.blue(), 76, 12);

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(field, &leave);
    EXPECT_FALSE(hint->isVisible());
    EXPECT_EQ(tooltip.ShownFor(), nullptr);

    // A control that goes is forgotten.
    QApplication::sendEvent(field, &ask);
    // The hint has to be up again before the delete, or its being hidden afterwards would prove
    // nothing.
    ASSERT_TRUE(hint->isVisible());
    // Deleting a child takes it out of the form's list, so the form does not delete it again. The
    // hint window is read after this, so the control must not own it.
    delete field;
    EXPECT_FALSE(hint->isVisible());
}

TEST(ScreenshotTest, ConversationView)
{
    App();
    ASSERT_TRUE(RegisterPictel());
    // Declared before the view, so it is destroyed after it and the handle given below outlasts
    // the view.
    RecordingWindow parent;
    CVisRichEditCtrl view;
    view.SetParentWindow(parent.GetSafeHwnd());
    view.SetReadOnlyMode();
    view.SetFaceFolder(FaceDir());
    view.resize(480, 330);
    view.setWindowTitle(QStringLiteral("会话"));

    QTextCharFormat header;
    header.setForeground(QColor(0, 128, 64));
    header.setFontFamilies({QStringLiteral("微软雅黑")});
    header.setFontPointSize(9);
    QTextCharFormat body;
    body.setFontFamilies({QStringLiteral("微软雅黑")});
    body.setFontPointSize(10.5);
    // Adds a paragraph with name and time, then an empty one, and puts the view's cursor there.
    // The first call finds an empty document and adds no block before the header, so the
    // conversation does not open with a blank line.
    auto said = [&](const wchar_t* who, const wchar_t* time) {
        QTextCursor cursor(view.document());
        cursor.movePosition(QTextCursor::End);
        if (!view.document()->isEmpty())
            cursor.insertBlock();
        cursor.insertText(QString::fromWCharArray(who) + QStringLiteral("  ") + QString::fromWCharArray(time), header);
        cursor.insertBlock();
        view.setTextCursor(cursor);
    };

    said(L"张三", L"10:02:11");
    view.InsertMessageXml(L"<OvikRichEditFormat><Object type=\"0\">早上好 </Object><Object type=\"1\" "
                          L"sysfaceindex=\"9000\"/><Object type=\"0\"> 今天的会议改到下午三点。</Object></OvikRichEditFormat>",
                          body, L"", L"", {});
    said(L"我", L"10:02:40");
    view.InsertMessageXml(L"收到，我把图放在下面:", body, L"", L"", {});
    view.InsertAnimatedImage(std::nullopt, FaceDir() + L"tall.gif");
    QImage still(64, 40, QImage::Format_RGB32);
    still.fill(QColor(70, 130, 180));
    {
        // The painter has to be finished before the image is handed to the view; the braces around
        // it end it in time.
        QPainter painter(&still);
        painter.setPen(Qt::white);
        painter.drawText(still.rect(), Qt::AlignCenter, QStringLiteral("chart"));
    }
    view.InsertBitmap(still, std::nullopt);
    view.InsertAnimatedImage(std::nullopt, FaceDir() + L"face.gif");
    said(L"张三", L"10:03:05");
    view.InsertMessageXml(L"发送文件 \"方案.docx\" (24 KB)  ", body, L"", L"", {});
    view.AppendLink(L"接收", 4, 1, L"/tmp/方案.docx");
    view.AppendLink(L"另存为", 5, 1, L"/tmp/方案.docx");
    view.AppendLink(L"拒绝", 6, 1, L"/tmp/方案.docx");
    said(L"系统", L"10:03:30");
    view.InsertMessageXml(L"文件 \"旧方案.docx\" 已取消  ", body, L"", L"", {});
    // The third argument, 2, is the group that UnlinkGroup names below; the three links further up
    // were made with 1.
    view.AppendLink(L"接收", 4, 2, L"/tmp/旧方案.docx");
    view.AppendLink(L"拒绝", 6, 2, L"/tmp/旧方案.docx");
    view.UnlinkGroup(2);

    view.show();
    QTest::qWait(50);
    // Shows the conversation from its first message, as the view may stand further down after the
    // insertions.
    view.verticalScrollBar()->setValue(0);
    const QImage shot = view.grab().toImage();
    const QString file = ScreenshotDir() + "/conversation_view.png";
    ASSERT_TRUE(shot.save(file));
    EXPECT_GT(Colours(shot), 20u);
    // Four: the face inside the first message, tall.gif, the drawn bitmap and face.gif.
    EXPECT_EQ(view.Pictures().Count(), 4u);
}

TEST(ScreenshotTest, HtmlEditor)
{
    App();
    CExtHtmlEditCtrl edit;
    edit.resize(420, 220);
    edit.SetDocumentHtml(L"<p>各位同事:</p>");
    edit.show();
    edit.setFocus();
    QTextCursor cursor = edit.textCursor();
    // Typing goes in at the cursor, so it is moved behind the greeting first.
    cursor.movePosition(QTextCursor::End);
    edit.setTextCursor(cursor);
    QTest::keyClick(&edit, Qt::Key_Return);
    QTest::keyClicks(&edit, "Agenda: ");
    edit.ExecBoolCommand(L"Bold");
    QTest::keyClicks(&edit, "Friday 15:00");
    edit.ExecBoolCommand(L"Bold");
    QTest::keyClick(&edit, Qt::Key_Return);
    // The low byte C0 is red, with 20 for green and blue, so the line is a dark red. The colour is
    // set back to 0 after the next Return, before the closing line is typed.
    edit.ExecIntCommand(L"ForeColor", 0x2020C0);
    edit.ExecBoolCommand(L"Italic");
    QTest::keyClicks(&edit, "Please bring the figures.");
    edit.ExecBoolCommand(L"Italic");
    QTest::keyClick(&edit, Qt::Key_Return);
    edit.ExecIntCommand(L"ForeColor", 0);
    edit.ExecIntCommand(L"FontSize", 4);
    QTest::keyClicks(&edit, "Thanks, ");
    edit.ExecIntCommand(L"FontSize", 2);
    QTest::keyClicks(&edit, "details: ");
    // The address is passed along, so no question is needed, and this editor has been given no
    // asker.
    edit.ExecTextCommand(L"https://intranet.example/meeting", L"CreateLink");
    const QImage shot = edit.grab().toImage();
    ASSERT_TRUE(shot.save(ScreenshotDir() + "/html_editor.png"));
    EXPECT_GT(Colours(shot), 10u);
}
