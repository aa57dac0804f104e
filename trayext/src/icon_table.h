// The icon operations of the real library: icons live in the process-wide
// icon table (trayext/varn.h) as QIcons.
#pragma once

#include "tip_store.h"

// Thread-safe.
class TableIconOps : public IconOps {
public:
    IconHandle LoadBitmapFile(const std::wstring& path) override;
    IconHandle Copy(IconHandle icon) override;
    void Destroy(IconHandle icon) override;

    static TableIconOps& Instance();
};
