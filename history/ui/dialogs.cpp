#include "dialogs.h"

#include "ledra_app.h"
#include "skin/skin_engine.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <string>

namespace {

QComboBox* MakeCombo(QWidget* parent, const char* name, std::initializer_list<const wchar_t*> items)
{
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QString::fromLatin1(name));
    for (const wchar_t* item : items)
        combo->addItem(QString::fromWCharArray(item));
    return combo;
}

// Places each widget in the form's host of its own name; false (and the
// form hidden) when the skin has no such form or misses a place.
bool PlaceInForm(ISkinEngine* skin, const wchar_t* formName, QWidget* dialog, const QList<QWidget*>& widgets)
{
    ISkinForm* form = skin ? skin->OpenForm(formName, dialog) : nullptr;
    if (!form)
        return false;
    std::vector<ISkinElement*> hosts;
    for (QWidget* widget : widgets) {
        hosts.push_back(form->FindChild(widget->objectName().toStdWString()));
        if (!hosts.back()) {
            form->GetWidget()->hide();
            return false;
        }
    }
    for (size_t i = 0; i < hosts.size(); ++i)
        hosts[i]->Attach(widgets[static_cast<qsizetype>(i)]);
    return true;
}

// Selects the item whose text is `kept`; an unknown or empty text selects
// the first item.
void SelectKept(QComboBox* combo, const std::wstring& kept)
{
    combo->setCurrentIndex(std::max(0, combo->findText(QString::fromStdWString(kept), Qt::MatchExactly)));
}

} // namespace

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

// Windows builds the search dialog with the DuiLib kit from the skin file
// "search.xml" in the folder "skin\history_skin\" of the archive "skin1.zip".
// The kit is Windows-only: here the dialog is Qt widgets set in the places of
// the program's own skin form "LedraQuery", or laid out by Qt without it.
CQueryDlg::CQueryDlg(QWidget* parent, std::function<void(const SearchChoice&)> onFind, ISkinEngine* skin)
    : QDialog(parent, Qt::Tool), m_onFind(std::move(onFind))
{
    setObjectName(QStringLiteral("UIQueryFrame"));
    setWindowTitle(QStringLiteral("查找"));
    m_kind = MakeCombo(this, "target_type", {kSearchKinds[0], kSearchKinds[1], kSearchKinds[2], kSearchKinds[3]});
    m_range = MakeCombo(this, "date_type", {kSearchRanges[0], kSearchRanges[1], kSearchRanges[2], kSearchRanges[3]});
    m_textType = MakeCombo(this, "text_type", {L"消息内容"});
    m_keyword = new QLineEdit(this);
    m_keyword->setObjectName(QStringLiteral("q_text"));
    // A UTF-16 unit is at most one character, so the box never holds more
    // than a search takes.
    m_keyword->setMaxLength(static_cast<int>(kMaxHistoryKeyword));
    auto* find = MakeButton(this, "find", QStringLiteral("查找"));
    auto* cancel = MakeButton(this, "cancel", QStringLiteral("取消"));
    m_skinned = PlaceInForm(skin, L"LedraQuery", this, {m_kind, m_range, m_textType, m_keyword, find, cancel});
    if (!m_skinned) {
        auto* form = new QFormLayout;
        form->addRow(m_kind, m_range);
        form->addRow(m_textType, m_keyword);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        buttons->addWidget(find);
        buttons->addWidget(cancel);
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(form);
        layout->addLayout(buttons);
    }
    resize(300, 150);
    connect(find, &QPushButton::clicked, this, [this] { Find(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

SearchChoice CQueryDlg::Choice() const
{
    return {m_kind->currentText().toStdWString(), m_range->currentText().toStdWString(),
            m_keyword->text().toStdWString()};
}

void CQueryDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!m_keyword->text().isEmpty()) {
        m_keyword->setFocus();
        m_keyword->end(false);
    }
}

void CQueryDlg::Find()
{
    const SearchChoice choice = Choice();
    m_keptKeyword = choice.keyword;
    if (const wchar_t* refusal = KeywordRefusal(choice.keyword)) {
        ledra::Tell(this, QString::fromWCharArray(kErrorCaption), QString::fromWCharArray(refusal));
        return;
    }
    m_keptKind = choice.kind;
    m_keptRange = choice.range;
    m_keptTextType = m_textType->currentText().toStdWString();
    accept();
    if (m_onFind)
        m_onFind(choice);
}

void CQueryDlg::done(int result)
{
    SelectKept(m_kind, m_keptKind);
    SelectKept(m_range, m_keptRange);
    SelectKept(m_textType, m_keptTextType);
    m_keyword->setText(QString::fromStdWString(m_keptKeyword));
    QDialog::done(result);
}

// Windows builds the delete dialog from the skin file "del_dlg.xml" beside
// "search.xml"; here it is Qt widgets in the skin form "LedraDel", or laid out
// by Qt without it.
DelDlg::DelDlg(QWidget* parent, std::function<void(const DeleteChoice&)> onDelete, ISkinEngine* skin)
    : QDialog(parent, Qt::Tool), m_onDelete(std::move(onDelete))
{
    setObjectName(QStringLiteral("UIDelFrame"));
    setWindowTitle(QStringLiteral("删除"));
    m_kind = MakeCombo(this, "del_type", {kDeleteKinds[0], kDeleteKinds[1], kDeleteKinds[2], kDeleteKinds[3]});
    m_age = MakeCombo(this, "date_type",
                      {kDeleteAges[0], kDeleteAges[1], kDeleteAges[2], kDeleteAges[3], kDeleteAges[4], kDeleteAges[5]});
    auto* del = MakeButton(this, "delete", QStringLiteral("删除"));
    auto* cancel = MakeButton(this, "cancel", QStringLiteral("取消"));
    m_skinned = PlaceInForm(skin, L"LedraDel", this, {m_kind, m_age, del, cancel});
    if (!m_skinned) {
        auto* row = new QHBoxLayout;
        row->addWidget(m_kind);
        row->addWidget(m_age);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        buttons->addWidget(del);
        buttons->addWidget(cancel);
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(row);
        layout->addLayout(buttons);
    }
    resize(260, 140);
    connect(del, &QPushButton::clicked, this, [this] { Delete(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

DeleteChoice DelDlg::Choice() const
{
    return {m_kind->currentText().toStdWString(), m_age->currentText().toStdWString()};
}

void DelDlg::SetChoice(int kind, int age)
{
    m_kind->setCurrentIndex(kind);
    m_age->setCurrentIndex(age);
}

void DelDlg::Delete()
{
    const DeleteChoice choice = Choice();
    m_kept = choice;
    accept();
    if (m_onDelete)
        m_onDelete(choice);
}

void DelDlg::done(int result)
{
    SelectKept(m_kind, m_kept.kind);
    SelectKept(m_age, m_kept.age);
    QDialog::done(result);
}
