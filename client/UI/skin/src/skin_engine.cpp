// The skin engine on Qt Widgets. The form file's format is described in
// forms/README.md beside the client's forms: forms of named elements, each
// built as a widget placed by its layout rectangle inside its parent. The
// image package is a zip of PNG files; an image is named by its entry name
// with or without the ".png" ending.
#include "skin/skin_engine.h"
#include "skin_widgets.h"

#include "platform/bounded_picture.h"
#include "platform/text.h"
#include "platform/zip.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <pugixml.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace {

// Builds forms of skinned Qt widgets from XML and serves the zipped images they show. Opening a
// skin parses the form file and fills an image store; opening a form then walks its XML node,
// making an element and usually a widget for each child node, and places them by layout rectangles
// that are resolved again when a parent is resized. Widget signals and a mouse event filter travel
// back through the form's Raise to its sink, and list rows forward theirs to the form holding the
// list. Forms share ownership of the parsed file and the images with the engine, because elements
// keep XML nodes and plain image pointers. Each widget carries its element's address under the
// property named here, which is how the event filter finds the element again.
constexpr const char* kElementProperty = "ovikSkinElement";

QString Q(const std::wstring& text) { return QString::fromStdWString(text); }
std::wstring W(const QString& text) { return text.toStdWString(); }
QString Attr(const pugi::xml_node& node, const char* name) { return QString::fromUtf8(node.attribute(name).value()); }

// What a screen reader says for an element. A button that shows a picture,
// a symbol ("×", "▾") or a single letter standing for one ("A" for the font,
// "票" for a vote) instead of words is named by its tip; the tip is every
// element's description. Called again when the text or tip changes.
void NameForAccessibility(QWidget* widget)
{
    const QString tip = widget->toolTip();
    widget->setAccessibleDescription(tip);
    auto* button = qobject_cast<QAbstractButton*>(widget);
    if (!button)
        return;
    const QString text = button->text().trimmed();
    // Empty text also counts as wordless, since none_of holds for an empty range, so a button with
    // just an image takes its tip as its name.
    const bool wordless = std::none_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); });
    // Counted in code points, so a symbol stored as a surrogate pair is still one glyph.
    const bool glyph = text.toUcs4().size() == 1;
    // An empty accessible name makes Qt fall back to the button's own text. Setting it each time
    // also clears a tip-based name once the text has become a real word.
    button->setAccessibleName((wordless || glyph) && !tip.isEmpty() ? tip : QString());
}

// An absent attribute gives an invalid QColor, which callers treat as "no colour set" by testing
// isValid.
QColor ColorAttr(const pugi::xml_node& node, const char* name)
{
    const QString value = Attr(node, name);
    return value.isEmpty() ? QColor() : QColor(value);
}

// Holds either a finished place or an unresolved layout. Width and height are plain subtraction,
// so for a layout with far-edge values they mean nothing until Resolve: left 10 and right 0 give a
// width of -10.
class SkinRectImpl : public ISkinRect {
public:
    SkinRectImpl() = default;
    SkinRectImpl(int l, int t, int r, int b) : left(l), top(t), right(r), bottom(b) {}
    int GetLeft() const override { return left; }
    void PutLeft(int value) override { left = value; }
    int GetRight() const override { return right; }
    void PutRight(int value) override { right = value; }
    int GetTop() const override { return top; }
    void PutTop(int value) override { top = value; }
    int GetBottom() const override { return bottom; }
    void PutBottom(int value) override { bottom = value; }
    int GetWidth() const override { return right - left; }
    int GetHeight() const override { return bottom - top; }

    // The place of a layout inside a parent of the given size.
    QRect Resolve(const QSize& parent) const
    {
        // Zero is treated differently on the two sides: a left or top of 0 is the near edge, a
        // right or bottom of 0 the far edge. In a 200 by 100 parent, "10,-30,0,-5" gives left 10,
        // top 70, right 200 and bottom 95, so a widget of 190 by 25.
        const int l = left < 0 ? parent.width() + left : left;
        const int t = top < 0 ? parent.height() + top : top;
        const int r = right <= 0 ? parent.width() + right : right;
        const int b = bottom <= 0 ? parent.height() + bottom : bottom;
        // A parent smaller than the margins would give a negative size; it is clamped to 0 and the
        // widget collapses until the parent grows.
        return QRect(l, t, std::max(0, r - l), std::max(0, b - t));
    }

    int left = 0, top = 0, right = 0, bottom = 0;
};

// Puts a widget of the form in its place. A widget not shown gets its resize
// event only when it is shown, so a hidden panel lays its children out at
// once: a form not shown yet has every element where its layout puts it,
// for whatever reads or sizes them before it shows.
void PlaceWidget(QWidget& widget, const QRect& place)
{
    widget.setGeometry(place);
    if (widget.isVisible())
        return;
    // onResize lays out the children, which come through here again, so one call on a hidden panel
    // reaches the whole tree below it. A visible panel has returned above and relies on its resize
    // event.
    if (auto* panel = dynamic_cast<SkinPanel*>(&widget); panel && panel->onResize)
        panel->onResize();
}

// Reads "left,top,right,bottom". A part that is no number becomes 0.
SkinRectImpl ParseRect(const QString& text)
{
    const QStringList parts = text.split(',');
    // The default rectangle is all zeros, which Resolve turns into the whole parent, so a
    // malformed rect fills the parent just as a missing one does.
    if (parts.size() != 4)
        return {};
    return SkinRectImpl(parts[0].trimmed().toInt(), parts[1].trimmed().toInt(), parts[2].trimmed().toInt(),
                        parts[3].trimmed().toInt());
}

// ---------------------------------------------------------------------------
// Images

