// The mail composer's face picker, made from the faces library.
#include "mail/mail_hooks.h"

#include "faces/face_panel.h"

void InstallMailFacePicker()
{
    MailHooks().openFacePicker = [](QWidget* parent, QRect place, platform::WindowHandle notify) {
        // The picker deletes itself when it closes or loses the focus.
        auto* picker = new faces::CMailFace(parent);
        picker->SetNotifyWindow(notify);
        picker->move(place.topLeft());
        picker->show();
        picker->raise();
        picker->activateWindow();
    };
}
