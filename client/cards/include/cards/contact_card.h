// The face the main window sees of the hover contact card: it asks the card
// to show a contact and to close. The widget card (CPopupCard) and the
// main window's own headless record both offer it. UI thread.
#pragma once

#include "directory/user_store.h"

#include <string>

class IContactCard {
public:
    virtual ~IContactCard() = default;
    // Fills the card for the contact and shows it; see CPopupCardLogic::ShowUser.
    virtual int ShowUser(const UserEntry& entry) = 0;
    // Hides the card unless the pointer is inside it.
    virtual void Close() = 0;
    virtual bool IsShown() const = 0;
    virtual const std::wstring& ShownUid() const = 0;
};
