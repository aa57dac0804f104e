/*
 * Builds the modal font dialog and turns its widgets back into a character format record. The
 * constructor fills the lists from the initial record and selects the matching rows. From then on
 * a change of row, tick or colour runs ShowSample, which reads the widgets through Chosen and
 * restyles the sample label. ChooseChatFont runs the dialog and hands out the same Chosen record
 * once the user has accepted. Sizes travel as twips, 20 to a point, in each row's user data, so
 * the text shown is never parsed back.
 */
#include "conversation/chat_font_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The colours the effects offer, as 0x00BBGGRR.
struct NamedColour {
    const char* name;
    uint32_t color;
};
constexpr NamedColour kColours[] = {
    {"黑色", 0x000000},   {"褐红色", 0x000080}, {"绿色", 0x008000},   {"橄榄色", 0x008080},
    {"藏青色", 0x800000}, {"紫色", 0x800080},   {"深青色", 0x808000}, {"灰色", 0x808080},
    {"银色", 0xC0C0C0},   {"红色", 0x0000FF},   {"酸橙色", 0x00FF00}, {"黄色", 0x00FFFF},
    {"蓝色", 0xFF0000},   {"紫红色", 0xFF00FF}, {"水绿色", 0xFFFF00}, {"白色", 0xFFFFFF},
};
// Must stay ascending: the constructor puts an unlisted size in front of the first larger entry,
// so a size above the last entry would get no row at all.
constexpr int kSizes[] = {8, 9, 10, 11, 12, 14, 16};
// Styles in list order: bit 0 italic, bit 1 bold.
constexpr const char* kStyles[] = {"常规", "倾斜", "粗体", "粗偏斜体"};

// The lowest byte is red: 0x000080 gives QColor(128, 0, 0).
QColor ToQColor(uint32_t color) { return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF); }

QIcon Swatch(uint32_t color)
{
    QPixmap swatch(24, 12);
    swatch.fill(ToQColor(color));
    QPainter painter(&swatch);
    painter.setPen(Qt::black);
    // A one-pixel pen draws one pixel past a rectangle's width and height, so the 24x12 rectangle
    // shrinks to 23x11 to keep its right and bottom edges on the pixmap.
    painter.drawRect(swatch.rect().adjusted(0, 0, -1, -1));
    return QIcon(swatch);
}

// MatchFixedString alone ignores case, hence the second flag. Returns null when no row has exactly
// this text; the constructor then selects no face.
QListWidgetItem* FindExact(QListWidget& list, const QString& text)
{
    const QList<QListWidgetItem*> found = list.findItems(text, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    return found.isEmpty() ? nullptr : found.first();
}

} // namespace

