// The gallery: every control of the library in each of its states (normal,
// hot, pressed, disabled, focused), in one window saved as a PNG beside the
// build, with one picture per control family cut from it. People look at
// these; the test checks a few pixels of them that must hold whatever the
// fonts: the faces, fills and strip cells of the states.
#include "controls_support.h"

#include "controls/buttons.h"
#include "controls/date_controls.h"
#include "controls/hotkey_list.h"
#include "controls/member_lists.h"
#include "controls/picture_ex.h"
#include "controls/tree_ctrl_ex.h"
#include "controls/search_list.h"
#include "controls/hyper_list.h"
#include "controls/edits.h"
#include "controls/link_controls.h"
#include "controls/paint_manager.h"
#include "controls/panels.h"
#include "controls/picture_controls.h"

#include <QEnterEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <map>

using namespace controlstest;

namespace {

// The values are also numbers: each indexes kStateNames, and state + 1 is its column in the
// gallery's grid, so Disabled (3) stands in column 4. StateCount must stay last, since the
// headings are built by counting up to it.
enum State { Normal, Hot, Pressed, Disabled, Focused, StateCount };
// Kept in the order of State. The names serve as column headings and as the text of failed checks.
const char* const kStateNames[] = {"normal", "hot", "pressed", "disabled", "focused"};

// A four-cell strip in the skin's blue: normal, hot, pressed, disabled.
QPixmap MakeStrip(int w, int h)
{
    // Cell i begins at x = i * w, so the strip for 93-wide buttons is 372 wide and its disabled
    // cell starts at 279.
    QPixmap strip(4 * w, h);
    strip.fill(Qt::transparent);
    QPainter p(&strip);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor tops[] = {QColor(236, 244, 252), QColor(250, 253, 255), QColor(196, 220, 243), QColor(240, 240, 240)};
    const QColor bottoms[] = {QColor(196, 221, 245), QColor(220, 237, 252), QColor(160, 196, 232), QColor(222, 222, 222)};
    const QColor borders[] = {QColor(120, 160, 205), QColor(80, 140, 210), QColor(70, 120, 180), QColor(180, 180, 180)};
    for (int i = 0; i < 4; ++i) {
        QLinearGradient g(0, 0, 0, h);
        g.setColorAt(0, tops[i]);
        g.setColorAt(1, bottoms[i]);
        QPainterPath path;
        // The half pixel puts the one-wide border on whole pixels and inside its own cell: with w
        // = 93, cell 1 runs from 93.5 to 185.5 and its stroke covers 93 to 186. Without it the
        // border would blur and spill into the next cell.
        path.addRoundedRect(QRectF(i * w + 0.5, 0.5, w - 1, h - 1), 3, 3);
        p.fillPath(path, g);
        p.setPen(borders[i]);
        p.drawPath(path);
    }
    return strip;
}

// The search box's 28 x 23 background: caps and a tile of a rounded field.
QPixmap MakeSearchBackground()
{
    // The field is first drawn whole, 60 wide, and the 28-wide strip is then cut from it in three
    // pieces (5 + 5 + 18), so borders and shading agree where the pieces meet.
    QPixmap whole(60, 23);
    whole.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the finished pixmap is used as a source below.
        QPainter p(&whole);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(0.5, 0.5, 59, 22), 4, 4);
        p.fillPath(path, QColor(255, 255, 255));
        p.setPen(QColor(150, 175, 205));
        p.drawPath(path);
        p.setPen(QColor(120, 140, 170));   // the magnifier in the right cap
        p.drawEllipse(QPointF(46, 10), 4, 4);
        p.drawLine(QPointF(49, 13), QPointF(53, 17));
    }
    QPixmap strip(28, 23);
    strip.fill(Qt::transparent);
    QPainter p(&strip);
    p.drawPixmap(0, 0, whole, 0, 0, 5, 23);     // left cap
    // Columns 20 to 24 lie clear of the rounded corners and of the magnifier, so they hold just
    // the top and bottom border and can be repeated to any width.
    p.drawPixmap(5, 0, whole, 20, 0, 5, 23);    // middle tile
    // Columns 42 to 59 take in the magnifier, whose circle begins at 46 - 4 = 42, and reach the
    // field's right edge. The circle's centre lands at x = 14 of the strip.
    p.drawPixmap(10, 0, whole, 42, 0, 18, 23);  // right cap
    return strip;
}

