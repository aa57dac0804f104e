// The base of every skin front end: the object between a native window and
// its skin form. It opens the form onto the window, receives the form's
// events and turns them into private messages for the owner window, which it
// reaches only through its notifier. Elements are found by name when first
// needed; a missing one is looked up again at the next use.
#pragma once

#include "notify/ui_notify.h"
#include "skin/skin_engine.h"

#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <string>


// UI thread.
class CSkinFrontEnd : public IEventBase {
public:
    // Leaves the form open; when the form outlives the front end it stops
    // sending events here.
    ~CSkinFrontEnd() override;
    CSkinFrontEnd(const CSkinFrontEnd&) = delete;
    CSkinFrontEnd& operator=(const CSkinFrontEnd&) = delete;

    // Opens the form on `host` for the owner window `owner` and registers
    // this front end as its sink, then runs the front end's own set-up.
    // 1 on success, 0 on failure (logged): no host or owner window, no
    // notifier, no skin resources or engine, no such form, or a failed
    // set-up.
    int Init(QWidget* host, platform::WindowHandle owner);

    // The element of the form with the name, or null (not logged).
    ISkinElement* Element(const std::wstring& name);
    // Whether an event's element parameter is the named element.
    bool IsElement(intptr_t param, const std::wstring& name);
    // Puts the current skin background on the named element (the pooled
    // windows' RefreshSkin). 0 done; 1 no form, skin resources or element.
    int RefreshBackground(const std::wstring& elementName);

    ISkinForm* GetForm() const { return m_form; }
    ISkinEngine* GetEngine() const { return m_engine; }
    CUIBaseNotify* GetNotifyBase() const { return m_notify.get(); }

protected:
    explicit CSkinFrontEnd(std::wstring formName);

    // The first steps of Init: checks, notifier, engine, form. 1 or 0.
    int OpenFormOn(QWidget* host, platform::WindowHandle owner);
    virtual std::unique_ptr<CUIBaseNotify> MakeNotify(platform::WindowHandle owner) = 0;
    // The front end's own set-up after the sink is registered; 1 or 0.
    virtual int InitView() { return 1; }

private:
    std::wstring m_formName;
    ISkinForm* m_form = nullptr;
    // Tells whether the form still exists: it goes with its host window,
    // which may go before or after the front end.
    QPointer<QWidget> m_formWidget;
    ISkinEngine* m_engine = nullptr;
    std::unique_ptr<CUIBaseNotify> m_notify;
    std::map<std::wstring, ISkinElement*> m_elements;
};

// A front end with a notifier of its own kind.
template <class TNotify>
class CSkinFrontEndT : public CSkinFrontEnd {
public:
    TNotify* GetNotify() const { return static_cast<TNotify*>(GetNotifyBase()); }

protected:
    using CSkinFrontEnd::CSkinFrontEnd;
    std::unique_ptr<CUIBaseNotify> MakeNotify(platform::WindowHandle owner) override
    {
        return std::make_unique<TNotify>(owner);
    }
};

// The element functions every front end shares. A null element is logged
// and gives 1 (SetSkinElementText, whose success is 0), 0 (GetSkinListCount)
// or 0 (SetSkinListItemText): a missing list has no rows, and setting a row
// of it is not done, where the failure value 1 of the other operations would
// count one row and report the row set.
int SetSkinElementText(std::wstring text, ISkinElement* element);
uint16_t GetSkinListCount(ISkinElement* list);
uint16_t SetSkinListItemText(int row, std::wstring text, int flag, ISkinElement* list);
