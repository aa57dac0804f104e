// Toasts: the request record, the interface the application hands out and
// its manager, which asks the dialog manager for a fresh toast window per
// request. The toast windows themselves belong to the main window's library
// and register their class for DLG_POPWND. UI thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

// One toast request: its text and what a click on the text does (called
// with the toast's key).
struct PopWndParam {
    PopWndParam(std::wstring text, std::function<void(const wchar_t* key)> onClick)
        : text(std::move(text)), onClick(std::move(onClick))
    {
    }
    // Leaves a debug line, so that a request that is never freed shows in
    // the log by its missing line.
    ~PopWndParam();
    PopWndParam(const PopWndParam&) = default;
    PopWndParam& operator=(const PopWndParam&) = default;
    std::wstring text;
    std::function<void(const wchar_t* key)> onClick;
};

class IPopWnd {
public:
    // Shows a toast for the key; takes ownership of the request.
    virtual void Show(const wchar_t* key, PopWndParam* param) = 0;
    virtual ~IPopWnd() = default;
};

// What the manager asks of a toast window it was handed.
class IToastWindow {
public:
    virtual ~IToastWindow() = default;
    virtual bool Started() const = 0;
    // Takes the key and request and starts the rise.
    virtual void Start(const std::wstring& key, std::unique_ptr<PopWndParam> param) = 0;
};

class CPopWndMgr : public IPopWnd {
public:
    void Show(const wchar_t* key, PopWndParam* param) override;
};
