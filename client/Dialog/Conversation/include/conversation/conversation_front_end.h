// The skin front end both conversation windows build on: a click on one of
// the window's named buttons posts that button's message to the window, the
// face button posts its message with the cursor position, the title and the
// right-hand pane sit in named elements, and the conversation views in
// "HndInterface", "HndNormalChat" and "HndChatSign".
#pragma once

#include "skin/item_row.h"
#include "ui/skin_front_end.h"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

// A named button of a form and the message a click on it posts.
struct SkinButton {
    const wchar_t* name;
    uint32_t message;
};

// The message of the clicked button among `buttons`, 0 when the click was
// on none of them.
uint32_t ClickedButtonMessage(CSkinFrontEnd& frontEnd, intptr_t param, std::span<const SkinButton> buttons);

// What tells one conversation window's form from the other's.
struct ConversationSkin {
    const wchar_t* title;        // the title element
    const wchar_t* faceButton;   // posts faceMessage with a NotifyPoint of the cursor
    uint32_t faceMessage;
    std::span<const SkinButton> buttons;
};

// UI thread.
class CConversationFrontEnd : public CSkinFrontEnd {
public:
    // Clicks: the face button, else the first button of the table.
    int32_t OnEvent(ISkinForm* source, int32_t code, intptr_t param, intptr_t extra) override;

    // Puts a pane window into "RightRectHwnd": 0 done, 1 without a form.
    int AttachRightWindow(QWidget* window);
    // The title element's text.
    void SetTitleText(const std::wstring& text);
    std::wstring TitleText();

    // The two rows of tool buttons: the `first` elements laid out in
    // `firstRow`; the `hidden` ones hidden and `record` shown; then the
    // `second` ones laid out in `secondRow`. Missing elements are skipped.
    void ArrangeToolRows(SkinItemRow& firstRow, std::initializer_list<const wchar_t*> first,
                         std::initializer_list<const wchar_t*> hidden, const wchar_t* record, SkinItemRow& secondRow,
                         std::initializer_list<const wchar_t*> second);

    // Makes the notice strip "HndChatSign" `height` pixels high (0 collapses
    // it); the view "HndInterface" starts 5 pixels below a shown strip, right
    // at a collapsed one. Only the top and bottom edges of the two layouts
    // move: the edges counted from the form's far sides keep following the
    // window, and nothing is read from where a window not shown yet has its
    // elements. False when nothing changed or an element is missing.
    bool SetStripHeight(int height);

    ISkinElement* GetFaceButton() { return Element(m_skin.faceButton); }
    ISkinElement* GetHndInterface() { return Element(L"HndInterface"); }
    ISkinElement* GetHndNormalChat() { return Element(L"HndNormalChat"); }
    ISkinElement* GetHndChatSign() { return Element(L"HndChatSign"); }
    ISkinElement* GetRightRectHwnd() { return Element(L"RightRectHwnd"); }

protected:
    CConversationFrontEnd(std::wstring formName, const ConversationSkin& skin)
        : CSkinFrontEnd(std::move(formName)), m_skin(skin)
    {
    }

private:
    const ConversationSkin m_skin;   // its texts and table are static
};

// A conversation front end with a notifier of its own kind.
template <class TNotify>
class CConversationFrontEndT : public CConversationFrontEnd {
public:
    TNotify* GetNotify() const { return static_cast<TNotify*>(GetNotifyBase()); }

protected:
    using CConversationFrontEnd::CConversationFrontEnd;
    std::unique_ptr<CUIBaseNotify> MakeNotify(platform::WindowHandle owner) override
    {
        return std::make_unique<TNotify>(owner);
    }
};
