// The skin front end of the file-transfer pane.
#include "chatfile/chat_file_ui.h"

#include "platform/text.h"

#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>

using namespace chatfile;

// The desktop theme's icon for the file's type, found by the name alone (the
// file need not exist), drawn on white in a square of `side`. Theme icons
// scale to any size, so no type needs the stretch and mask of shell icons.
QPixmap FileTypePicture(const std::wstring& name, int side)
{
    QMimeDatabase mimes;
    QMimeType type = mimes.mimeTypeForFile(QString::fromStdWString(name), QMimeDatabase::MatchExtension);
    // Falls back to the icon of the general type when the theme lacks the specific one. With
    // neither, the empty picture makes AddRow leave the row's icon alone.
    QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    if (icon.isNull())
        return {};
    QPixmap picture(side, side);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    icon.paint(&painter, QRect(0, 0, side, side));
    return picture;
}

CChatFileUI::CChatFileUI(CChatFileNotify* owner) : CSkinFrontEndT(L"DUIChatFile"), m_owner(owner) {}

int CChatFileUI::InitView()
{
    ISkinElement* list = Element(L"LisSendFile");
    ISkinElement* rowTemplate = Element(L"UifChatItem");
    // A form without the list or its row template could show no file offer
    // for the user to answer: the pane is not made rather than made blind.
    if (!list || !rowTemplate)
        return 0;
    list->SetItemTemplate(rowTemplate);
    return 1;
}

// A form without the named element is accepted quietly, so a skin may leave out parts of the bar.
void CChatFileUI::Show(const wchar_t* name, bool visible)
{
    if (ISkinElement* element = Element(name))
        element->SetVisible(visible);
}

// Gives null at whichever step is missing: list, row, row form or child. Callers can therefore
// pass FindRow's -1 straight in and need only test the result.
ISkinElement* CChatFileUI::RowElement(int index, const std::wstring& name)
{
    ISkinElement* list = Element(L"LisSendFile");
    if (!list || index < 0)
        return nullptr;
    ISkinElement* row = list->GetItem(index);
    ISkinForm* form = row ? row->GetForm() : nullptr;
    return form ? form->FindChild(name) : nullptr;
}

void CChatFileUI::ShowInRow(int index, const wchar_t* name, bool visible)
{
    if (ISkinElement* element = RowElement(index, name))
        element->SetVisible(visible);
}

// Returns the first row whose item data equals the id, or -1. If two rows carry the same id, only
// the upper one is reached.
int16_t CChatFileUI::FindRow(int32_t id)
{
    ISkinElement* list = Element(L"LisSendFile");
    if (!list)
        return -1;
    for (int i = 0; i < list->GetCount(); ++i)
        if (static_cast<int32_t>(list->GetItemData(i)) == id)
            return static_cast<int16_t>(i);
    return -1;
}

int CChatFileUI::AddRow(const std::wstring& name, int32_t id)
{
    ISkinElement* list = Element(L"LisSendFile");
    if (!list)
        return -1;
    int index = list->GetCount();
    // Setting text at the index one past the last row adds the row. This has to come first,
    // because the item data and the row's elements need an existing row.
    if (!list->SetItemText(index, RowDisplayName(name), true))
        return -1;
    // The id stored here is the row's only link to its transfer: FindRow searches for it and
    // OnEvent reads it back when a button is pressed.
    list->SetItemData(index, id);
    // The row shows the whole file name; its element clips what the pane
    // has no room for.
    if (ISkinElement* film = RowElement(index, L"StaChatFilm"))
        film->SetText(BaseName(name));
    if (ISkinElement* icon = RowElement(index, L"StaChatIcon")) {
        QPixmap picture = FileTypePicture(BaseName(name));
        if (!picture.isNull()) {
            icon->SetBitmap(picture);
            icon->Refresh();
        }
    }
    return index;
}

