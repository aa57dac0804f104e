/*
 * Connects a conversation window to the elements of its skin. A click arrives in OnEvent, is
 * matched against the element names in m_skin and leaves as a message through the notify object.
 * The other methods look elements up by name or role to attach a window, set the title or move and
 * hide parts. An element the skin lacks is passed over.
 */
#include "conversation/conversation_front_end.h"

#include "event/client_log.h"
#include "platform/log.h"

#include <QCursor>

#include <algorithm>

// The first match wins. 0 stands for "no such button", so a table entry whose message is 0 would
// never be posted.
uint32_t ClickedButtonMessage(CSkinFrontEnd& frontEnd, intptr_t param, std::span<const SkinButton> buttons)
{
    for (const SkinButton& button : buttons)
        if (frontEnd.IsElement(param, button.name))
            return button.message;
    return 0;
}

int32_t CConversationFrontEnd::OnEvent(ISkinForm*, int32_t code, intptr_t param, intptr_t)
{
    if (code != SKIN_EVENT_CLICK || param == 0)
        return 0;
    CUIBaseNotify* notify = GetNotifyBase();
    if (!notify) {
        OVIK_LOG_PV(ClientLog());
        return 0;
    }
    // Tested before the button table because its message also carries the cursor's screen
    // position, from which the window places the face picker.
    if (IsElement(param, m_skin.faceButton)) {
        const QPoint at = QCursor::pos();
        notify->PostPoint(m_skin.faceMessage, 0, at.x(), at.y());
        return 0;
    }
    if (const uint32_t message = ClickedButtonMessage(*this, param, m_skin.buttons))
        notify->Post(message);
    return 0;
}

// 1 means there is no form yet. 0 does not prove the window was attached: a skin without the
// right-hand element gives 0 too.
int CConversationFrontEnd::AttachRightWindow(QWidget* window)
{
    if (!GetForm()) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    if (ISkinElement* right = GetRightRectHwnd())
        right->Attach(window);
    return 0;
}

void CConversationFrontEnd::SetTitleText(const std::wstring& text)
{
    if (ISkinElement* title = Element(m_skin.title))
        SetSkinElementText(text, title);
}

// True only when the layout changed; false covers both a missing element or layout and heights
// already in place. With the strip's top at 30, a height of 20 puts its bottom at 50 and the
// view's top at 55. A height of 0 or less puts both at 30, without the 5-pixel gap.
bool CConversationFrontEnd::SetStripHeight(int height)
{
    ISkinElement* strip = GetHndChatSign();
    ISkinElement* view = GetHndInterface();
    if (!strip || !view || !strip->GetLayout() || !view->GetLayout())
        return false;
    // Both elements share a parent and count their tops from its top.
    CSkinRect stripLayout(*strip->GetLayout());
    CSkinRect viewLayout(*view->GetLayout());
    const int stripBottom = stripLayout.GetTop() + std::max(0, height);
    const int viewTop = height > 0 ? stripBottom + 5 : stripBottom;
    if (stripLayout.GetBottom() == stripBottom && viewLayout.GetTop() == viewTop)
        return false;
    stripLayout.PutBottom(stripBottom);
    viewLayout.PutTop(viewTop);
    strip->PutLayout(&stripLayout);
    strip->Relayout();
    view->PutLayout(&viewLayout);
    view->Relayout();
    return true;
}

std::wstring CConversationFrontEnd::TitleText()
{
    ISkinElement* title = Element(m_skin.title);
    return title ? title->GetText() : std::wstring();
}

void CConversationFrontEnd::ArrangeToolRows(SkinItemRow& firstRow, std::initializer_list<const wchar_t*> first,
                                            std::initializer_list<const wchar_t*> hidden, const wchar_t* record,
                                            SkinItemRow& secondRow, std::initializer_list<const wchar_t*> second)
{
    // Cleared first, so arranging again does not list an element twice.
    firstRow.items.clear();
    for (const wchar_t* name : first)
        if (ISkinElement* element = Element(name))
            firstRow.items.push_back(element);
    ArrangeItemsInRow(firstRow);
    for (const wchar_t* name : hidden)
        if (ISkinElement* element = Element(name))
            element->SetVisible(false, 0);
    // Comes after the hiding loop, so an element named both here and in the hidden list ends up
    // visible.
    if (ISkinElement* shown = Element(record))
        shown->SetVisible(true);
    secondRow.items.clear();
    for (const wchar_t* name : second)
        if (ISkinElement* element = Element(name))
            secondRow.items.push_back(element);
    ArrangeItemsInRow(secondRow);
}