// Draws a simple head and shoulders whose measures are fractions of w and h, so one function
// serves square and oblong pictures alike.
QImage MakePicture(int w, int h)
{
    QImage picture(w, h, QImage::Format_RGB32);
    QPainter p(&picture);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, QColor(90, 150, 220));
    g.setColorAt(1, QColor(30, 70, 140));
    // A new QImage holds undefined pixels, and this fill is what gives each of them a value; it
    // has to come before the shapes.
    p.fillRect(picture.rect(), g);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(250, 220, 180));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(w / 2.0, h * 0.38), w * 0.2, h * 0.2);
    // Runs past the bottom edge on purpose of shape: with h = 100 it spans 62 to 122, and the
    // image's edge cuts it off as shoulders.
    p.drawEllipse(QRectF(w * 0.2, h * 0.62, w * 0.6, h * 0.6));
    return picture;
}

QIcon MakeIcon()
{
    QPixmap icon(16, 16);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(90, 110, 140), 1.5));
    p.drawLine(QPointF(5, 12), QPointF(11, 4));
    // Qt counts arc angles in sixteenths of a degree, hence the factor 16: the arc starts at 200
    // degrees and sweeps 200 more, counter-clockwise.
    p.drawArc(QRectF(3, 2, 10, 12), 200 * 16, 200 * 16);
    return QIcon(icon);
}

// Draws the eleven glyphs and two gradients, as a control would.
class GlyphSample : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter dc(this);
        dc.fillRect(rect(), Qt::white);
        int x = 4;
        // Glyph numbers start at 1. Each glyph is centred vertically by its own height, and x
        // moves on by its width plus a gap of 6, so the gradients' place follows from the glyphs'
        // total width.
        for (int id = 1; id <= 11; ++id) {
            const Glyph& glyph = GetGlyph(id);
            PaintManager().DrawGlyph(dc, x, (height() - glyph.height) / 2, glyph, isEnabled() ? Qt::black : Qt::gray);
            x += glyph.width + 6;
        }
        FillGradientRect(dc, QRect(x + 4, 2, 40, height() - 4), QColor(0xE5, 0xE5, 0xE5), Qt::white);
        // Starts 46 after the first gradient, which is 40 wide, so 6 pixels of white stay between
        // them.
        FillGradientRect(dc, QRect(x + 50, 2, 40, height() - 4), QColor(30, 80, 160), QColor(190, 215, 245));
    }
};

// A run of grid rows, both ends included. Row 0 is the headings, so a family's first row is at
// least 1.
struct Family {
    QString name;
    int firstRow = 0;
    int lastRow = 0;
};

// A grid with one row per control and one column per state. Rows are added first, between
// BeginFamily and EndFamily; Shoot then applies the states and takes the picture. Place and
// FamilyBand read the layout's geometry, so they are to be asked after Shoot has shown the window.
// Widget coordinates are used directly as picture coordinates, which holds at a device pixel ratio
// of 1.
class Gallery : public Owner {
public:
    Gallery()
    {
        setWindowTitle(QStringLiteral("Controls"));
        // Together with the Window colour set below, this makes the gallery paint its own
        // background, which the test later reads back at (3, 3), inside the margins.
        setAutoFillBackground(true);
        QPalette colours = palette();
        colours.setColor(QPalette::Window, QColor(246, 248, 251));
        setPalette(colours);
        m_grid = new QGridLayout(this);
        m_grid->setHorizontalSpacing(14);
        m_grid->setVerticalSpacing(10);
        m_grid->setContentsMargins(14, 12, 14, 14);
        // Column 0 stays free for the row labels, so the headings start at column 1.
        for (int s = 0; s < StateCount; ++s) {
            auto* head = new QLabel(QString::fromLatin1(kStateNames[s]), this);
            head->setStyleSheet(QStringLiteral("color: #445; font-weight: bold;"));
            m_grid->addWidget(head, 0, s + 1);
        }
    }

