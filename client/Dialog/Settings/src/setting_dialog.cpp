/*
 * Drives the modeless settings window, with page captions listed on the left, one page shown on
 * the right and OK, Cancel and Apply below. CreateModeless fills a map from page number to
 * caption, and a selected row leads through that map to ShowSelectedPage, which builds the page on
 * first use from the factory table. m_pages owns the pages, while m_created keeps raw pointers in
 * order of creation; the buttons walk m_created, so a page not yet opened takes no part in saving
 * or cancelling. OK and Cancel close the window at once but queue Destroy, which lets the running
 * event handler finish first.
 */
#include "settings/setting_dialog.h"
#include "controls/window_placer.h"

#include "controls/member_lists.h"
#include "utility/user_set.h"
#include "utility/imset.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Entry i pairs with entry i of kKinds, and BuildSettingsPageMap also picks entries by position,
// so the order of both arrays must change together. The captions double as lookup keys.
constexpr const wchar_t* kCaptions[] = {L"个人信息", L"常规", L"热键",     L"登录",    L"消息",
                                        L"声音",     L"邮件", L"文件管理", L"连接设置"};
constexpr SettingsPageKind kKinds[] = {SettingsPageKind::Personal, SettingsPageKind::General,
                                       SettingsPageKind::HotKey,   SettingsPageKind::Login,
                                       SettingsPageKind::Message,  SettingsPageKind::Sound,
                                       SettingsPageKind::Mail,     SettingsPageKind::Folders,
                                       SettingsPageKind::Connection};

// Dialog units of the dialog font in pixels.
constexpr double kDluX = 1.5;
constexpr double kDluY = 1.5;
QRect Dlu(int x, int y, int w, int h)
{
    return QRect(int(x * kDluX), int(y * kDluY), int(w * kDluX), int(h * kDluY));
}

// A page whose own implementation is not part of this program yet: it shows
// its caption and stores nothing.
class StandInPage : public QWidget, public CSettingImpl {
public:
    StandInPage(const SettingsSession& session, const QString& caption, QWidget* parent)
        : QWidget(parent), m_session(session)
    {
        auto* layout = new QVBoxLayout(this);
        auto* frame = new QGroupBox(caption, this);
        layout->addWidget(frame);
        setEnabled(caption == QStringLiteral("连接设置") || session.SignedIn());
    }
    int Save() override { return m_session.SignedIn() ? 0 : 1; }
    QWidget* PageWidget() override { return this; }

protected:
    void keyPressEvent(QKeyEvent* event) override { event->accept(); }

private:
    SettingsSession m_session;
};

} // namespace

void SettingsSession::SaveUserSet() const
{
    if (!userSet)
        return;
    if (saveUserSet)
        saveUserSet();
    else
        userSet->Save();
}

// Closing a child widget merely hides it; the page object stays alive until m_pages lets go of it.
int CSettingImpl::Cancel()
{
    if (QWidget* page = PageWidget())
        page->close();
    return 0;
}

// Climbs from the page through its parents to the first settings shell, so callers need no pointer
// to it. With no shell above, or a null page, nothing happens.
void EnableSettingsApply(QWidget* page)
{
    for (QWidget* w = page; w; w = w->parentWidget())
        if (auto* shell = dynamic_cast<CCSettingDialogDlg*>(w)) {
            shell->EnableApply(true);
            return;
        }
}

void SetSettingsShellBusy(QWidget* page, bool busy)
{
    for (QWidget* w = page; w; w = w->parentWidget())
        if (auto* shell = dynamic_cast<CCSettingDialogDlg*>(w)) {
            shell->SetBusy(busy);
            return;
        }
}

// Works out to 384 by 351 pixels at (120, 15), right of the page list, which ends at x 108, and
// above the buttons, which start at y 379.
QRect SettingsPageRect() { return Dlu(80, 10, 256, 234); }

// Numbers run from 1 without gaps, because the shell takes a page's number as its list row plus
// one. With mail enabled the mail page is 7 and the connection page 9; without it the connection
// page is 8.
std::map<int, std::wstring> BuildSettingsPageMap(bool enableSendmail)
{
    std::map<int, std::wstring> pages;
    int number = 1;
    for (int i = 0; i < 6; ++i)
        pages[number++] = kCaptions[i];
    if (enableSendmail)
        pages[number++] = kCaptions[6];
    pages[number++] = kCaptions[7];
    pages[number++] = kCaptions[8];
    return pages;
}

SettingsPageKind SettingsPageKindOf(const std::wstring& caption)
{
    for (size_t i = 0; i < std::size(kCaptions); ++i)
        if (caption == kCaptions[i])
            return kKinds[i];
    return SettingsPageKind::Personal;
}