class SkinImage : public ISkinImage {
public:
    // Keeps the packed PNG bytes; decoding waits until the pixmap is first asked for.
    explicit SkinImage(std::string bytes) : m_bytes(std::move(bytes)) {}
    QPixmap GetHBitmap(int, int) override
    {
        // Decodes once and keeps the result. An image that fails to decode leaves the pixmap null,
        // so the next call tries again. fromRawData does not copy, which works here because
        // m_bytes outlives the read.
        if (m_pixmap.isNull() && !m_bytes.empty())
            m_pixmap = QPixmap::fromImage(platform::ReadBoundedPicture(
                QByteArray::fromRawData(m_bytes.data(), qsizetype(m_bytes.size())), "PNG", platform::PictureLimits{}));
        return m_pixmap;
    }
    QPixmap Draw(const QRect& rect, int) override
    {
        const QPixmap pixmap = GetHBitmap(-1, 0);
        // An empty target returns the pixmap at its own size instead of scaling it to nothing.
        if (pixmap.isNull() || rect.isEmpty())
            return pixmap;
        return pixmap.scaled(rect.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // Frees the decoded pixmap but keeps the bytes, so the next GetHBitmap decodes the image again
    // and pointers to this object stay valid.
    void Drop() { m_pixmap = QPixmap(); }

private:
    std::string m_bytes;
    QPixmap m_pixmap;
};

// The images of one package, shared by the engine and every form made from it.
// Every image stays in memory as long as the engine, so the package is
// bounded as a whole, not only per image: a real skin is a few MB.
class ImageStore {
public:
    // False with `refusal` set when the package is too large in all; false
    // with `refusal` empty when it cannot be opened as a zip. The sizes the
    // package declares are checked before anything is unpacked, and the
    // reader refuses an entry that unpacks to more than it declares. What
    // the images decode to is bounded too, from each image's header before
    // any is decoded: a small package of large blank pictures costs what
    // the pictures become.
    bool Open(platform::ZipReader& reader, std::wstring& refusal)
    {
        // First pass: it uses the declared sizes alone and unpacks nothing. An entry above the
        // per-image limit still adds to the count but not to the byte total.
        uint64_t total = 0;
        uint64_t count = 0;
        for (const platform::ZipEntryInfo& entry : reader.entries()) {
            if (entry.isDirectory)
                continue;
            ++count;
            if (entry.size > kMaxSkinImageBytes)
                continue; // never read, as before
            total += entry.size;
        }
        // Both limits are inclusive: exactly 4096 images or exactly 32 MiB still pass. The message
        // shows whole MiB rounded down by the shift.
        if (count > kMaxSkinImages || total > kMaxSkinPackageBytes) {
            refusal = L"界面皮肤图片包过大（" + std::to_wstring(count) + L" 个图片共 " +
                      std::to_wstring(total >> 20) + L" MB，最多 " + std::to_wstring(kMaxSkinImages) +
                      L" 个、共 " + std::to_wstring(kMaxSkinPackageBytes >> 20) + L" MB），已改用内置皮肤。";
            return false;
        }
        uint64_t decoded = 0;
        for (const platform::ZipEntryInfo& entry : reader.entries()) {
            if (entry.isDirectory)
                continue;
            std::string bytes;
            // An entry that cannot be read, or is over the per-image limit, is left out by itself;
            // looking it up later gives null while the rest of the package stays usable.
            if (!reader.read(entry.name, bytes, kMaxSkinImageBytes))
                continue;
            // An entry that is no picture, or one past what a decoder is let
            // to open, is never decoded and costs its bytes only.
            const QSize size = platform::BoundedPictureSize(
                platform::PictureHeaderSize(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())), "PNG"),
                platform::PictureLimits{});
            // Four bytes per pixel: a 1024 by 1024 picture adds 4 MiB however small its file is.
            // The factors are widened to 64 bits before multiplying so that the product cannot
            // overflow an int.
            if (size.isValid())
                decoded += uint64_t(size.width()) * uint64_t(size.height()) * 4;
            std::string name = entry.name;
            // Names are stored without the ending and Find strips it too, so "logo" and "logo.png"
            // reach the same image. The comparison is case-sensitive, and a name that is just
            // ".png" is kept whole.
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0)
                name.resize(name.size() - 4);
            // The header was read through a view of these bytes, so the move has to come after it.
            // emplace keeps the first entry when two end up with the same name.
            m_images.emplace(std::move(name), std::make_unique<SkinImage>(std::move(bytes)));
        }
        // Checked after the loop, when every entry has been unpacked but none decoded. Forty
        // pictures of 4 MiB decoded come to 160 MiB, over the 128 MiB limit, so the store is
        // emptied and refused as a whole.
        if (decoded > kMaxSkinDecodedBytes) {
            m_images.clear();
            refusal = L"界面皮肤图片包过大（" + std::to_wstring(count) + L" 个图片展开后共 " +
                      std::to_wstring(decoded >> 20) + L" MB，最多 " + std::to_wstring(kMaxSkinDecodedBytes >> 20) +
                      L" MB），已改用内置皮肤。";
            return false;
        }
        return true;
    }

    SkinImage* Find(const std::wstring& wideName)
    {
        // The map is keyed by UTF-8 entry names, so the wide name is converted and then trimmed by
        // the same rule Open used.
        std::string name = platform::W2UTF8(wideName);
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0)
            name.resize(name.size() - 4);
        auto it = m_images.find(name);
        return it == m_images.end() ? nullptr : it->second.get();
    }

    // Lets builders pass an attribute straight in: an absent one reads as an empty string and
    // gives null, meaning no image.
    SkinImage* Find(const QString& name) { return name.isEmpty() ? nullptr : Find(W(name)); }

private:
    // The images sit behind unique_ptr, so the plain pointers handed to widgets and callers stay
    // valid while the store lives.
    std::map<std::string, std::unique_ptr<SkinImage>> m_images;
};

// The parsed form file.
struct FormFile {
    // Owns the XML tree. The nodes kept in `forms` and in elements are handles into it and are
    // valid only while it lives.
    pugi::xml_document document;
    // Form nodes by their name attribute in UTF-8.
    std::map<std::string, pugi::xml_node> forms;
};

class SkinForm;

// ---------------------------------------------------------------------------
// Elements

enum class Kind { Layout, Host, Button, Text, Picture, Checkbox, Radio, Combo, List, Row, RowTemplate, Tab, TabItem,
                  Menu, MenuItem };

// Maps the tags that mean the same under any parent. "row", "item" and "separator" are absent
// because their meaning depends on the parent; Build decides those before it calls this. `kind` is
// left unset when the result is false.
bool KindOf(const std::string& tag, Kind& kind)
{
    static const std::map<std::string, Kind> kinds = {
        {"layout", Kind::Layout}, {"host", Kind::Host},         {"button", Kind::Button},
        {"text", Kind::Text},     {"picture", Kind::Picture},   {"checkbox", Kind::Checkbox},
        {"radio", Kind::Radio},   {"combo", Kind::Combo},       {"list", Kind::List},
        {"tab", Kind::Tab},       {"menu", Kind::Menu},
    };
    auto it = kinds.find(tag);
    if (it == kinds.end())
        return false;
    kind = it->second;
    return true;
}

class SkinElement;

// The form: its elements by name and its sink. A list row has a form of its
// own for its elements, whose events go to the sink of the list's form.
class SkinForm : public ISkinForm {
public:
    // `owner` is null for a form opened on a host. For a list row's form it is the form holding
    // the list.
    SkinForm(std::shared_ptr<ImageStore> images, std::shared_ptr<FormFile> file, SkinForm* owner)
        : images(std::move(images)), file(std::move(file)), m_owner(owner)
    {
    }
    ~SkinForm() override;

    ISkinElement* FindChild(const std::wstring& name, int) override;
    // The sink is a plain pointer, so it must outlive the form or be cleared with null first. On a
    // row's form it has no effect, because Raise passes the event to the owner before looking at
    // the sink.
    int SetEventSink(IEventBase* sink) override
    {
        m_sink = sink;
        return 0;
    }
    QWidget* GetWidget() override { return root; }

    // Every event of the form leaves here. A row's form hands it to its owner, so the sink sees
    // the opened form as the source and not the row's own form.
    void Raise(int code, intptr_t param, intptr_t extra = 0)
    {
        if (m_owner) {
            m_owner->Raise(code, param, extra);
            return;
        }
        // `dying` silences events raised while the widgets are being deleted, when the form and
        // its owner are half gone.
        if (m_sink && !dying)
            m_sink->OnEvent(this, code, param, extra);
    }

    // Makes one element with its widget and, for most kinds, its children. It returns null for a
    // tag that is unknown or out of place, and its whole subtree is then skipped.
    SkinElement* Build(const pugi::xml_node& node, SkinElement* parent, QWidget* parentWidget);
    void BuildChildren(const pugi::xml_node& node, SkinElement* parent, QWidget* parentWidget);
    void InstallPressWatch(QWidget* widget);

    // Shared so that images outlive the engine for as long as a form still points at them.
    std::shared_ptr<ImageStore> images;
    // Shared because elements keep XML nodes and AppendRow reads the row template from them long
    // after the form was opened.
    std::shared_ptr<FormFile> file;
    // Owns the elements built from XML, nested ones included; `children`, `byName` and `topLevel`
    // hold plain pointers into it.
    std::vector<std::unique_ptr<SkinElement>> elements;
    std::map<std::wstring, SkinElement*> byName;
    // Elements directly under the root, which has no element of its own; the root's resize handler
    // lays these out.
    std::vector<SkinElement*> topLevel;
    // The widget that GetRect and PutRect measure against. A row's form borrows the root of the
    // list's form, so its elements report places in the whole form.
    QPointer<QWidget> root;
    bool dying = false;
    // One event filter shared by all widgets of this form, made when the first widget is watched.
    std::unique_ptr<QObject> pressWatch;

private:
    SkinForm* m_owner;
    IEventBase* m_sink = nullptr;
};

// One class serves every kind, told apart by `kind` and by which of `action`, `menu` and `widget`
// is set. Calls cast the widget to the type they need, and since casting a null widget gives null,
// an element whose widget is gone falls through to the "does not apply" result. A list is also its
// own selection object, which is why this derives from ISkinSelection.
class SkinElement : public ISkinElement, public ISkinSelection {
public:
    SkinElement(SkinForm* form, Kind kind, std::wstring name) : form(form), kind(kind), name(std::move(name)) {}
    ~SkinElement() override
    {
        // Menus are top-level popups owned here, not by a parent widget.
        if (kind == Kind::Menu && !parentMenu)
            delete menu;
    }