void CChatFileUI::AddSendItem(const std::string& path, int32_t id)
{
    // The two direction flags are kept until the list is emptied. Once both are set, the shared
    // UIFChatFileAll area is hidden, since its buttons act on all rows at once.
    m_hasOutgoing = true;
    if (m_hasIncoming)
        Show(L"UIFChatFileAll", false);
    // The first row decides which buttons the bar shows. Later rows leave it as it is until the
    // list is empty again.
    if (!m_barArranged) {
        m_barArranged = true;
        for (const wchar_t* name : {L"BtnChataCcept", L"BtnChatReject", L"BtnChatSaveAs"})
            Show(name, false);
        Show(L"UifSendFile", true);
        Show(L"BtnChatNone", true);
    }
    std::wstring wide = platform::UTF82W(path);
    int index = AddRow(wide, id);
    if (index < 0)
        return;
    int64_t size = QueryFileSize(path);
    if (ISkinElement* e = RowElement(index, L"StaChatAccept"))
        e->SetText(L"发送文件");
    // QueryFileSize reports trouble with negative values, which must not be shown as a size; the
    // field stays blank then.
    if (ISkinElement* e = RowElement(index, L"StaChatPlan"))
        e->SetText(size >= 0 ? platform::UTF82W(SizeText(size)) : std::wstring());
    ShowInRow(index, L"StaChatSpeed", false);
    ShowInRow(index, L"StaChatPlan", true);
    for (const wchar_t* name : {L"BtnChataCceptHot", L"BtnChatSaveAsHot", L"BtnChatRejectHot"})
        ShowInRow(index, name, false);
    ShowInRow(index, L"BtnChatNoneHot", true);
    // Must follow AddRow, because the bar is looked up through the id stored there.
    SetItemProgress(0, id);
    // The list needs no null test here: AddRow returns -1 without one.
    Element(L"LisSendFile")->RefreshList();
}

void CChatFileUI::AddReceiveItem(const std::wstring& name, const std::string& sizeText, int32_t id, bool resume)
{
    m_hasIncoming = true;
    if (m_hasOutgoing)
        Show(L"UIFChatFileAll", false);
    // Shares m_barArranged with AddSendItem, so whichever direction comes first sets up the bar.
    if (!m_barArranged) {
        m_barArranged = true;
        for (const wchar_t* button : {L"BtnChataCcept", L"BtnChatReject", L"BtnChatSaveAs", L"UifSendFile"})
            Show(button, true);
        Show(L"BtnChatNone", false);
    }
    int index = AddRow(name, id);
    if (index < 0)
        return;
    // The size arrives as decimal text; text that does not start with a number gives 0 and is
    // shown as "0B".
    int64_t size = std::strtoll(sizeText.c_str(), nullptr, 10);
    if (ISkinElement* e = RowElement(index, L"StaChatAccept"))
        e->SetText(L"接收文件");
    if (ISkinElement* e = RowElement(index, L"StaChatPlan"))
        e->SetText(platform::UTF82W(SizeText(size)));
    for (const wchar_t* button : {L"BtnChataCceptHot", L"BtnChatSaveAsHot", L"BtnChatRejectHot"})
        ShowInRow(index, button, true);
    ShowInRow(index, L"BtnChatNoneHot", false);
    // A resumed file already has its place on disk, so choosing another is not offered and the
    // accept button is relabelled to say that the transfer continues.
    if (resume) {
        if (ISkinElement* accept = RowElement(index, L"BtnChataCceptHot"))
            accept->SetText(L"续传");
        ShowInRow(index, L"BtnChatSaveAsHot", false);
    }
    SetItemProgress(0, id);
    Element(L"LisSendFile")->RefreshList();
}

void CChatFileUI::SetItemSpeed(const std::string& text, int32_t id)
{
    // A vanished row gives -1 and the update is dropped. The field is made visible here because
    // AddSendItem hides it until there is a speed to show.
    int index = FindRow(id);
    if (ISkinElement* e = RowElement(index, L"StaChatSpeed")) {
        e->SetVisible(true);
        e->SetText(platform::UTF82W(text));
    }
}

void CChatFileUI::SetItemStatus(const std::string& text, int32_t id)
{
    if (text.empty())
        return; // nothing measured yet: the size stays
    // Writes into the same field that held the size when the row was added, so progress text takes
    // its place.
    if (ISkinElement* e = RowElement(FindRow(id), L"StaChatPlan"))
        e->SetText(platform::UTF82W(text));
}

void CChatFileUI::SetItemProgress(int percent, int32_t id)
{
    int index = FindRow(id);
    ISkinElement* bar = RowElement(index, L"ProHotBar");
    ISkinElement* fill = RowElement(index, L"ProHotBarFill");
    if (!bar || !fill || !bar->GetRect() || !fill->GetLayout())
        return;
    percent = std::clamp(percent, 0, 100);
    // A row that was just added may not have its final width yet: the bar
    // is never wider than the list allows (4 pixels of margin each side).
    int width = bar->GetRect()->GetWidth();
    // With a bar 300 wide in a list 250 wide, the width becomes 242, and 50 percent fills 121
    // pixels.
    if (ISkinElement* list = Element(L"LisSendFile"); list && list->GetRect())
        width = std::min(width, list->GetRect()->GetWidth() - 8);
    // A copy of the layout is changed and handed back, so the fill's other edges keep their
    // values.
    CSkinRect layout(*fill->GetLayout());
    layout.PutLeft(0);
    // At least one pixel is kept, so 0 percent, or a list too narrow to leave any room, never
    // gives an empty or reversed rectangle.
    layout.PutRight(std::max(1, width * percent / 100));
    fill->PutLayout(&layout);
    fill->Relayout();
}