int DefaultSettingsPage(const std::map<int, std::wstring>& pages, const std::wstring& imHost,
                        const std::wstring& fileHost)
{
    // With both hosts known the first page opens. If either is missing, the highest number does,
    // which in the map built above is the connection page.
    if (!imHost.empty() && !fileHost.empty())
        return 1;
    return pages.empty() ? 1 : pages.rbegin()->first;
}

CCSettingDialogDlg::CCSettingDialogDlg(SettingsSession session, SettingsPageTable pages, QWidget* parent)
    : QDialog(parent), m_session(std::move(session)), m_factories(std::move(pages))
{
    setWindowTitle(QStringLiteral("系统设置"));
    if (!m_session.windowIcon.isNull())
        setWindowIcon(m_session.windowIcon);
    setFixedSize(Dlu(0, 0, 345, 273).size());
    m_list = new CListboxSetting(this);
    m_list->setGeometry(Dlu(10, 10, 62, 236));
    auto* ok = m_ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setGeometry(Dlu(154, 253, 50, 14));
    ok->setDefault(true);
    auto* cancel = m_cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setGeometry(Dlu(213, 253, 50, 14));
    m_apply = new QPushButton(QStringLiteral("应用"), this);
    m_apply->setGeometry(Dlu(272, 253, 50, 14));
    // QDialog makes its buttons auto-default, and a focused one would then take the default role
    // from OK.
    m_apply->setAutoDefault(false);
    cancel->setAutoDefault(false);
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    connect(m_apply, &QPushButton::clicked, this, [this] { OnApply(); });
    // m_built holds back row changes that arrive before CreateModeless has filled the page map.
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int) {
        if (m_built)
            ShowSelectedPage();
    });
}

CCSettingDialogDlg::~CCSettingDialogDlg()
{
    // Pages are children: deleted here before the widgets they sit on.
    m_created.clear();
    // Deleting a page also takes it out of the dialog's child list, so QObject's destructor does
    // not delete it again.
    m_pages.clear();
}

void CCSettingDialogDlg::CreateModeless()
{
    m_pageMap = BuildSettingsPageMap(m_session.userSet && m_session.userSet->enable_sendmail);
    m_list->clear();
    for (const auto& [number, caption] : m_pageMap)
        m_list->addItem(QString::fromStdWString(caption));
    m_built = true;
    SelectDefaultPage();
    // Comes after the first page is built, so the window opens with Apply off even if building it
    // reported a change.
    EnableApply(false);
    if (!isVisible())
        windowplace::PlaceOver(*this, parentWidget());
    show();
    raise();
    activateWindow();
}

void CCSettingDialogDlg::SelectDefaultPage()
{
    std::wstring imHost, fileHost;
    if (m_session.imSet) {
        imHost = m_session.imSet->imserver;
        fileHost = m_session.imSet->ftserver_host;
    }
    const int number = DefaultSettingsPage(m_pageMap, imHost, fileHost);
    // The list's signal is silenced because setCurrentRow reports nothing when the row stays the
    // same; the direct call below covers both cases once.
    QSignalBlocker block(m_list);
    m_list->setCurrentRow(number - 1);
    ShowSelectedPage();
}

void CCSettingDialogDlg::SelectMessagePage()
{
    for (const auto& [number, caption] : m_pageMap)
        if (caption == L"消息") {
            QSignalBlocker block(m_list);
            m_list->setCurrentRow(number - 1);
        }
    ShowSelectedPage();
}

int CCSettingDialogDlg::CurrentPage() const { return m_list->currentRow() + 1; }

CSettingImpl* CCSettingDialogDlg::Page(SettingsPageKind kind) const
{
    auto it = m_pages.find(kind);
    return it == m_pages.end() ? nullptr : it->second.get();
}

void CCSettingDialogDlg::ShowSelectedPage()
{
    const int number = m_list->currentRow() + 1;
    for (CSettingImpl* page : m_created)
        if (QWidget* w = page->PageWidget())
            w->hide();
    auto caption = m_pageMap.find(number);
    if (caption == m_pageMap.end())
        return;
    const SettingsPageKind kind = SettingsPageKindOf(caption->second);
    // Operator [] adds an empty entry at once, which is why a failed build has to erase it again;
    // the next selection then tries anew.
    auto& slot = m_pages[kind];
    if (!slot) {
        std::unique_ptr<CSettingImpl> page;
        auto factory = m_factories.find(kind);
        if (factory != m_factories.end() && factory->second)
            page = factory->second(m_session, this);
        else
            page = std::make_unique<StandInPage>(m_session, QString::fromStdWString(caption->second), this);
        if (!page || !page->PageWidget()) {
            m_pages.erase(kind);
            return;
        }
        page->PageWidget()->setParent(this);
        page->PageWidget()->setGeometry(SettingsPageRect());
        slot = std::move(page);
        m_created.push_back(slot.get());
    }
    slot->PageWidget()->show();
}