    // One row: a control made per state; `states` says which states exist.
    using Make = std::function<QWidget*(QWidget* parent, State state)>;
    // Builds one control per listed state and records it twice: in m_cells, in order, for Shoot to
    // go through, and in m_byRow for lookup by label and state. A label must be used once, as a
    // second row of the same name would replace the first in the lookup while both stay in the
    // window. The maker must return a widget, since null is not handled.
    void AddRow(const QString& label, const std::vector<State>& states, const Make& make)
    {
        // Incremented before use, so the first control row is row 1, under the headings.
        const int row = ++m_rows;
        auto* name = new QLabel(label, this);
        name->setStyleSheet(QStringLiteral("color: #334;"));
        m_grid->addWidget(name, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
        for (State state : states) {
            QWidget* control = make(this, state);
            // The column comes from the state, not from the position in the list, so a row without
            // Pressed leaves that column empty and its Disabled control still stands under its
            // heading. The alignment keeps the control at its own size instead of stretching it
            // over the cell.
            m_grid->addWidget(control, row, state + 1, Qt::AlignLeft | Qt::AlignVCenter);
            m_cells.push_back({control, state});
            m_byRow[{label, state}] = control;
        }
    }
    // The next row to be added is m_rows + 1. After two rows, a new family starts at row 3, and
    // EndFamily sets the last row to whatever has been added by then.
    void BeginFamily(const QString& name) { m_families.push_back({name, m_rows + 1, m_rows + 1}); }
    // Needs a family begun before it, as back() on an empty vector is undefined.
    void EndFamily() { m_families.back().lastRow = m_rows; }

    // Puts every cell in its state, then takes the picture: the window at
    // once, and each focused cell with the focus given to it in turn.
    QImage Shoot()
    {
        // Comes before the states are applied: the events below need global positions, and
        // keyboard focus needs an active window.
        ShowAndActivate(this);
        for (auto& [control, state] : m_cells) {
            switch (state) {
            case Hot: {
                // The pointer can be over one widget at a time, but the picture needs a whole
                // column of hot ones. Sending the events straight to each control makes them all
                // hot at once without moving the pointer.
                QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(control->mapToGlobal(QPoint(3, 3))));
                QCoreApplication::sendEvent(control, &enter);
                // Follows the enter event for controls that react to movement inside them rather
                // than to being entered. No button is held, so it cannot pass for a drag.
                QMouseEvent move(QEvent::MouseMove, QPointF(3, 3), QPointF(control->mapToGlobal(QPoint(3, 3))),
                                 Qt::NoButton, Qt::NoButton, Qt::NoModifier);
                QCoreApplication::sendEvent(control, &move);
                break;
            }
            case Pressed:
                // Setting the button down shows the pressed face without a click, so no clicked
                // signal is sent. A control that is not a QAbstractButton stays as its row built
                // it; the CSearchEdit row sends its own mouse press for this reason.
                if (auto* button = qobject_cast<QAbstractButton*>(control))
                    button->setDown(true);
                break;
            case Disabled:
                control->setEnabled(false);
                break;
            // Normal needs nothing. Focused waits for the second pass, because a window has one
            // focus widget at a time.
            default:
                break;
            }
        }
        // Lets updates queued by the state changes run before anything is grabbed.
        QCoreApplication::processEvents();
        std::vector<std::pair<QRect, QPixmap>> focused;
        for (auto& [control, state] : m_cells) {
            if (state != Focused)
                continue;
            // A composite control may hand its focus to a widget inside it. The proxy covers the
            // usual case; CSearchEdit is asked for its inner edit, and without one the target
            // stays as it was.
            QWidget* target = control->focusProxy() ? control->focusProxy() : control;
            if (auto* search = dynamic_cast<CSearchEdit*>(control); search && search->InnerEdit())
                target = search->InnerEdit();
            // With Tab as the reason Qt treats the focus as coming from the keyboard, which is
            // when many styles draw a focus frame.
            target->setFocus(Qt::TabFocusReason);
            QCoreApplication::processEvents();
            // Grabbed while this control has the focus, since the next turn of the loop takes it
            // away. The geometry is relative to the gallery, so it is also the place to paste the
            // pixmap.
            focused.push_back({control->geometry(), control->grab()});
        }
        // Takes the focus off the last cell, so the shot of the whole window starts with no cell
        // focused. The pixmaps kept above are then painted over their own cells.
        setFocus();
        QImage shot = grab().toImage();
        QPainter p(&shot);
        for (auto& [where, pixmap] : focused)
            p.drawPixmap(where.topLeft(), pixmap);
        return shot;
    }

    // The band of the picture that holds a family's rows.
    QRect FamilyBand(const Family& family) const
    {
        // Each side gets 5 extra pixels, half of the grid's vertical spacing of 10, so
        // neighbouring bands meet without overlapping. For rows from 40 to 99 the band starts at
        // 35, is 70 high and ends at 104; the next row begins at 110 and its band at 105.
        const QRect first = m_grid->cellRect(family.firstRow, 0);
        const QRect last = m_grid->cellRect(family.lastRow, 0);
        return QRect(0, first.top() - 5, width(), last.bottom() - first.top() + 11);
    }
    const std::vector<Family>& Families() const { return m_families; }
    // Where the row's control in that state stands in the picture.
    QRect Place(const QString& row, State state) const
    {
        // A row that lacks the state, or a label that was never added, gives an empty rectangle,
        // which callers must check before reading pixels at it.
        auto it = m_byRow.find({row, state});
        return it == m_byRow.end() ? QRect() : it->second->geometry();
    }

private:
    QGridLayout* m_grid;
    // The last grid row in use; 0 while there are just the headings.
    int m_rows = 0;
    // The pointers here and in m_byRow do not own the controls: those are children of the gallery
    // and are deleted with it.
    std::vector<std::pair<QWidget*, State>> m_cells;
    std::vector<Family> m_families;
    std::map<std::pair<QString, State>, QWidget*> m_byRow;
};

