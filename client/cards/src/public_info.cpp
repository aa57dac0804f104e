// The own-details editor and its preview; see public_info.h.
#include "cards/public_info.h"

#include "event/client_log.h"
#include "platform/log.h"

#include <QDialogButtonBox>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QRadioButton>

#include <algorithm>

namespace {

// Dialog units to pixels for a font: a quarter of its character width
// across and an eighth of its height down, never less than those of the
// 9-point font the panel was drawn for. Boxes sized in dialog units hold the
// texts they were sized for whatever font the desktop gives the panel.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font)
    {
        const QFontMetricsF metrics(font);
        // Digits are what the narrow boxes (telephone, extension) hold.
        m_x = std::max(1.5, metrics.horizontalAdvance(QStringLiteral("0123456789")) / 10.0 / 4.0);
        m_y = std::max(13.0 / 8.0, metrics.height() / 8.0);
    }
    QRect operator()(int x, int y, int w, int h) const
    {
        return QRect(qRound(x * m_x), qRound(y * m_y), qRound(w * m_x), qRound(h * m_y));
    }

private:
    double m_x = 1.5;
    double m_y = 13.0 / 8.0;
};

QLineEdit* Box(QWidget* parent, const QRect& rect)
{
    auto* box = new QLineEdit(parent);
    box->setReadOnly(true);
    box->setFrame(false);
    box->setTextMargins(0, 0, 0, 0);
    box->setGeometry(rect);
    // A text longer than its box shows its start, as the card does.
    QObject::connect(box, &QLineEdit::textChanged, box, [box] { box->setCursorPosition(0); });
    return box;
}

QLineEdit* Field(QWidget* parent, const QString& label, int y, int x = 70, int w = 150)
{
    auto* text = new QLabel(label, parent);
    text->setGeometry(12, y + 3, 58, 18);
    auto* edit = new QLineEdit(parent);
    edit->setGeometry(x, y, w, 22);
    return edit;
}

// Telephone, extension and mobile number: what the user types is held to
// digits and to a length, as a number field of the card should be. Pasted
// text is let in (OK checks it), so a number with brackets and hyphens can
// be entered and a stored one can still be edited. The limit stops typing
// and pasting past it but never cuts a text already there: a longer number
// kept from before is shown and saved whole, and only once the user has
// shortened it below the limit does the limit hold again.
class NumberField : public QObject {
public:
    NumberField(QLineEdit* edit, int limit) : QObject(edit), m_edit(edit), m_limit(limit)
    {
        edit->installEventFilter(this);
        edit->setInputMethodHints(Qt::ImhDigitsOnly);
        edit->setMaxLength(limit);
        QObject::connect(edit, &QLineEdit::textChanged, this, [this](const QString& text) { Follow(text); });
    }

    // Shows `text` whole, however long.
    void SetText(const QString& text)
    {
        m_edit->setMaxLength(std::max<int>(m_limit, text.size()));
        m_edit->setText(text);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Shortcuts (paste among them) pass.
            if (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))
                return false;
            return !IsDigitsOnly(key->text());
        }
        if (event->type() == QEvent::InputMethod)
            return !IsDigitsOnly(static_cast<QInputMethodEvent*>(event)->commitString());
        return false;
    }

private:
    static bool IsDigitsOnly(const QString& typed)
    {
        return std::all_of(typed.begin(), typed.end(),
                           [](QChar c) { return !c.isPrint() || (c >= u'0' && c <= u'9'); });
    }

    // The limit follows a longer text down as the user shortens it. Setting
    // the limit sets the text again, which moves the cursor: it is put back.
    void Follow(const QString& text)
    {
        const int allowed = std::max<int>(m_limit, text.size());
        if (m_edit->maxLength() <= allowed)
            return;
        const int cursor = m_edit->cursorPosition();
        m_edit->setMaxLength(allowed);
        m_edit->setCursorPosition(cursor);
    }

    QLineEdit* m_edit;
    int m_limit;
};

} // namespace

CChildcardDialog::CChildcardDialog(QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(false);
    const DialogUnits Du(font());
    resize(Du(0, 0, 126, 75).size());
    name = Box(this, Du(3, 2, 114, 12));
    department = Box(this, Du(3, 15, 51, 12));
    duty = Box(this, Du(67, 15, 50, 12));
    auto label = [this, &Du](const QString& text, int x, int y) {
        auto* l = new QLabel(text, this);
        l->move(Du(x, y, 0, 0).topLeft());
    };
    label(QStringLiteral("电邮:"), 1, 36);
    label(QStringLiteral("电话:"), 1, 49);
    label(QStringLiteral("ext"), 78, 49);
    label(QStringLiteral("手机:"), 1, 61);
    email = Box(this, Du(23, 35, 90, 12));
    telephone = Box(this, Du(23, 48, 53, 12));
    extension = Box(this, Du(91, 48, 31, 12));
    mobile = Box(this, Du(23, 62, 100, 12));
}

bool CChildcardDialog::Init(const std::optional<std::pair<std::wstring, std::wstring>>& accountAndDepartment)
{
    if (!accountAndDepartment) {
        // Nobody signed in: the boxes stay empty.
        OVIK_LOG_PV(ClientLog());
        return false;
    }
    email->setText(QString::fromStdWString(accountAndDepartment->first));
    department->setText(QString::fromStdWString(accountAndDepartment->second));
    return true;
}