    // --- any element
    int SetVisible(bool visible, int, int) override
    {
        // Menu items and submenus have an action and no widget, so here and in the calls below the
        // action is tried first.
        if (action) {
            action->setVisible(visible);
            return 0;
        }
        if (!widget)
            return 1;
        widget->setVisible(visible);
        // The shown tab items share the strip's width equally, so hiding or showing one changes
        // the place of the others.
        if (parent && parent->kind == Kind::Tab)
            parent->LayoutTabItems();
        return 0;
    }
    bool IsVisible() const override
    {
        if (action)
            return action->isVisible();
        // Uses isHidden and not isVisible: an element of a form that is not on screen yet still
        // counts as visible unless it was hidden itself.
        return widget && !widget->isHidden();
    }
    int SetEnabled(bool enabled, int) override
    {
        if (action) {
            action->setEnabled(enabled);
            return 0;
        }
        if (!widget)
            return 1;
        widget->setEnabled(enabled);
        return 0;
    }
    int SetText(const std::wstring& text) override
    {
        const QString value = Q(text);
        if (action) {
            action->setText(value);
            return 0;
        }
        // Reached by a top-level menu. A submenu has an action as well and returned above.
        if (menu) {
            menu->setTitle(value);
            return 0;
        }
        if (auto* button = qobject_cast<QAbstractButton*>(widget.data())) {
            button->setText(value);
            // The accessible name depends on whether the text is words or a symbol, so it is
            // worked out again after each change.
            NameForAccessibility(button);
            button->update();
            return 0;
        }
        if (auto* label = qobject_cast<QLabel*>(widget.data())) {
            label->setText(value);
            return 0;
        }
        if (auto* edit = qobject_cast<QLineEdit*>(widget.data())) {
            edit->setText(value);
            return 0;
        }
        if (auto* combo = qobject_cast<QComboBox*>(widget.data())) {
            // A fixed combo can show nothing but one of its items. Text that matches none gives
            // index -1, which clears the selection, and the call still returns 0.
            if (combo->isEditable())
                combo->setEditText(value);
            else
                combo->setCurrentIndex(combo->findText(value));
            return 0;
        }
        // A row's text is its column 0; the call fails when the row has no such cell.
        if (kind == Kind::Row)
            return SetCell(0, text) ? 0 : 1;
        return 1;
    }
    std::wstring GetText() const override
    {
        if (action)
            return W(action->text());
        if (auto* button = qobject_cast<QAbstractButton*>(widget.data()))
            return W(button->text());
        if (auto* label = qobject_cast<QLabel*>(widget.data()))
            return W(label->text());
        if (auto* edit = qobject_cast<QLineEdit*>(widget.data()))
            return W(edit->text());
        if (auto* combo = qobject_cast<QComboBox*>(widget.data()))
            return W(combo->currentText());
        if (kind == Kind::Row)
            return CellText(0);
        return {};
    }
    int SetTipText(const std::wstring& text) override
    {
        if (action) {
            action->setToolTip(Q(text));
            return 0;
        }
        if (!widget)
            return 1;
        widget->setToolTip(Q(text));
        // The tip may be the button's spoken name, so it has to be set before the name is derived.
        NameForAccessibility(widget);
        return 0;
    }
    int Refresh() override
    {
        if (!widget)
            return 1;
        widget->update();
        return 0;
    }
    // Fills one rectangle kept in the element and returns it, so a second call overwrites what an
    // earlier pointer shows. Without a widget or root the rectangle is all zeros.
    ISkinRect* GetRect() override
    {
        m_rect = SkinRectImpl();
        if (widget && form->root) {
            // mapTo needs an ancestor as its target, so the root itself is handled apart.
            const QPoint origin = widget == form->root ? QPoint(0, 0) : widget->mapTo(form->root, QPoint(0, 0));
            m_rect = SkinRectImpl(origin.x(), origin.y(), origin.x() + widget->width(),
                                  origin.y() + widget->height());
        }
        return &m_rect;
    }
    // Takes form coordinates and stores them relative to the parent. With the parent at (100, 50),
    // a rectangle 110,60,150,80 becomes the layout 10,10,50,30. The old layout, including edges
    // counted from the far side, is replaced.
    int PutRect(const ISkinRect* rect) override
    {
        if (!rect || !widget || !widget->parentWidget() || !form->root)
            return 1;
        const QPoint origin = widget->parentWidget() == form->root
                                  ? QPoint(0, 0)
                                  : widget->parentWidget()->mapTo(form->root, QPoint(0, 0));
        layout = SkinRectImpl(rect->GetLeft() - origin.x(), rect->GetTop() - origin.y(),
                              rect->GetRight() - origin.x(), rect->GetBottom() - origin.y());
        PlaceWidget(*widget, QRect(layout.left, layout.top, std::max(0, layout.GetWidth()), std::max(0, layout.GetHeight())));
        return 0;
    }
    // This is the live layout: changes made through the pointer count from the next Relayout or
    // resize of the parent.
    ISkinRect* GetLayout() override { return &layout; }
    // Copies the values without moving anything; Relayout puts them into effect.
    int PutLayout(const ISkinRect* rect) override
    {
        if (!rect)
            return 1;
        layout = SkinRectImpl(rect->GetLeft(), rect->GetTop(), rect->GetRight(), rect->GetBottom());
        return 0;
    }
    int Relayout() override
    {
        if (!widget)
            return 1;
        ApplyLayout();
        return 0;
    }
    int Attach(ISkinImage* image) override
    {
        auto* panel = dynamic_cast<SkinPanel*>(widget.data());
        if (!panel || !image)
            return 1;
        // A plain pointer to an image the store owns; the element does not take it over. No
        // repaint is asked for here, so a caller that wants the change at once calls Refresh.
        panel->look.image = image;
        return 0;
    }
    // Works on host elements alone. Setting the parent hands the window to Qt's ownership tree, so
    // it is deleted with the form unless Detach releases it.
    int Attach(QWidget* window) override
    {
        if (kind != Kind::Host || !widget || !window)
            return 1;
        window->setParent(widget);
        window->setGeometry(widget->rect());
        // A name the window brought itself is kept; otherwise it is taken from the host's tip or
        // the label before it.
        if (window->accessibleName().isEmpty())
            window->setAccessibleName(FieldLabel());
        // Qt hides a widget when its parent changes, so it has to be shown again.
        window->show();
        m_hosted.push_back(window);
        return 0;
    }
    int Attach(QWidget* window, ISkinImage* image) override
    {
        if (!window && !image)
            return 1;
        // Both parts are tried even if the first fails, and the result is 0 only when each
        // requested part succeeded.
        int result = 0;
        if (window)
            result |= Attach(window);
        if (image)
            result |= Attach(image);
        return result;
    }
    // Returns 1 for a window not hosted here. After success the window has no parent, so the form
    // will not delete it and the caller owns it again.
    int Detach(QWidget* window) override
    {
        auto it = std::find(m_hosted.begin(), m_hosted.end(), window);
        if (it == m_hosted.end())
            return 1;
        m_hosted.erase(it);
        if (window) {
            window->hide();
            window->setParent(nullptr);
        }
        return 0;
    }
    int SetImage(ISkinImage* image, int) override
    {
        if (action) {
            action->setIcon(image ? QIcon(image->GetHBitmap()) : QIcon());
            return 0;
        }
        if (auto* picture = dynamic_cast<SkinPicture*>(widget.data())) {
            picture->pixmap = image ? image->GetHBitmap() : QPixmap();
            picture->update();
            return 0;
        }
        if (auto* button = dynamic_cast<SkinButton*>(widget.data())) {
            // A tab item's picture is its normal-state background, while a plain button has a
            // separate icon over its state images. Null clears either one.
            if (kind == Kind::TabItem)
                button->stateImages[SKIN_STATE_NORMAL] = image;
            else
                button->icon = image;
            button->update();
            return 0;
        }
        return 1;
    }
    // `state` indexes the image array directly, so it is checked against 0 to SKIN_STATE_DISABLED
    // first.
    int SetStateImage(int state, ISkinImage* image) override
    {
        auto* button = dynamic_cast<SkinButton*>(widget.data());
        if (!button || state < 0 || state > SKIN_STATE_DISABLED)
            return 1;
        button->stateImages[state] = image;
        button->update();
        return 0;
    }
    // A menu item knows two conditions here: SKIN_STATE_DISABLED greys it and any other value
    // enables it.
    int SetState(int state) override
    {
        if (!action)
            return 1;
        action->setEnabled(state != SKIN_STATE_DISABLED);
        return 0;
    }