// These lists choose which cells a row has. kNoPress is for controls shown without a pressed look,
// and kPlain for those shown just enabled and disabled.
const std::vector<State> kAll = {Normal, Hot, Pressed, Disabled, Focused};
const std::vector<State> kNoPress = {Normal, Hot, Disabled, Focused};
const std::vector<State> kPlain = {Normal, Disabled};

// Returns the control with its own type, so a maker can create it, size it and go on setting its
// members in one expression without a cast.
template <class T>
T* Sized(T* control, int w, int h)
{
    control->setFixedSize(w, h);
    return control;
}

// Builds the rows, shoots and saves the window, checks a few pixels, then cuts one picture per
// family. The strip, the search background and the pictures are declared before the gallery
// because controls hold pointers to them: locals are destroyed in reverse order, so the gallery
// and its controls go first.
TEST(Gallery, EveryControlInEachStateIsSavedAsAPicture)
{
    // The cell size, 93 x 19, is repeated in the CImageButton row and in the pixel check; the
    // three must change together.
    const QPixmap strip = MakeStrip(93, 19);
    const QPixmap searchBackground = MakeSearchBackground();
    const QIcon icon = MakeIcon();
    std::vector<std::unique_ptr<QImage>> pictures;
    auto picture = [&](int w, int h) {
        // Each image has its own allocation, so a pointer already given to a control stays valid
        // when the vector grows.
        pictures.push_back(std::make_unique<QImage>(MakePicture(w, h)));
        return pictures.back().get();
    };
    QTemporaryDir folder;

    Gallery gallery;
    gallery.BeginFamily(QStringLiteral("buttons"));
    gallery.AddRow(QStringLiteral("CTextButton"), kAll, [](QWidget* p, State) {
        auto* b = Sized(new CTextButton(p), 110, 24);
        b->setText(QStringLiteral("确定"));
        b->setFocusPolicy(Qt::StrongFocus);
        // The pixel check further down expects exactly this fill.
        b->fillColour = QColor(226, 238, 251);
        b->textColour = QColor(30, 50, 80);
        return b;
    });
    gallery.AddRow(QStringLiteral("CMailTextButton"), kAll, [](QWidget* p, State) {
        auto* b = Sized(new CMailTextButton(p), 110, 24);
        b->setText(QStringLiteral("发送"));
        b->setFocusPolicy(Qt::StrongFocus);
        return b;
    });
    gallery.AddRow(QStringLiteral("CImageButton"), kAll, [&](QWidget* p, State) {
        auto* b = Sized(new CImageButton(p), 93, 19);
        // Points at the test's strip, which every image button shares; cellWidth and cellHeight
        // below give the size of one of its cells.
        b->bitmap = &strip;
        b->cellWidth = 93;
        b->cellHeight = 19;
        b->captionColour = QColor(20, 50, 90);
        b->setText(QStringLiteral("投票"));
        b->setFocusPolicy(Qt::StrongFocus);
        return b;
    });
    gallery.AddRow(QStringLiteral("CPictelButton"), kAll, [&](QWidget* p, State) {
        auto* b = Sized(new CPictelButton(p), 56, 56);
        b->SetImage(*picture(96, 96));
        b->setFocusPolicy(Qt::StrongFocus);
        return b;
    });
    gallery.AddRow(QStringLiteral("CIconButton"), kAll, [&](QWidget* p, State) {
        auto* b = Sized(new CIconButton(p), 110, 26);
        b->setText(QStringLiteral("附件"));
        b->SetIcon(icon, 16, 16, true);
        b->setFocusPolicy(Qt::StrongFocus);
        return b;
    });
    gallery.AddRow(QStringLiteral("CHyperButton"), kAll, [](QWidget* p, State) {
        auto* b = Sized(new CHyperButton(p), 110, 22);
        b->setText(QStringLiteral("下一页"));
        b->setFocusPolicy(Qt::StrongFocus);
        return b;
    });
    gallery.EndFamily();

    gallery.BeginFamily(QStringLiteral("links"));
    gallery.AddRow(QStringLiteral("CURLLinkButton"), kAll, [](QWidget* p, State s) {
        auto* b = Sized(new CURLLinkButton(p), 110, 22);
        b->setText(QStringLiteral("添加附件"));
        b->normalColour = b->visitedColour = ColorRef(0x8E8275);
        b->SetToolTipText(QStringLiteral("添加少于20M的文件为附件"));
        Q_UNUSED(s);
        return b;
    });
    gallery.AddRow(QStringLiteral("CVisHyperLink"), kNoPress, [](QWidget* p, State) {
        auto* l = Sized(new CVisHyperLink(p), 110, 20);
        l->SetLinkText(QStringLiteral("li@example.com"));
        l->setFocusPolicy(Qt::StrongFocus);
        return l;
    });
    gallery.EndFamily();

    gallery.BeginFamily(QStringLiteral("edits"));
    gallery.AddRow(QStringLiteral("CVisEdit"), kNoPress, [](QWidget* p, State) {
        auto* e = Sized(new CVisEdit(p), 130, 24);
        e->borderColour = ColorRef(0x92663B);
        e->hoverEffect = true;
        e->setText(QStringLiteral("王小明"));
        return e;
    });
    gallery.AddRow(QStringLiteral("CVisEdit (password)"), kNoPress, [](QWidget* p, State) {
        auto* e = Sized(new CVisEdit(p), 130, 24);
        e->borderColour = ColorRef(0x92663B);
        e->leftLineStyle = true;
        e->textColour = QColor(40, 40, 40);
        e->setEchoMode(QLineEdit::Password);
        e->setText(QStringLiteral("secret"));
        return e;
    });
    gallery.AddRow(QStringLiteral("CSearchEdit"), kAll, [&](QWidget* p, State s) {
        auto* box = Sized(new CSearchEdit(p), 160, 23);
        box->background = &searchBackground;
        // The pressed and focused cells are put into editing while they are built. The press has
        // to come before the text, as InnerEdit is used right after it without a null check, while
        // Shoot allows for a box that has no inner edit.
        if (s == Pressed || s == Focused) {   // editing, with text
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(40, 11), QPointF(40, 11), Qt::LeftButton,
                              Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(box, &press);
            box->InnerEdit()->setText(QStringLiteral("zhang"));
        }
        return box;
    });
    gallery.AddRow(QStringLiteral("CPageNumEdit"), kNoPress, [](QWidget* p, State) {
        auto* e = Sized(new CPageNumEdit(p), 50, 22);
        e->SetPageText(QStringLiteral("12"));
        return e;
    });
    gallery.EndFamily();

    gallery.BeginFamily(QStringLiteral("panels"));
    gallery.AddRow(QStringLiteral("CFontPreviewCombo"), kNoPress, [](QWidget* p, State) {
        auto* c = Sized(new CFontPreviewCombo(p), 130, 24);
        for (const char* face : {"宋体", "黑体", "Arial", "Times New Roman", "Courier New"})
            c->AddFont(QString::fromUtf8(face));
        c->setCurrentIndex(2);
        return c;
    });
    gallery.AddRow(QStringLiteral("CToolBarEx"), kPlain, [&](QWidget* p, State) {
        auto* bar = new CToolBarEx(p);
        // Ten cells of 16 x 16 side by side, each with a 10 x 10 square set in by 3. The hues go
        // up in steps of 36 degrees, from 0 to 324, so no two squares look alike.
        QImage bits(160, 16, QImage::Format_RGB32);
        bits.fill(QColor(255, 0, 255));
        QPainter painter(&bits);
        for (int i = 0; i < 10; ++i)
            painter.fillRect(i * 16 + 3, 3, 10, 10, QColor::fromHsv(i * 36, 160, 200));
        // The painter has to finish before the image is saved.
        painter.end();
        // Both toolbars of the row write this same file, and each loads it straight after writing
        // it.
        const QString file = folder.filePath(QStringLiteral("toolbar.bmp"));
        bits.save(file, "BMP");
        bar->LoadTrueColorBitmapFile(file);
        for (const char* name : {"粗体", "斜体", "下划线"})
            bar->addAction(QString::fromUtf8(name));
        bar->addSeparator();
        bar->addAction(QStringLiteral("颜色"));
        return bar;
    });
    gallery.AddRow(QStringLiteral("CColorStatic"), kPlain, [](QWidget* p, State) {
        auto* framed = Sized(new CColorStatic(p), 130, 20);
        framed->framed = true;
        framed->textColour = QColor(60, 60, 60);
        framed->SetText(QStringLiteral("公告标题"));
        return framed;
    });
    gallery.AddRow(QStringLiteral("CColorStatic (plain)"), kPlain, [](QWidget* p, State) {
        auto* plain = Sized(new CColorStatic(p), 130, 20);
        // Checked below at two corners, so this value and the expected one must stay equal.
        plain->fillColour = QColor(255, 244, 214);
        plain->textColour = QColor(120, 80, 0);
        plain->SetText(QStringLiteral("短信余额 12 条"));
        return plain;
    });
    gallery.AddRow(QStringLiteral("CVisChildDialog"), kPlain, [](QWidget* p, State) {
        auto* panel = Sized(new CVisChildDialog(p), 130, 30);
        auto* text = new QLabel(QStringLiteral("心情：周末愉快"), panel);
        text->move(6, 7);
        return panel;
    });
    gallery.AddRow(QStringLiteral("glyphs, gradients"), kPlain, [](QWidget* p, State) {
        return Sized(new GlyphSample(p), 230, 26);
    });
    gallery.EndFamily();

    gallery.BeginFamily(QStringLiteral("dates"));
    gallery.AddRow(QStringLiteral("CCalComboSel"), kNoPress, [](QWidget* p, State) {
        auto* c = Sized(new CCalComboSel(p), 120, 24);
        c->addItem(QStringLiteral("2026-12-12"));
        return c;
    });
    gallery.AddRow(QStringLiteral("CDateSelCalCtrl"), kPlain, [](QWidget* p, State) {
        auto* c = Sized(new CDateSelCalCtrl(p), 250, 170);
        // A fixed date keeps the month shown from depending on the day the test runs.
        c->setSelectedDate(QDate(2026, 12, 12));
        return c;
    });
    gallery.EndFamily();

    gallery.BeginFamily(QStringLiteral("pictures"));
    gallery.AddRow(QStringLiteral("CSeparater"), kPlain, [](QWidget* p, State) { return Sized(new CSeparater(p), 130, 3); });
    gallery.AddRow(QStringLiteral("CListBoxEx"), kNoPress, [&](QWidget* p, State) {
        auto* list = Sized(new CListBoxEx(p), 150, 120);
        // A square picture, an oblong one with a name too long for the row, and another square
        // show how entries of different shapes line up.
        list->AddEntry(QStringLiteral("默认头像"), picture(38, 38));
        list->AddEntry(QStringLiteral("一张名字很长很长的照片.jpg"), picture(60, 40));
        list->AddEntry(QStringLiteral("风景"), picture(40, 40));
        list->setCurrentRow(0);
        return list;
    });
    gallery.AddRow(QStringLiteral("CShowHeadStatic"), kPlain, [&](QWidget* p, State) {
        auto* preview = Sized(new CShowHeadStatic(p), 100, 100);
        // Four times as wide and three times as high as the control, so the cell shows what
        // becomes of a picture that does not fit.
        preview->picture = picture(400, 300);
        return preview;
    });
    gallery.EndFamily();

    gallery.BeginFamily(QStringLiteral("lists"));
    gallery.AddRow(QStringLiteral("CEditList"), kPlain, [](QWidget* p, State) {
        auto* list = Sized(new CEditList(p), 320, 162);
        list->setHorizontalHeaderLabels({QStringLiteral("功能"), QStringLiteral("快捷键"), QStringLiteral("状态")});
        const char* labels[] = {"发送消息", "聊天窗口关闭", "提取消息", "截图", "主界面显示/隐藏", "解锁IM"};
        const char* keys[] = {"Alt + S", "Alt + C", "Ctrl + Alt + X", "Ctrl + Alt + D", "Ctrl + Alt + B", "Ctrl + Alt + I"};
        for (int row = 0; row < 6; ++row)
            list->SetRow(row, QString::fromUtf8(labels[row]), QString::fromUtf8(keys[row]));
        // Written straight into the rules for the last of the six rows, so Refresh has to follow.
        list->rules.statuses[5] = QStringLiteral("冲突");
        list->Refresh();
        list->setColumnWidth(0, 105);
        list->setColumnWidth(1, 110);
        return list;
    });
    gallery.AddRow(QStringLiteral("CExtListBox"), kPlain, [&](QWidget* p, State) {
        auto* list = Sized(new CExtListBox(p), 150, 80);
        list->AddMember(QStringLiteral("王小明"), true);
        list->AddMember(QStringLiteral("李四"), false);
        list->AddMember(QStringLiteral("一个名字很长很长的成员"), false);
        for (int i = 0; i < 3; ++i)
            list->AddImageFromBitmap(picture(23, 23));
        list->setCurrentRow(1);
        return list;
    });
    gallery.AddRow(QStringLiteral("CMsgTipListBox"), kPlain, [&](QWidget* p, State) {
        // Static because the list keeps a pointer to it after this maker has returned; both lists
        // of the row share it.
        static struct : INoticeSource {
            std::optional<QString> FindName(const QString& id) const override
            {
                // An id other than the known one gives an optional that holds an empty string, not
                // an empty optional.
                return id == QLatin1String("zhang@corp") ? QStringLiteral("张三") : QString();
            }
            // Stays between 1 and 5 and depends on the id alone. Both ids used here are 10
            // characters long, so each gives 10 % 5 + 1 = 1.
            int UnreadCount(const QString& id) const override { return id.size() % 5 + 1; }
        } source;
        auto* list = Sized(new CMsgTipListBox(p), 180, 52);
        list->source = &source;
        list->AddNotice(QStringLiteral("sysmessage"), icon);
        list->AddNotice(QStringLiteral("zhang@corp"), icon);
        return list;
    });
    gallery.AddRow(QStringLiteral("CListboxSetting"), kPlain, [](QWidget* p, State) {
        auto* list = Sized(new CListboxSetting(p), 120, 80);
        for (const char* page : {"基本设置", "热键设置", "声音设置"})
            list->addItem(QString::fromUtf8(page));
        list->setCurrentRow(1);
        return list;
    });
    gallery.AddRow(QStringLiteral("CPictureEx"), kPlain, [](QWidget* p, State) {
        auto* picture = Sized(new CPictureEx(p), 60, 60);
        picture->Load(QStringLiteral(OVIK_CONTROLS_SOURCE "/gif/pic_dispose.gif"));
        picture->Draw();
        picture->Stop();
        return picture;
    });
    gallery.AddRow(QStringLiteral("CTreeCtrlEx"), kPlain, [](QWidget* p, State) {
        auto* tree = Sized(new CTreeCtrlEx(p), 150, 110);
        auto* group = new QTreeWidgetItem(tree, {QStringLiteral("研发部")});
        for (const char* name : {"张三", "李四", "王五"})
            new QTreeWidgetItem(group, {QString::fromUtf8(name)});
        auto* other = new QTreeWidgetItem(tree, {QStringLiteral("市场部")});
        new QTreeWidgetItem(other, {QStringLiteral("赵六")});
        // Called once the items are there, since it expands those the tree already has.
        tree->expandAll();
        // The first and third members are selected and the second is not, so the picture shows a
        // selection with a gap.
        group->child(0)->setSelected(true);
        group->child(2)->setSelected(true);
        return tree;
    });
    gallery.AddRow(QStringLiteral("CSHListCtrl"), kPlain, [](QWidget* p, State) {
        // AddRow is given the address of each record, so the records are static and outlive this
        // maker.
        static const std::vector<SearchResultRow> rows = {
            {L"li", L"小李", L"李明", L"研发部", L"available", L"男", L"1990-01-01"},
            {L"wang", L"老王", L"王强", L"市场部", L"away", L"男", L"1975-06-01"},
            {L"chen", L"陈陈", L"陈晨", L"财务部", L"available", L"女", L"1982-02-02"},
        };
        auto* list = Sized(new CSHListCtrl(p), 300, 90);
        list->setHeaderLabels({QStringLiteral("帐号"), QStringLiteral("昵称"), QStringLiteral("部门"), QStringLiteral("在线")});
        // Just the status "available" gives the online text; the second record's "away" falls to
        // the offline one.
        for (const SearchResultRow& r : rows)
            list->AddRow(&r, {QString::fromStdWString(r.uid), QString::fromStdWString(r.name),
                              QString::fromStdWString(r.department),
                              r.status == L"available" ? QStringLiteral("在线") : QStringLiteral("离线")});
        for (int c = 0; c < 4; ++c)
            list->setColumnWidth(c, 72);
        // Sorting waits until all three rows are in.
        list->ApplySort(1);
        return list;
    });
    gallery.AddRow(QStringLiteral("CHyperListBox"), kPlain, [](QWidget* p, State) {
        auto* list = Sized(new CHyperListBox(p), 300, 252);
        // The own id and the name lookup are set before any item is added. The second notice
        // carries the own id and the first another one, so both cases are in the picture.
        list->ownId = L"me@corp";
        list->nameFor = [](const std::wstring& id) { return id == L"me@corp" ? QStringLiteral("我") : QStringLiteral("行政部"); };
        list->AddProclaimItem(L"n1", L"admin@corp", L"1700000000", L"1702000000", L"五一放假通知",
                              L"五月一日至五日放假，请安排好工作。", L"0", false);
        list->AddProclaimItem(L"n2", L"me@corp", L"1700100000", L"1701000000", L"周会改期", L"本周例会改到周四。", L"1", false);
        return list;
    });
    gallery.EndFamily();

    const QImage shot = gallery.Shoot();
    ASSERT_FALSE(shot.isNull());
    const QString path = ArtifactPath(QStringLiteral("gallery.png"));
    // Saved before the pixels are checked, so a failed check still leaves the picture to look at.
    // Without a picture nothing below could be read, hence the assertions.
    ASSERT_TRUE(shot.save(path));

    // The margins are 14 and 12 wide, so no control or label reaches this pixel.
    EXPECT_EQ(shot.pixelColor(3, 3), QColor(246, 248, 251)) << "the gallery's background";
    // The image button shows the strip's cell of its state (normal, hot,
    // pressed, disabled; focus draws the normal one), left of its caption.
    const QImage cells = strip.toImage().convertToFormat(QImage::Format_RGB32);
    const std::pair<State, int> stripCells[] = {{Normal, 0}, {Hot, 1}, {Pressed, 2}, {Disabled, 3}, {Focused, 0}};
    for (const auto& [state, cell] : stripCells) {
        const QRect place = gallery.Place(QStringLiteral("CImageButton"), state);
        // Stops here if the row's label or state is not found: an empty rectangle would otherwise
        // lead to comparing pixels in the gallery's margin.
        ASSERT_FALSE(place.isEmpty()) << kStateNames[state];
        // Both points lie inside the rounded border, one near the top of the gradient and one near
        // the bottom, so a match needs both shades. For Pressed, cell 2, the point (6, 4) is
        // compared with the strip at x = 2 * 93 + 6 = 192.
        for (const QPoint at : {QPoint(6, 4), QPoint(8, 14)})
            EXPECT_EQ(shot.pixelColor(place.topLeft() + at), cells.pixelColor(cell * 93 + at.x(), at.y()))
                << kStateNames[state] << " at " << at.x() << "," << at.y();
    }
    // The text button's face is its fill colour in every state; its caption
    // is dark, greyed when disabled.
    auto darkest = [&](const QRect& area) {
        // Starts at white, so an empty area gives 255. QRect's right and bottom are the last
        // pixels inside it, which is why the loops include them.
        int value = 255;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                value = std::min(value, qGray(shot.pixel(x, y)));
        return value;
    };
    for (State state : kAll) {
        const QRect place = gallery.Place(QStringLiteral("CTextButton"), state);
        ASSERT_FALSE(place.isEmpty()) << kStateNames[state];
        // The focused cell is left out of the two face samples, as a focus frame can run near the
        // edges; its caption is still checked.
        if (state != Focused) {
            EXPECT_EQ(shot.pixelColor(place.topLeft() + QPoint(2, 2)), QColor(226, 238, 251)) << kStateNames[state];
            // bottomRight is the last pixel inside the control, so this point is as far in from
            // its corner as the one above: (107, 21) in a 110 x 24 button.
            EXPECT_EQ(shot.pixelColor(place.bottomRight() - QPoint(2, 2)), QColor(226, 238, 251)) << kStateNames[state];
        }
        // The limit of 110 lies between the fill, whose grey value is 235, and the caption colour,
        // which is 47. A dark enough pixel therefore means a caption in full colour, and a
        // disabled button must have none.
        if (state == Disabled)
            EXPECT_GT(darkest(place), 110) << "a disabled caption is greyed";
        else
            EXPECT_LT(darkest(place), 110) << kStateNames[state] << ": the caption is there";
    }
    // The plain coloured static: its fill around a caption at the top.
    const QRect plain = gallery.Place(QStringLiteral("CColorStatic (plain)"), Normal);
    ASSERT_FALSE(plain.isEmpty());
    EXPECT_EQ(shot.pixelColor(plain.left() + 1, plain.bottom() - 1), QColor(255, 244, 214));
    EXPECT_EQ(shot.pixelColor(plain.right() - 1, plain.top() + 1), QColor(255, 244, 214));
    // The fill has a grey value of 243 and the caption colour 81, so a value under 200 can come
    // from the caption but not from the bare fill.
    EXPECT_LT(darkest(plain), 200) << "the caption is there";
    for (const Family& family : gallery.Families()) {
        const QRect band = gallery.FamilyBand(family);
        // The state headings above the family's rows.
        const QRect heading(0, 0, shot.width(), 30);
        // The two copies below cover the image completely, which matters because it starts with
        // undefined pixels. It takes the shot's format, so no colours are converted.
        QImage part(shot.width(), heading.height() + band.height(), shot.format());
        QPainter p(&part);
        p.drawImage(QPoint(0, 0), shot.copy(heading));
        p.drawImage(QPoint(0, heading.height()), shot.copy(band));
        // Ends the painter before the save; its destructor would run only after it.
        p.end();
        // The family's name becomes part of the file name, as in controls-buttons.png, so names
        // must differ and suit a file name. A failed save is reported and the remaining families
        // are still written.
        EXPECT_TRUE(part.save(ArtifactPath(QStringLiteral("controls-%1.png").arg(family.name))));
    }
}

} // namespace