// Takes the row by position because OnEvent already knows it. The refuse button is left visible,
// so the user can still stop the transfer.
void CChatFileUI::SetRowReceivingAt(int index)
{
    ShowInRow(index, L"BtnChataCceptHot", false);
    ShowInRow(index, L"BtnChatSaveAsHot", false);
    if (ISkinElement* e = RowElement(index, L"StaChatAccept")) {
        e->SetText(L"正在接收...");
        e->Refresh();
    }
}

void CChatFileUI::SetRowReceiving(int32_t id)
{
    int index = FindRow(id);
    if (index >= 0)
        SetRowReceivingAt(index);
}

// Used only after the owner has agreed to accept or save everything. It also hides the shared
// area, since its choice has been made.
void CChatFileUI::HideAllRowButtons()
{
    if (ISkinElement* list = Element(L"LisSendFile"))
        for (int i = 0; i < list->GetCount(); ++i)
            SetRowReceivingAt(i);
    Show(L"UIFChatFileAll", false);
}

void CChatFileUI::RemoveItem(int32_t id)
{
    ISkinElement* list = Element(L"LisSendFile");
    int index = FindRow(id);
    if (!list || index < 0)
        return;
    list->RemoveAt(index);
    // An emptied list clears the flags, so the next file arranges the bar afresh for its own
    // direction.
    if (list->GetCount() == 0) {
        m_hasOutgoing = m_hasIncoming = m_barArranged = false;
        Show(L"UifSendFile", false);
    }
}

void CChatFileUI::RemoveAll()
{
    if (ISkinElement* list = Element(L"LisSendFile"))
        list->RemoveAll();
    // The same reset as in RemoveItem, and the shared area is shown again in case mixed directions
    // or an accept-all had hidden it.
    m_hasOutgoing = m_hasIncoming = m_barArranged = false;
    Show(L"UIFChatFileAll", true);
}

// Accepting and saving call the owner directly, because its answer decides whether the rows
// change: on false they keep their buttons. Cancelling and refusing need no answer and are posted
// as pane commands.
int32_t CChatFileUI::OnEvent(ISkinForm*, int32_t code, intptr_t param, intptr_t)
{
    if (!m_owner || !GetNotify())
        return 0;
    if (code == SKIN_EVENT_CLICK) {
        if (IsElement(param, L"BtnChatNone")) {
            GetNotify()->Post(WM_FILE_PANE_COMMAND, CMD_CANCEL_ALL, 0);
        } else if (IsElement(param, L"BtnChataCcept")) {
            if (m_owner->AcceptAll())
                HideAllRowButtons();
        } else if (IsElement(param, L"BtnChatSaveAs")) {
            if (m_owner->SaveAllAs())
                HideAllRowButtons();
        } else if (IsElement(param, L"BtnChatReject")) {
            GetNotify()->Post(WM_FILE_PANE_COMMAND, CMD_REFUSE_ALL, 0);
        }
        return 0;
    }
    if (code != SKIN_EVENT_LIST || param == 0)
        return 0;
    // For list events param carries a pointer to the event data, so the zero test above has to
    // come before this cast.
    auto* event = reinterpret_cast<const SkinListEvent*>(param);
    ISkinElement* list = Element(L"LisSendFile");
    if (event->subCode != SKIN_LIST_ROW_BUTTON || !list || event->list != list)
        return 0;
    const int index = event->row;
    // Read before any branch removes the row; after RemoveAt the same index would name the row
    // below.
    const int32_t id = static_cast<int32_t>(list->GetItemData(index));
    // A missing button name becomes an empty string, which matches no branch.
    const std::wstring button = event->buttonName ? event->buttonName : L"";
    if (button == L"BtnChatSaveAsHot") {
        if (m_owner->SaveAs(id))
            SetRowReceivingAt(index);
    } else if (button == L"BtnChataCceptHot") {
        if (m_owner->Accept(id))
            SetRowReceivingAt(index);
    } else if (button == L"BtnChatNoneHot") {
        // The row goes at once, without waiting for the command to be handled; the message
        // therefore carries the id and not the row number.
        list->RemoveAt(index);
        GetNotify()->Post(WM_FILE_PANE_COMMAND, CMD_CANCEL_SEND, id);
    } else if (button == L"BtnChatRejectHot") {
        list->RemoveAt(index);
        GetNotify()->Post(WM_FILE_PANE_COMMAND, CMD_REFUSE, id);
    }
    return 0;
}