    // --- picture
    int LoadFile(const std::wstring& path, bool keepAspect) override
    {
        auto* picture = dynamic_cast<SkinPicture*>(widget.data());
        if (!picture)
            return 1;
        const QPixmap pixmap = QPixmap::fromImage(platform::ReadBoundedPicture(Q(path), platform::PictureLimits{}));
        // A file that cannot be read or decoded leaves the current picture in place.
        if (pixmap.isNull())
            return 1;
        picture->pixmap = pixmap;
        picture->keepAspect = keepAspect;
        picture->update();
        return 0;
    }
    int SetBitmap(const QPixmap& bitmap, int) override
    {
        auto* picture = dynamic_cast<SkinPicture*>(widget.data());
        if (!picture)
            return 1;
        picture->pixmap = bitmap;
        picture->update();
        return 0;
    }

    // --- checkbox and radio
    int GetCheck() const override
    {
        auto* button = qobject_cast<QAbstractButton*>(widget.data());
        return button && button->isCheckable() && button->isChecked() ? 1 : 0;
    }
    int SetCheck(int state, int) override
    {
        auto* button = qobject_cast<QAbstractButton*>(widget.data());
        if (!button || !button->isCheckable())
            return 1;
        button->setChecked(state != 0);
        return 0;
    }

    // --- combo
    int AddItem(const std::wstring& text, intptr_t data, int) override
    {
        auto* combo = qobject_cast<QComboBox*>(widget.data());
        if (!combo)
            return -1;
        // The caller's value travels as a 64-bit integer in the item's user data, the same form
        // Build uses for items from the XML.
        combo->addItem(Q(text), QVariant::fromValue<qlonglong>(data));
        return combo->count() - 1;
    }
    std::wstring GetItemText(int index) const override
    {
        auto* combo = qobject_cast<QComboBox*>(widget.data());
        if (!combo || index < 0 || index >= combo->count())
            return {};
        return W(combo->itemText(index));
    }
    int DeleteItem(int index) override
    {
        auto* combo = qobject_cast<QComboBox*>(widget.data());
        if (!combo || index < 0 || index >= combo->count())
            return 1;
        combo->removeItem(index);
        return 0;
    }
    int GetCount() const override
    {
        if (auto* combo = qobject_cast<QComboBox*>(widget.data()))
            return combo->count();
        // Counts live rows; dropped ones leave `rows` at once even though their objects remain for
        // a while.
        if (kind == Kind::List)
            return int(rows.size());
        return 0;
    }

    // --- tab
    ISkinElement* GetItem(int idOrRow) override
    {
        if (kind == Kind::Tab) {
            for (SkinElement* item : children)
                if (item->kind == Kind::TabItem && item->itemId == idOrRow)
                    return item;
            return nullptr;
        }
        if (kind == Kind::List && idOrRow >= 0 && idOrRow < int(rows.size()))
            return rows[size_t(idOrRow)];
        return nullptr;
    }
    // `index` is the position among all tab items, hidden ones included, unlike GetItem, which
    // looks up by id.
    int Select(int index) override
    {
        if (kind != Kind::Tab || index < 0 || index >= int(children.size()))
            return 1;
        // setChecked does not emit clicked, the signal behind SKIN_EVENT_TAB_CHANGED, so no event
        // is raised. The items are auto-exclusive: Qt ignores unchecking the current one, and
        // checking the new one releases it.
        for (size_t i = 0; i < children.size(); ++i)
            if (auto* button = qobject_cast<QAbstractButton*>(children[i]->widget.data()))
                button->setChecked(int(i) == index);
        return 0;
    }

    // --- menu
    ISkinElement* FindItem(int number, int, int mode) override
    {
        if (kind != Kind::Menu)
            return nullptr;
        // Mode 1 counts every child, separators and submenus included. Any other mode searches by
        // command id, going into submenus.
        if (mode == 1)
            return number >= 0 && number < int(children.size()) ? children[size_t(number)] : nullptr;
        return FindCommand(number);
    }
    int SetItemVisibleAt(int position, int, bool visible) override
    {
        if (kind != Kind::Menu || position < 0 || position >= int(children.size()))
            return 1;
        children[size_t(position)]->action->setVisible(visible);
        return 0;
    }
    // Redirects the commands of ShowPopup to another form's sink. Null clears the redirection, and
    // commands go to the menu's own form again. The pointer is not owned, so the target must
    // outlive its use here.
    int AttachToForm(ISkinForm* target) override
    {
        if (kind != Kind::Menu)
            return 1;
        commandForm = dynamic_cast<SkinForm*>(target);
        return 0;
    }
    int ShowPopup(int, int x, int y, QWidget*) override
    {
        if (kind != Kind::Menu || !menu)
            return 1;
        menu->popup(QPoint(x, y));
        return 0;
    }
    int TrackPopup(int, int x, int y, QWidget*) override
    {
        if (kind != Kind::Menu || !menu)
            return 0;
        // exec also emits the menu's triggered signal. While this flag is set the handler ignores
        // it, so the command is returned to the caller and not raised as an event too.
        m_tracking = true;
        QAction* chosen = menu->exec(QPoint(x, y));
        m_tracking = false;
        // A dismissed menu and an item without an id both give 0, so a command that must be told
        // apart from dismissal needs a nonzero id.
        return chosen ? chosen->data().toInt() : 0;
    }

    // --- list
    int SetItemText(int row, const std::wstring& text, bool add) override
    {
        return SetCellText(row, 0, text, add);
    }
    // Affects rows appended from now on; rows already in the list keep the elements they were
    // built with.
    int SetItemTemplate(ISkinElement* rowTemplate) override
    {
        auto* element = dynamic_cast<SkinElement*>(rowTemplate);
        if (kind != Kind::List || !element || element->kind != Kind::RowTemplate)
            return 1;
        templateNode = element->node;
        return 0;
    }
    int RemoveAt(int row) override
    {
        if (kind != Kind::List || row < 0 || row >= int(rows.size()))
            return 1;
        DropRow(size_t(row));
        return 0;
    }
    int RemoveAll() override
    {
        if (kind != Kind::List)
            return 1;
        // Removes from the end, so no remaining row has to shift.
        while (!rows.empty())
            DropRow(rows.size() - 1);
        return 0;
    }
    // Here 1 means done and 0 not done, the reverse of most calls. With three rows, row 3 and
    // `add` appends a fourth and fills it, while row 4 is refused because rows cannot leave a gap.
    int SetCellText(int row, int column, const std::wstring& text, bool add) override
    {
        if (kind != Kind::List || row < 0)
            return 0;
        if (row == int(rows.size()) && add)
            AppendRow();
        if (row >= int(rows.size()))
            return 0;
        // SetCell is false when the row has no element for the column, or when that element takes
        // no text.
        return rows[size_t(row)]->SetCell(column, text) ? 1 : 0;
    }
    std::wstring GetItemText(int row, int column) const override
    {
        if (kind != Kind::List || row < 0 || row >= int(rows.size()))
            return {};
        return rows[size_t(row)]->CellText(column);
    }
    int SetItemData(int row, intptr_t data) override
    {
        if (kind != Kind::List || row < 0 || row >= int(rows.size()))
            return 1;
        rows[size_t(row)]->rowData = data;
        return 0;
    }
    intptr_t GetItemData(int row) const override
    {
        if (kind != Kind::List || row < 0 || row >= int(rows.size()))
            return 0;
        return rows[size_t(row)]->rowData;
    }
    int RefreshList() override
    {
        if (kind != Kind::List || !widget)
            return 1;
        widget->update();
        return 0;
    }
    // The list itself is the selection, so the pointer stays good while the list lives and
    // GetIndex follows later changes.
    ISkinSelection* GetSelection() override { return kind == Kind::List ? this : nullptr; }
    int GetIndex() const override { return selectedRow; }
    // Only rows made by AppendRow have a form; for other elements this is null.
    ISkinForm* GetForm() override { return rowForm.get(); }