void CCSettingDialogDlg::EnableApply(bool enable)
{
    if (m_busy)
        m_applyBeforeBusy = enable;   // shown once the busy time ends
    else
        m_apply->setEnabled(enable);
}
bool CCSettingDialogDlg::ApplyEnabled() const { return m_busy ? m_applyBeforeBusy : m_apply->isEnabled(); }

void CCSettingDialogDlg::SetBusy(bool busy)
{
    // A repeated SetBusy(true) would otherwise read the already greyed Apply button and lose the
    // remembered state.
    if (busy == m_busy)
        return;
    m_busy = busy;
    if (busy)
        m_applyBeforeBusy = m_apply->isEnabled();
    m_ok->setEnabled(!busy);
    m_cancel->setEnabled(!busy);
    m_apply->setEnabled(busy ? false : m_applyBeforeBusy);
}

void CCSettingDialogDlg::OnOK()
{
    if (m_ended || m_busy)
        return;
    // Stops at the first page whose Apply is not 0 and leaves the window open; pages before it
    // have already been applied by then.
    for (CSettingImpl* page : m_created)
        if (page->Apply() != 0)
            return;
    m_session.SaveUserSet();
    // Set before done, so a further OK or Cancel does nothing; SettingsDialogCreater::Destroy
    // reads it too.
    m_ended = true;
    QDialog::done(QDialog::Accepted);
    QTimer::singleShot(0, this, [this] { Destroy(); });
}

void CCSettingDialogDlg::OnApply()
{
    if (m_busy)
        return;
    for (CSettingImpl* page : m_created)
        page->Save();
    m_session.SaveUserSet();
    // If a Save made the shell busy, as a folder move does, this only sets the remembered state,
    // and Apply comes back greyed when the busy time ends.
    EnableApply(false);
}

void CCSettingDialogDlg::OnCancel()
{
    if (m_ended || m_busy)
        return;
    for (CSettingImpl* page : m_created)
        page->Cancel();
    m_ended = true;
    QDialog::done(QDialog::Rejected);
    QTimer::singleShot(0, this, [this] { Destroy(); });
}

// QDialog sends Esc and the window's close button here. While busy OnCancel returns early, and the
// window stays open.
void CCSettingDialogDlg::reject() { OnCancel(); }
void CCSettingDialogDlg::accept() { OnOK(); }

void CCSettingDialogDlg::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool escape = event->key() == Qt::Key_Escape;
    QWidget* focus = focusWidget();
    bool inPage = false;
    for (CSettingImpl* page : m_created)
        if (focus && page->PageWidget() && page->PageWidget()->isAncestorOf(focus))
            inPage = true;
    // Enter and Esc inside a page stay there.
    if (inPage && (enter || escape)) {
        event->accept();
        return;
    }
    // Enter on a focused button is that button's command (Cancel cancels,
    // Apply applies); anywhere else in the dialog, the page list included,
    // it is OK.
    if (enter) {
        event->accept();
        if (auto* button = qobject_cast<QPushButton*>(focus); button && button->window() == this) {
            if (button->isEnabled())
                button->click();
        } else {
            OnOK();
        }
        return;
    }
    QDialog::keyPressEvent(event);
}

void CCSettingDialogDlg::Destroy()
{
    static constexpr SettingsPageKind order[] = {
        SettingsPageKind::Personal, SettingsPageKind::General, SettingsPageKind::HotKey,
        SettingsPageKind::Login,    SettingsPageKind::Message, SettingsPageKind::Folders,
        SettingsPageKind::Mail,     SettingsPageKind::Sound,   SettingsPageKind::Connection};
    m_created.clear();
    for (SettingsPageKind kind : order)
        m_pages.erase(kind);
    m_pages.clear();
    // Has to come last, since it leads to the deletion of this dialog.
    ItemDestroyed();
}

CCSettingDialogDlg* SettingsDialogCreater::Create(SettingsSession session, SettingsPageTable pages)
{
    return new CCSettingDialogDlg(std::move(session), std::move(pages));
}

bool SettingsDialogCreater::Open(CCSettingDialogDlg* dialog)
{
    dialog->CreateModeless();
    return true;
}

void SettingsDialogCreater::Destroy(CCSettingDialogDlg* dialog)
{
    // The manager is told from the dialog's own queued destroy step, so the
    // object goes once control has left it.
    if (dialog->Ended())
        dialog->deleteLater();
    else
        delete dialog;
}

CCSettingDialogDlg* OpenSettingsDialog(CSettingDialogManager& manager, const SettingsSession& session,
                                       const SettingsPageTable& pages)
{
    CCSettingDialogDlg* dialog = manager.GetItem(session, pages);
    if (!dialog)
        return nullptr;
    // Raising alone does not restore a minimized window.
    if (dialog->isMinimized())
        dialog->showNormal();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}