void CChildcardDialog::paintEvent(QPaintEvent*)
{
    QPainter dc(this);
    dc.fillRect(rect(), Qt::white);
    dc.setPen(QColor(255, 0, 0));
    dc.drawRect(rect().adjusted(0, 0, -1, -1));
    // The separator under name, department and duty.
    dc.setPen(QColor(64, 64, 64));
    const QRect line = DialogUnits(font())(3, 28, 114, 1);
    dc.drawLine(line.left(), line.top(), line.right(), line.top());
}

void CChildcardDialog::keyPressEvent(QKeyEvent* event)
{
    // The panel never closes itself.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

CPublicInfo::CPublicInfo(std::optional<PublicInfoContext> context, QWidget* parent)
    : QDialog(parent), m_context(std::move(context))
{
    setWindowTitle(QStringLiteral("个人资料"));
    resize(470, 300);
    name = Field(this, QStringLiteral("姓　　名:"), 12);
    auto* sexLabel = new QLabel(QStringLiteral("性    别:"), this);
    sexLabel->setGeometry(12, 43, 58, 18);
    male = new QRadioButton(QStringLiteral("男"), this);
    male->setGeometry(70, 42, 50, 20);
    female = new QRadioButton(QStringLiteral("女"), this);
    female->setGeometry(130, 42, 50, 20);
    department = Field(this, QStringLiteral("部　　门:"), 70);
    department->setReadOnly(true);
    duty = Field(this, QStringLiteral("职　　位:"), 100);
    email = Field(this, QStringLiteral("电子邮件:"), 130);
    telephone = Field(this, QStringLiteral("电　　话:"), 160, 70, 100);
    auto* ext = new QLabel(QStringLiteral("ext"), this);
    ext->setGeometry(176, 163, 20, 18);
    extension = new QLineEdit(this);
    extension->setGeometry(198, 160, 52, 22);
    mobile = Field(this, QStringLiteral("手　　机:"), 190);
    auto* telephoneNumber = new NumberField(telephone, 13);
    auto* extensionNumber = new NumberField(extension, 8);
    auto* mobileNumber = new NumberField(mobile, 11);

    auto* previewLabel = new QLabel(QStringLiteral("我的名片预览:"), this);
    previewLabel->setGeometry(265, 12, 180, 18);
    preview = new CChildcardDialog(this);
    preview->move(265, 34);
    // The preview's size follows its font: the editor widens to hold it.
    resize(std::max(width(), preview->geometry().right() + 14), std::max(height(), preview->geometry().bottom() + 60));
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    buttons->setGeometry(width() - 210, height() - 50, 196, 32);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Every change is mirrored into the preview and marks the details changed.
    const std::pair<QLineEdit*, QLineEdit*> mirrors[] = {{name, preview->name},           {duty, preview->duty},
                                                        {email, preview->email},         {telephone, preview->telephone},
                                                        {extension, preview->extension}, {mobile, preview->mobile}};
    for (const auto& [field, mirror] : mirrors)
        connect(field, &QLineEdit::textChanged, this, [this, shown = mirror](const QString& text) {
            m_modified = true;
            shown->setText(text);
        });
    connect(department, &QLineEdit::textChanged, preview->department, &QLineEdit::setText);

    if (!m_context) {
        preview->Init(std::nullopt);
        return;
    }
    preview->Init(std::make_pair(m_context->ownUid, m_context->department));
    const OwnDetails d =
        LoadOwnDetails(m_context->cacheFile, m_context->ownUid, m_context->department, m_context->gender);
    name->setText(QString::fromStdWString(d.name));
    duty->setText(QString::fromStdWString(d.duty));
    telephoneNumber->SetText(QString::fromStdWString(d.telephone));
    extensionNumber->SetText(QString::fromStdWString(d.extension));
    mobileNumber->SetText(QString::fromStdWString(d.mobile));
    email->setText(QString::fromStdWString(d.email));
    department->setText(QString::fromStdWString(d.department));
    (d.male ? male : female)->setChecked(true);
    if (!m_context->mayEdit)
        for (QWidget* w : std::initializer_list<QWidget*>{name, email, duty, telephone, extension, mobile, male, female})
            w->setEnabled(false);
}

void CPublicInfo::accept()
{
    const OwnDetailsFault fault =
        CheckOwnDetails(email->text().toStdWString(), telephone->text().toStdWString(), mobile->text().toStdWString());
    if (fault != OwnDetailsFault::None) {
        const QString caption = QString::fromWCharArray(kOwnDetailsCaption);
        const QString text = QString::fromWCharArray(OwnDetailsFaultText(fault));
        if (showMessage)
            showMessage(caption, text);
        else
            QMessageBox::information(this, caption, text);
        (fault == OwnDetailsFault::Email ? email : fault == OwnDetailsFault::Telephone ? telephone : mobile)->setFocus();
        return;
    }
    if (m_context) {
        OwnDetails d;
        d.name = name->text().toStdWString();
        d.department = m_context->department;
        d.duty = duty->text().toStdWString();
        d.email = email->text().toStdWString();
        d.telephone = telephone->text().toStdWString();
        d.extension = extension->text().toStdWString();
        d.mobile = mobile->text().toStdWString();
        // Neither button checked leaves the stored sex as it was.
        d.male = male->isChecked() || (!female->isChecked() && m_context->gender != L"F");
        CommitOwnDetails(d, m_modified, m_context->cacheFile, m_context->ownUid, m_context->nickname, m_context->sink);
    }
    QDialog::accept();
}