    // --- building and layout
    void ApplyLayout()
    {
        // Tab items are placed by LayoutTabItems and rows by the list's box layout, so a rectangle
        // of their own must not be applied.
        if (!widget || !widget->parentWidget() || kind == Kind::TabItem || kind == Kind::Row)
            return;
        PlaceWidget(*widget, layout.Resolve(widget->parentWidget()->size()));
    }
    // Runs whenever the element's panel gets a size. Hosted windows fill the panel; children are
    // resolved against its new size, and their own panels then do the same.
    void LayoutChildren()
    {
        for (const QPointer<QWidget>& hosted : m_hosted)
            if (hosted && widget)
                hosted->setGeometry(widget->rect());
        if (kind == Kind::Tab) {
            LayoutTabItems();
            return;
        }
        for (SkinElement* child : children)
            child->ApplyLayout();
    }
    // Splits the strip evenly among the items that are not hidden. With 300 pixels and four items
    // each gets 75, at 0, 75, 150 and 225; hiding one makes three of 100.
    void LayoutTabItems()
    {
        if (!widget)
            return;
        std::vector<SkinElement*> shown;
        // isHidden and not isVisible, so that items count before the form is first shown.
        for (SkinElement* item : children)
            if (item->widget && !item->widget->isHidden())
                shown.push_back(item);
        // Also guards the division below.
        if (shown.empty())
            return;
        // Integer division: a strip of 100 with three items gives 33 each and leaves one pixel
        // free at the right.
        const int width = widget->width() / int(shown.size());
        for (size_t i = 0; i < shown.size(); ++i)
            shown[i]->widget->setGeometry(int(i) * width, 0, width, widget->height());
    }

    // Depth-first search in menu order, so the first item with the id wins when an id occurs
    // twice.
    SkinElement* FindCommand(int id)
    {
        for (SkinElement* item : children) {
            // A separator carries no command, not command 0.
            if (item->kind == Kind::MenuItem && item->itemId == id && item->action && !item->action->isSeparator())
                return item;
            if (item->kind == Kind::Menu)
                if (SkinElement* found = item->FindCommand(id))
                    return found;
        }
        return nullptr;
    }

    bool SetCell(int column, const std::wstring& text)
    {
        auto it = cells.find(column);
        if (it == cells.end())
            return false;
        return it->second->SetText(text) == 0;
    }
    std::wstring CellText(int column) const
    {
        auto it = cells.find(column);
        return it == cells.end() ? std::wstring() : it->second->GetText();
    }

    void AppendRow();
    void DropRow(size_t index);
    // A dropped row leaves `rows` at once, but its object must outlive any handler still running
    // inside it. Its widget goes by deleteLater, and the QPointer turning null shows that this has
    // happened, so the row may then be freed.
    void PruneDroppedRows()
    {
        // Rows whose widgets Qt has deleted by now cannot be reached again.
        std::erase_if(ownedRows, [this](const std::unique_ptr<SkinElement>& row) {
            return !row->widget && std::find(rows.begin(), rows.end(), row.get()) == rows.end();
        });
    }
    void SelectRow(SkinElement* row);
    // Gives -1 for a row already dropped, which lets late clicks and presses be ignored.
    int RowIndex(const SkinElement* row) const
    {
        auto it = std::find(rows.begin(), rows.end(), row);
        return it == rows.end() ? -1 : int(it - rows.begin());
    }

    SkinForm* form;
    Kind kind;
    std::wstring name;
    SkinElement* parent = nullptr;
    std::vector<SkinElement*> children;
    // Null for menus, menu items and row templates, and becomes null by itself when Qt deletes the
    // widget, for example under a dropped row.
    QPointer<QWidget> widget;
    // Relative to the parent widget and possibly with far-edge values, while GetRect reports form
    // coordinates.
    SkinRectImpl layout;
    int itemId = 0;

    // menus
    QMenu* menu = nullptr;
    SkinElement* parentMenu = nullptr;
    // Set for menu items, separators and submenus; owned by Qt, not by the element.
    QAction* action = nullptr;
    SkinForm* commandForm = nullptr;

    // lists and rows
    pugi::xml_node node;           // row templates
    pugi::xml_node templateNode;   // lists: the template of new rows
    // The rows the list shows, in order from the top; the position here is the row number used by
    // the calls and events.
    std::vector<SkinElement*> rows;
    // Owns every row object, including dropped ones waiting for PruneDroppedRows, so it can be
    // longer than `rows`.
    std::vector<std::unique_ptr<SkinElement>> ownedRows;
    QVBoxLayout* rowLayout = nullptr;
    // An index into `rows`, or -1 for none; DropRow moves it when rows above it go.
    int selectedRow = -1;
    // On rows: the form holding the row's elements, so that each row can use the same element
    // names.
    std::unique_ptr<SkinForm> rowForm;
    // On rows: column number to the element showing it. Columns need not be contiguous.
    std::map<int, SkinElement*> cells;
    // On buttons of a list row and on rows: the list they belong to. Being set is what turns a
    // button's click into a list event.
    SkinElement* list = nullptr;
    intptr_t rowData = 0;

private:
    // The name a screen reader gives a hosted field: the host's tip, else
    // the label element just before the host (the form's "帐号" above the
    // account field).
    QString FieldLabel() const
    {
        // `node` is set by Build for every element, so the tip is read from the host's own XML and
        // not from the window put into it.
        if (const QString tip = Attr(node, "tip"); !tip.isEmpty())
            return tip;
        if (!parent)
            return {};
        const auto self = std::find(parent->children.begin(), parent->children.end(), this);
        // The first child has nothing before it, so stepping back would leave the vector.
        if (self == parent->children.begin() || self == parent->children.end())
            return {};
        const SkinElement* before = *(self - 1);
        auto* label = before->kind == Kind::Text ? qobject_cast<QLabel*>(before->widget.data()) : nullptr;
        return label ? label->text() : QString();
    }

    SkinRectImpl m_rect;
    std::vector<QPointer<QWidget>> m_hosted;
    bool m_tracking = false;

    // Build connects the menu's triggered signal to a lambda that reads m_tracking, which is
    // private.
    friend class SkinForm;
};

// Raises the press of any element and the clicks of texts and pictures,
// which have no click of their own. A press that Qt hands on from a child to
// its parents is raised once, for the innermost element.
class PressWatch : public QObject {
public:
    explicit PressWatch(SkinForm* form) : m_form(form) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease)
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The property is missing on a dropped row and 0 on the form's root; both read as null,
        // which the press event passes on as 0.
        auto* element = reinterpret_cast<SkinElement*>(watched->property(kElementProperty).value<quintptr>());
        if (event->type() == QEvent::MouseButtonPress) {
            // Qt offers an unaccepted press to one parent after another with the same time and
            // screen point, so an equal pair is the same press seen again. The innermost widget
            // sees it first.
            const auto stamp = std::make_pair(mouse->timestamp(), mouse->globalPosition().toPoint());
            if (stamp == m_lastPress)
                return false;
            m_lastPress = stamp;
            m_pressed = element;
            m_form->Raise(SKIN_EVENT_PRESS, reinterpret_cast<intptr_t>(element));
            return false;
        }
        // Other kinds raise their clicks from Qt signals. The release must come to the element
        // that took the press and lie inside it, so dragging off a label before letting go cancels
        // the click.
        if (element && element == m_pressed && (element->kind == Kind::Text || element->kind == Kind::Picture) &&
            element->widget && element->widget->rect().contains(mouse->position().toPoint())) {
            // Cleared before raising, so one press gives at most one click.
            m_pressed = nullptr;
            m_form->Raise(SKIN_EVENT_CLICK, reinterpret_cast<intptr_t>(element));
        }
        // The filter only watches: every path returns false, so the widget still handles the event
        // itself.
        return false;
    }