CChatFontDialog::CChatFontDialog(const richedit::CharFormatRecord& initial, QWidget* parent)
    : QDialog(parent), m_charset(initial.charset)
{
    setWindowTitle(QStringLiteral("字体"));
    setObjectName(QStringLiteral("ChatFontDialog"));

    faces = new QListWidget(this);
    QStringList families;
    for (const QString& family : QFontDatabase::families()) {
        // Vertical faces (named with a leading '@') are not offered.
        if (!family.startsWith(QLatin1Char('@')))
            families << family;
    }
    const QString initialFace = QString::fromStdWString(initial.face);
    // The face the user writes with stays choosable even where this machine
    // has no such font: the peer may have it.
    if (!initialFace.isEmpty() && !families.contains(initialFace))
        families << initialFace;
    // Sorted after the user's own face is added, so that face lands in its alphabetical place. The
    // contains test above respects case, as FindExact does: a face differing from an installed one
    // only in case gets, and selects, a row of its own.
    families.sort(Qt::CaseInsensitive);
    faces->addItems(families);
    if (QListWidgetItem* item = FindExact(*faces, initialFace))
        faces->setCurrentItem(item);

    styles = new QListWidget(this);
    for (const char* style : kStyles)
        styles->addItem(QString::fromUtf8(style));
    // The row number is the style's bits, so kStyles must keep its order: bold and italic together
    // give 1 | 2 = 3, the last row.
    styles->setCurrentRow((initial.italic ? 1 : 0) | (initial.bold ? 2 : 0));

    sizes = new QListWidget(this);
    // A height of zero or less counts as 9 points (180 twips) before the limits apply.
    const int initialTwips =
        std::clamp(initial.heightTwips > 0 ? initial.heightTwips : 9 * 20, kMinPoints * 20, kMaxPoints * 20);
    bool listed = false;
    for (int points : kSizes) {
        // With 210 twips, the rows for 8, 9 and 10 points are added first; then 210 < 220 puts a
        // "10.5" row in front of 11. For a listed size such as 240, the equality below sets the
        // flag at 12 points, so 14 adds no second row.
        if (!listed && initialTwips < points * 20) {
            // A size between the listed ones (10.5 points, 13 points) keeps
            // its own row.
            auto* between = new QListWidgetItem(QString::number(initialTwips / 20.0), sizes);
            between->setData(Qt::UserRole, initialTwips);
            listed = true;
        }
        auto* item = new QListWidgetItem(QString::number(points), sizes);
        item->setData(Qt::UserRole, points * 20);
        listed = listed || initialTwips == points * 20;
    }
    for (int row = 0; row < sizes->count(); ++row) {
        if (sizes->item(row)->data(Qt::UserRole).toInt() == initialTwips)
            sizes->setCurrentRow(row);
    }

    strikeout = new QCheckBox(QStringLiteral("删除线(&K)"), this);
    strikeout->setChecked(initial.strikeout);
    underline = new QCheckBox(QStringLiteral("下划线(&U)"), this);
    underline->setChecked(initial.underline);
    colours = new QComboBox(this);
    for (const NamedColour& colour : kColours)
        colours->addItem(Swatch(colour.color), QString::fromUtf8(colour.name), colour.color);
    int colourRow = colours->findData(initial.color);
    if (colourRow < 0) {
        // A colour outside the list stays what it is until another is chosen.
        colours->addItem(Swatch(initial.color), QStringLiteral("自定义"), initial.color);
        colourRow = colours->count() - 1;
    }
    colours->setCurrentIndex(colourRow);

    sample = new QLabel(QStringLiteral("AaBbYyZz"), this);
    sample->setAlignment(Qt::AlignCenter);
    sample->setMinimumSize(160, 48);

    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* grid = new QGridLayout;
    // The buddy receives the focus when the label's & shortcut is pressed, since the lists and the
    // combo box have no caption of their own.
    const auto labelFor = [this](const QString& text, QWidget* buddy) {
        auto* label = new QLabel(text, this);
        label->setBuddy(buddy);
        return label;
    };
    grid->addWidget(labelFor(QStringLiteral("字体(&F):"), faces), 0, 0);
    grid->addWidget(labelFor(QStringLiteral("字形(&Y):"), styles), 0, 1);
    grid->addWidget(labelFor(QStringLiteral("大小(&S):"), sizes), 0, 2);
    grid->addWidget(faces, 1, 0);
    grid->addWidget(styles, 1, 1);
    grid->addWidget(sizes, 1, 2);
    grid->setColumnStretch(0, 3);
    grid->setColumnStretch(1, 2);
    grid->setColumnStretch(2, 1);

    auto* effects = new QGroupBox(QStringLiteral("效果"), this);
    auto* effectsLayout = new QVBoxLayout(effects);
    effectsLayout->addWidget(strikeout);
    effectsLayout->addWidget(underline);
    effectsLayout->addWidget(labelFor(QStringLiteral("颜色(&C):"), colours));
    effectsLayout->addWidget(colours);
    auto* sampleBox = new QGroupBox(QStringLiteral("示例"), this);
    auto* sampleLayout = new QVBoxLayout(sampleBox);
    sampleLayout->addWidget(sample);
    grid->addWidget(effects, 2, 0);
    grid->addWidget(sampleBox, 2, 1, 1, 2);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons);

    // Connected only after the initial selections: a signal during the setup would run ShowSample,
    // and through it Chosen, while some widgets do not exist yet. The one call below then draws
    // the first sample.
    connect(faces, &QListWidget::currentRowChanged, this, &CChatFontDialog::ShowSample);
    connect(styles, &QListWidget::currentRowChanged, this, &CChatFontDialog::ShowSample);
    connect(sizes, &QListWidget::currentRowChanged, this, &CChatFontDialog::ShowSample);
    connect(strikeout, &QCheckBox::toggled, this, &CChatFontDialog::ShowSample);
    connect(underline, &QCheckBox::toggled, this, &CChatFontDialog::ShowSample);
    connect(colours, &QComboBox::currentIndexChanged, this, &CChatFontDialog::ShowSample);
    ShowSample();
    faces->setFocus();
}

// Serves both the sample and the final result, so the two cannot differ. The dialog has no control
// for the charset, which passes through from the initial record. Without a current size row the
// height is 0, which ShowSample takes as "leave the size alone".
richedit::CharFormatRecord CChatFontDialog::Chosen() const
{
    richedit::CharFormatRecord chosen;
    if (const QListWidgetItem* face = faces->currentItem())
        chosen.face = face->text().toStdWString();
    chosen.charset = m_charset;
    // Without a selection the row is -1, whose bits are all set and would read as bold italic; 0
    // makes it the regular style.
    const int style = std::max(styles->currentRow(), 0);
    chosen.italic = style & 1;
    chosen.bold = style & 2;
    const QListWidgetItem* size = sizes->currentItem();
    chosen.heightTwips = size ? size->data(Qt::UserRole).toInt() : 0;
    chosen.underline = underline->isChecked();
    chosen.strikeout = strikeout->isChecked();
    chosen.color = colours->currentData().toUInt();
    return chosen;
}

// Starts from the label's present font, so an empty face or a zero height keeps what the sample
// showed before. Dividing by 20.0 keeps half points: 210 twips become 10.5.
void CChatFontDialog::ShowSample()
{
    const richedit::CharFormatRecord chosen = Chosen();
    QFont font = sample->font();
    if (!chosen.face.empty())
        font.setFamilies({QString::fromStdWString(chosen.face)});
    if (chosen.heightTwips > 0)
        font.setPointSizeF(chosen.heightTwips / 20.0);
    font.setBold(chosen.bold);
    font.setItalic(chosen.italic);
    font.setUnderline(chosen.underline);
    font.setStrikeOut(chosen.strikeout);
    sample->setFont(font);
    QPalette palette = sample->palette();
    // QLabel paints its text in the WindowText role.
    palette.setColor(QPalette::WindowText, ToQColor(chosen.color));
    sample->setPalette(palette);
}

// Blocks in the dialog's own event loop until it closes. Cancelling or closing it gives nullopt,
// which callers must tell apart from a record equal to the initial one.
std::optional<richedit::CharFormatRecord> ChooseChatFont(QWidget* parent, const richedit::CharFormatRecord& initial)
{
    CChatFontDialog dialog(initial, parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.Chosen();
}
