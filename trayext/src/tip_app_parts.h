// The parts of one exported tip application, private to the library (the
// tests reach them through this header).
#pragma once

#include "icon_table.h"
#include "msg_tip_dlg.h"
#include "qt_tray_backend.h"
#include "tip_app_core.h"
#include "tip_list_model.h"

#include "platform/winmsg.h"

#include <QImage>

#include <memory>
#include <string>

// The parts of one tip application, freed in the reverse order: window,
// list model, core (flicker stopped, icon removed, tips dropped, detached).
struct TipAppParts {
    TipAppParts(platform::WindowHandle owner, IconHandle icon, IconHandle flickerIcon, bool flicker,
                unsigned long callbackMessage, const wchar_t* tooltip)
        : core(RelayLinkSlot::Library(), TableIconOps::Instance(),
               std::make_unique<CTrayIcon>(
                   platform::IsWindow(owner)
                       ? std::make_unique<QtTrayBackend>(owner, static_cast<uint32_t>(callbackMessage))
                       : nullptr,
                   icon, flickerIcon, flicker, tooltip ? std::wstring(tooltip) : std::wstring()),
               icon)
        , model(core)
    {
    }

    TipAppCore core;
    TipListModel model;
    std::unique_ptr<CMsgTipDlg> window;
    QImage background;
    bool hasBackground = false;
    std::wstring tooltipCopy; // what GetToolTipText hands out
};