private:
    SkinForm* m_form;
    SkinElement* m_pressed = nullptr;
    // Starts with a timestamp no real press has, so the first press is not taken for a repeat.
    std::pair<quint64, QPoint> m_lastPress{~quint64(0), QPoint()};
};

// Defined here and not in the class because the unique_ptr members need SkinElement and PressWatch
// to be complete types.
SkinForm::~SkinForm() = default;

ISkinElement* SkinForm::FindChild(const std::wstring& name, int)
{
    auto it = byName.find(name);
    return it == byName.end() ? nullptr : it->second;
}

void SkinForm::InstallPressWatch(QWidget* widget)
{
    if (!pressWatch)
        pressWatch = std::make_unique<PressWatch>(this);
    widget->installEventFilter(pressWatch.get());
}

// Applies the attributes shared by all widget kinds and the form root. Font, colour, tip and
// enabled state stay at the widget's defaults when the attribute is absent.
void ApplyLook(QWidget* widget, const pugi::xml_node& node)
{
    QFont font = widget->font();
    if (node.attribute("fontsize"))
        font.setPointSize(node.attribute("fontsize").as_int(9));
    if (node.attribute("bold"))
        font.setBold(node.attribute("bold").as_bool());
    widget->setFont(font);
    const QColor color = ColorAttr(node, "color");
    if (color.isValid()) {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::WindowText, color);
        palette.setColor(QPalette::ButtonText, color);
        palette.setColor(QPalette::Text, color);
        widget->setPalette(palette);
    }
    const QString tip = Attr(node, "tip");
    if (!tip.isEmpty())
        widget->setToolTip(tip);
    // Has to follow the tip, which it reads back from the widget; a button's text was set when it
    // was built.
    NameForAccessibility(widget);
    if (node.attribute("enabled"))
        widget->setEnabled(node.attribute("enabled").as_bool(true));
}

SkinElement* SkinForm::Build(const pugi::xml_node& node, SkinElement* parent, QWidget* parentWidget)
{
    Kind kind;
    const std::string tag = node.name();
    // The parent decides what these tags mean: "row" counts under a list, "item" under a tab or
    // menu, "separator" under a menu. Elsewhere they reach KindOf, which does not know them.
    if (tag == "row" && parent && parent->kind == Kind::List)
        kind = Kind::RowTemplate;
    else if (tag == "item" && parent && parent->kind == Kind::Tab)
        kind = Kind::TabItem;
    else if ((tag == "item" || tag == "separator") && parent && parent->kind == Kind::Menu)
        kind = Kind::MenuItem;
    else if (!KindOf(tag, kind))
        return nullptr;

    auto owned = std::make_unique<SkinElement>(this, kind, W(Attr(node, "name")));
    SkinElement* element = owned.get();
    elements.push_back(std::move(owned));
    element->parent = parent;
    element->node = node;
    // Registered with the parent before any child is built, so children are stored in document
    // order; tab positions, menu positions and FieldLabel depend on that order.
    if (parent)
        parent->children.push_back(element);
    else
        topLevel.push_back(element);
    // The first element with a name keeps it; later ones exist but FindChild does not return them.
    // Row templates are registered too, which is how a caller can find one for SetItemTemplate.
    if (!element->name.empty() && !byName.count(element->name))
        byName.emplace(element->name, element);
    element->layout = node.attribute("rect") ? ParseRect(Attr(node, "rect")) : SkinRectImpl();
    element->itemId = node.attribute("id").as_int();
    const QString text = Attr(node, "text");

    QWidget* widget = nullptr;
    switch (kind) {
    case Kind::Layout:
    case Kind::Host:
    case Kind::Tab: {
        auto* panel = new SkinPanel(parentWidget);
        panel->look.fill = ColorAttr(node, "bgcolor");
        panel->look.image = images->Find(Attr(node, "image"));
        // The element outlives its widget, since the form's widgets are deleted before its
        // elements, so capturing the plain pointer holds.
        panel->onResize = [element] { element->LayoutChildren(); };
        if (kind == Kind::Host)
            new HostHitWatch(panel);
        widget = panel;
        break;
    }
    case Kind::Button:
    case Kind::TabItem: {
        auto* button = new SkinButton(parentWidget);
        button->setText(text);
        button->fill = ColorAttr(node, "bgcolor");
        button->textColor = ColorAttr(node, "color");
        // The order matches SKIN_STATE_NORMAL to SKIN_STATE_DISABLED, as the position is used as
        // the state.
        const char* states[] = {"image", "hover", "pressed", "disabled"};
        for (int state = 0; state < 4; ++state)
            button->stateImages[size_t(state)] = images->Find(Attr(node, states[state]));
        button->icon = images->Find(Attr(node, "icon"));
        if (kind == Kind::TabItem) {
            button->setCheckable(true);
            // Qt applies this among buttons with the same parent, so the items of one tab exclude
            // each other and leave other tabs alone.
            button->setAutoExclusive(true);
            button->setChecked(node.attribute("checked").as_bool());
            // clicked comes from the user and not from setChecked, so Select and the initial state
            // raise nothing.
            QObject::connect(button, &QAbstractButton::clicked, button, [this, element] {
                Raise(SKIN_EVENT_TAB_CHANGED, element->itemId);
            });
        } else {
            QObject::connect(button, &QAbstractButton::clicked, button, [this, element] {
                // A button inside a list row reports as a list event.
                if (element->list) {
                    // The button may sit inside layouts within the row, so climb until the row
                    // itself is found.
                    SkinElement* row = element->parent;
                    while (row && row->kind != Kind::Row)
                        row = row->parent;
                    const int index = row ? element->list->RowIndex(row) : -1;
                    if (index < 0)
                        return;
                    // Lives on the stack and is passed by address, and buttonName points into the
                    // element, so the sink must copy what it wants to keep.
                    SkinListEvent event;
                    event.subCode = SKIN_LIST_ROW_BUTTON;
                    event.list = element->list;
                    event.row = uint16_t(index);
                    event.buttonName = element->name.c_str();
                    Raise(SKIN_EVENT_LIST, reinterpret_cast<intptr_t>(&event));
                    return;
                }
                Raise(SKIN_EVENT_CLICK, reinterpret_cast<intptr_t>(element));
            });
        }
        widget = button;
        break;
    }
    case Kind::Text:
        if (node.attribute("editable").as_bool()) {
            auto* edit = new QLineEdit(text, parentWidget);
            if (node.attribute("password").as_bool())
                edit->setEchoMode(QLineEdit::Password);
            widget = edit;
        } else {
            auto* label = new QLabel(text, parentWidget);
            const QString align = Attr(node, "align");
            label->setAlignment(Qt::AlignVCenter |
                                (align == "center" ? Qt::AlignHCenter
                                                   : align == "right" ? Qt::AlignRight : Qt::AlignLeft));
            label->setWordWrap(node.attribute("wrap").as_bool());
            widget = label;
        }
        break;
    case Kind::Picture: {
        auto* picture = new SkinPicture(parentWidget);
        if (SkinImage* image = images->Find(Attr(node, "image")))
            picture->pixmap = image->GetHBitmap(-1, 0);
        widget = picture;
        break;
    }
    case Kind::Checkbox:
    case Kind::Radio: {
        QAbstractButton* button = kind == Kind::Checkbox ? static_cast<QAbstractButton*>(new QCheckBox(text, parentWidget))
                                                         : new QRadioButton(text, parentWidget);
        // Set before the connection, and setChecked does not emit clicked in any case, so neither
        // the initial state nor SetCheck raises an event.
        button->setChecked(node.attribute("checked").as_bool());
        QObject::connect(button, &QAbstractButton::clicked, button,
                         [this, element] { Raise(SKIN_EVENT_CLICK, reinterpret_cast<intptr_t>(element)); });
        widget = button;
        break;
    }
    case Kind::Combo: {
        auto* combo = new QComboBox(parentWidget);
        combo->setEditable(node.attribute("editable").as_bool());
        // The items are read here as data. BuildChildren meets the same nodes later, but "item"
        // under a combo is no element, so Build skips them.
        for (pugi::xml_node item : node.children("item"))
            combo->addItem(Attr(item, "text"), QVariant::fromValue<qlonglong>(item.attribute("data").as_llong()));
        // Comes after the items, because adding the first item to an empty combo selects it and
        // would overwrite the text.
        if (combo->isEditable())
            combo->setEditText(text);
        // activated is emitted for a choice by the user only, so filling the combo or calling
        // SetText raises no event.
        QObject::connect(combo, &QComboBox::activated, combo,
                         [this, element] { Raise(SKIN_EVENT_COMBO_SELECT, reinterpret_cast<intptr_t>(element)); });
        widget = combo;
        break;
    }
    case Kind::List: {
        auto* area = new QScrollArea(parentWidget);
        area->setFrameShape(QFrame::NoFrame);
        area->setWidgetResizable(true);
        // Made without a parent because setWidget below hands it to the scroll area, which then
        // owns it.
        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        // The stretch stays last and takes up spare height, keeping a few rows at the top instead
        // of spreading them out.
        column->addStretch(1);
        area->setWidget(body);
        element->rowLayout = column;
        widget = area;
        break;
    }
    case Kind::RowTemplate:
        return element;   // only a description of rows to come
    case Kind::Menu: {
        // A submenu has its parent menu as Qt parent and is deleted with it. A top-level menu has
        // none, and the element's destructor deletes it.
        element->menu = new QMenu(parent && parent->kind == Kind::Menu ? parent->menu : nullptr);
        element->menu->setTitle(text);
        if (parent && parent->kind == Kind::Menu) {
            element->parentMenu = parent;
            element->action = parent->menu->addMenu(element->menu);
        } else {
            // Connected for the top-level menu alone: Qt emits triggered on the parent menus as
            // well, so a submenu's commands arrive here, and a second connection would raise them
            // twice.
            QObject::connect(element->menu, &QMenu::triggered, element->menu, [element](QAction* chosen) {
                if (element->m_tracking)
                    return;
                // Looked up when the command comes, so AttachToForm may be called at any time
                // before that.
                SkinForm* target = element->commandForm ? element->commandForm : element->form;
                target->Raise(SKIN_EVENT_MENU_COMMAND, chosen->data().toInt());
            });
        }
        BuildChildren(node, element, nullptr);
        // Menus and their items have no widget and return here; the steps after the switch all
        // need one.
        return element;
    }
    case Kind::MenuItem:
        if (tag == "separator") {
            element->action = parent->menu->addSeparator();
        } else {
            element->action = parent->menu->addAction(text);
            // The id is kept on the action because both ways of reporting a command, the triggered
            // handler and TrackPopup, get just the action.
            element->action->setData(element->itemId);
            if (SkinImage* image = images->Find(Attr(node, "image")))
                element->action->setIcon(QIcon(image->GetHBitmap(-1, 0)));
            if (node.attribute("enabled"))
                element->action->setEnabled(node.attribute("enabled").as_bool(true));
        }
        if (node.attribute("visible"))
            element->action->setVisible(node.attribute("visible").as_bool(true));
        return element;
    case Kind::Row:
        return element;
    }

    element->widget = widget;
    widget->setProperty(kElementProperty, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(element)));
    ApplyLook(widget, node);
    InstallPressWatch(widget);
    // Set only when the attribute is there: a child widget without it is shown along with its
    // parent.
    if (node.attribute("visible"))
        widget->setVisible(node.attribute("visible").as_bool(true));
    if (node.attribute("cell")) {
        // A cell of a list row: the row shows column n in this element.
        SkinElement* row = parent;
        while (row && row->kind != Kind::Row)
            row = row->parent;
        // The first element with a given column number is kept. Outside a list row the climb ends
        // at null and the attribute has no effect.
        if (row)
            row->cells.emplace(node.attribute("cell").as_int(), element);
    }
    if (kind == Kind::List) {
        // The first template is the one new rows are made from.
        for (pugi::xml_node child : node.children("row")) {
            // Templates get no widget, and their children are not built here; AppendRow builds
            // them anew for each row.
            SkinElement* rowTemplate = Build(child, element, nullptr);
            if (rowTemplate && !element->templateNode)
                element->templateNode = rowTemplate->node;
        }
    } else {
        BuildChildren(node, element, widget);
    }
    // The items had no common strip width while they were being built, so they are laid out once
    // all exist.
    if (kind == Kind::Tab)
        element->LayoutTabItems();
    // Last, after the children: placing a hidden panel lays its children out again, which corrects
    // the places they took against a parent that had no size yet.
    element->ApplyLayout();
    return element;
}

void SkinForm::BuildChildren(const pugi::xml_node& node, SkinElement* parent, QWidget* parentWidget)
{
    for (pugi::xml_node child : node.children())
        if (child.type() == pugi::node_element)
            Build(child, parent, parentWidget);
}

// Adds an empty row at the end, built from the current template; SetCellText then fills it.
// Without a template the row is a single label for column 0.
void SkinElement::AppendRow()
{
    // Freeing old rows here keeps a list that is cleared and refilled again and again from growing
    // without end.
    PruneDroppedRows();
    auto owned = std::make_unique<SkinElement>(form, Kind::Row, std::wstring());
    SkinElement* row = owned.get();
    row->list = this;
    // Has the list's form as owner, so the events of the row's elements reach that form's sink.
    row->rowForm = std::make_unique<SkinForm>(form->images, form->file, form);
    auto* panel = new SkinPanel;
    panel->selectedFill = templateNode ? ColorAttr(templateNode, "selcolor") : QColor();
    if (!panel->selectedFill.isValid())
        panel->selectedFill = QColor(0xCD, 0xE8, 0xFF);
    panel->look.fill = templateNode ? ColorAttr(templateNode, "bgcolor") : QColor();
    // Rows have a fixed height, 24 when the template gives none; their width follows the list.
    panel->setFixedHeight(templateNode ? templateNode.attribute("height").as_int(24) : 24);
    panel->onPress = [this, row] { SelectRow(row); };
    row->widget = panel;
    row->rowForm->root = form->root;
    panel->setProperty(kElementProperty, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(row)));
    // The row's panel is watched by the list's form, while the elements inside are watched by the
    // row's own form through Build.
    form->InstallPressWatch(panel);

    if (templateNode) {
        // The row's elements belong to the row's own form; their events go
        // to the list's form.
        for (pugi::xml_node child : templateNode.children()) {
            if (child.type() != pugi::node_element)
                continue;
            row->rowForm->Build(child, row, panel);
        }
        // Only buttons report as row events; a checkbox or combo in a row raises its usual event.
        // Done after building because nested elements are in this same list.
        for (auto& element : row->rowForm->elements)
            element->list = element->kind == Kind::Button ? this : nullptr;
        // Cells were registered on the row while it was being built.
    } else {
        auto* label = new QLabel(panel);
        auto owner = std::make_unique<SkinElement>(row->rowForm.get(), Kind::Text, std::wstring());
        owner->widget = label;
        // Resolves to the full row less 4 pixels at the left: in a row of 200 by 24 the label is
        // at 4 and 196 wide.
        owner->layout = SkinRectImpl(4, 0, 0, 0);
        owner->parent = row;
        row->children.push_back(owner.get());
        row->cells.emplace(0, owner.get());
        label->setProperty(kElementProperty, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(owner.get())));
        row->rowForm->elements.push_back(std::move(owner));
    }
    panel->onResize = [row] { row->LayoutChildren(); };

    // The size before push_back is the new row's index and also the stretch's position: with three
    // rows the new one goes in at 3 and the stretch moves to 4.
    rowLayout->insertWidget(int(rows.size()), panel);
    rows.push_back(row);
    ownedRows.push_back(std::move(owned));
    // The panel may have had its size before onResize was set, so the children are laid out once
    // directly.
    row->LayoutChildren();
}

void SkinElement::DropRow(size_t index)
{
    SkinElement* row = rows[index];
    rows.erase(rows.begin() + long(index));
    // Keeps the selection on the same row: with row 4 selected, dropping row 2 makes it 3.
    // Dropping the selected row leaves none, and no event is raised for either.
    if (selectedRow == int(index))
        selectedRow = -1;
    else if (selectedRow > int(index))
        --selectedRow;
    // The row may be dropped from inside one of its own buttons' clicks:
    // its widgets go later, and the row object stays until the list goes.
    if (row->widget) {
        row->widget->hide();
        rowLayout->removeWidget(row->widget);
        // Until deleteLater takes effect the panel can still get events; without the property the
        // event filter finds no element for it.
        row->widget->setProperty(kElementProperty, QVariant());
        row->widget->deleteLater();
    }
    row->list = nullptr;
    for (auto& element : row->rowForm->elements)
        element->list = nullptr;
}

// Called from the panel's press handler. Pressing the row that is already selected raises the
// event again.
void SkinElement::SelectRow(SkinElement* row)
{
    const int index = RowIndex(row);
    if (index < 0)
        return;
    for (SkinElement* each : rows)
        if (auto* panel = dynamic_cast<SkinPanel*>(each->widget.data())) {
            panel->selected = each == row;
            panel->update();
        }
    // Stored before raising, so a sink that asks GetSelection during the event gets the new row.
    selectedRow = index;
    SkinListEvent event;
    event.subCode = SKIN_LIST_SELECTION;
    event.list = this;
    event.row = uint16_t(index);
    form->Raise(SKIN_EVENT_LIST, reinterpret_cast<intptr_t>(&event));
}

// The root of an open form: a child of the host filling it, owning the form.
class SkinFormWidget : public SkinPanel {
public:
    SkinFormWidget(QWidget* host, std::unique_ptr<SkinForm> form) : SkinPanel(host), m_form(std::move(form))
    {
        // Qt does not resize a child along with its parent unless a layout does it, so the host's
        // resize events are watched to keep the form filling it.
        host->installEventFilter(&m_hostWatch);
        m_hostWatch.widget = this;
    }
    ~SkinFormWidget() override
    {
        // Widgets go before the elements they report to.
        m_form->dying = true;
        // Deleted by hand because ~QWidget would delete them only after m_form is gone, and their
        // handlers hold pointers to its elements.
        for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            delete child;
        m_form.reset();
    }
    SkinForm* form() { return m_form.get(); }

private:
    struct HostWatch : QObject {
        QWidget* widget = nullptr;
        bool eventFilter(QObject*, QEvent* event) override
        {
            // The host already has its new size when this event arrives. PlaceWidget also covers a
            // root that is not visible, whose own resize event would come late.
            if (event->type() == QEvent::Resize && widget)
                PlaceWidget(*widget, widget->parentWidget()->rect());
            return false;
        }
    } m_hostWatch;
    std::unique_ptr<SkinForm> m_form;
};

class SkinEngine : public ISkinEngine {
public:
    SkinEngine(std::shared_ptr<FormFile> file, std::shared_ptr<ImageStore> images)
        : m_file(std::move(file)), m_images(std::move(images))
    {
    }

    // May be called more than once for the same name; each call builds a separate form, owned by
    // its root widget and so by the host. The returned pointer ends with the host.
    ISkinForm* OpenForm(const std::wstring& name, QWidget* host) override
    {
        auto it = m_file->forms.find(platform::W2UTF8(name));
        if (it == m_file->forms.end() || !host)
            return nullptr;
        const pugi::xml_node node = it->second;
        auto form = std::make_unique<SkinForm>(m_images, m_file, nullptr);
        // Taken before the form moves into its root widget, which owns it from then on.
        SkinForm* raw = form.get();
        auto* root = new SkinFormWidget(host, std::move(form));
        raw->root = root;
        root->look.fill = ColorAttr(node, "bgcolor");
        root->look.image = m_images->Find(Attr(node, "image"));
        // Marks a press on bare background: it is raised with 0 in place of an element.
        root->setProperty(kElementProperty, QVariant::fromValue<quintptr>(0));
        raw->InstallPressWatch(root);
        ApplyLook(root, node);
        raw->BuildChildren(node, nullptr, root);
        // Set after the children exist, and run through PlaceWidget below while the root is still
        // hidden, so the whole form is laid out before it is first seen.
        root->onResize = [raw] {
            for (SkinElement* element : raw->topLevel)
                element->ApplyLayout();
        };
        const int width = node.attribute("width").as_int();
        const int height = node.attribute("height").as_int();
        // A host nobody has sized yet takes the form's size.
        if (width > 0 && height > 0 && !host->testAttribute(Qt::WA_Resized))
            host->resize(width, height);
        PlaceWidget(*root, host->rect());
        // A child added to a host that is already on screen stays hidden until it is shown
        // explicitly.
        root->show();
        return raw;
    }

    // The result must be cast back to exactly ISkinElement or ISkinImage, since a void pointer
    // keeps no type and the classes behind it may have several bases.
    void* FindObject(int kind, const std::wstring& name, ISkinForm* form, int) override
    {
        if (kind == SKIN_KIND_ELEMENT)
            return form ? form->FindChild(name, 0) : nullptr;
        if (kind == SKIN_KIND_BITMAP || kind == SKIN_KIND_IMAGE)
            return static_cast<ISkinImage*>(m_images->Find(name));
        return nullptr;
    }

    // Widgets pointing at the image stay valid; it is decoded again from its bytes when next
    // needed.
    int ApplyImage(ISkinImage* image) override
    {
        auto* skinImage = dynamic_cast<SkinImage*>(image);
        if (!skinImage)
            return 1;
        skinImage->Drop();
        return 0;
    }

private:
    // Forms hold these two as well, so the engine can be deleted while its forms are open.
    std::shared_ptr<FormFile> m_file;
    std::shared_ptr<ImageStore> m_images;
};

} // namespace

namespace {

// The image package compiled into the program (the one the build ships as
// skin/BlueIce.skn), for a package on disk that is refused.
std::shared_ptr<ImageStore> BuiltInImages()
{
    QFile resource(QStringLiteral(":/ovik/skin/BlueIce.skn"));
    if (!resource.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray bytes = resource.readAll();
    platform::ZipReader reader;
    if (!reader.openMemory(std::string(bytes.constData(), size_t(bytes.size()))))
        return nullptr;
    auto images = std::make_shared<ImageStore>();
    std::wstring refusal;
    // Held to the same limits as a package from disk. Its own refusal text is dropped, and the
    // caller sees null.
    return images->Open(reader, refusal) ? images : nullptr;
}

} // namespace

// Returns an engine only when both files could be used, or when the package was too large and the
// built-in one stood in. `refusal` is written in that last case and otherwise left untouched.
ISkinEngine* OpenSkinW(const std::wstring& uiFile, const std::wstring& skinFile, int, int, int,
                       std::wstring* refusal)
{
    auto file = std::make_shared<FormFile>();
    QFile input(Q(uiFile));
    if (!input.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray bytes = input.readAll();
    // load_buffer makes its own copy, so the nodes do not depend on `bytes` after this.
    if (!file->document.load_buffer(bytes.constData(), size_t(bytes.size())))
        return nullptr;
    const pugi::xml_node skin = file->document.child("skin");
    if (!skin)
        return nullptr;
    // With two forms of one name the first is kept. The nodes stay valid because the document
    // lives on the heap with FormFile and does not move.
    for (pugi::xml_node form : skin.children("form"))
        file->forms.emplace(form.attribute("name").value(), form);

    platform::ZipReader reader;
    if (!reader.open(platform::W2UTF8(skinFile)))
        return nullptr;
    auto images = std::make_shared<ImageStore>();
    std::wstring refused;
    if (!images->Open(reader, refused)) {
        // An empty message means the package could not be opened, which fails the call; a message
        // means it was too large, and that is what leads to the built-in images.
        if (refused.empty())
            return nullptr;
        images = BuiltInImages();
        if (!images)
            return nullptr;
        if (refusal)
            *refusal = skinFile + L": " + refused;
    }
    return new SkinEngine(std::move(file), std::move(images));
}
