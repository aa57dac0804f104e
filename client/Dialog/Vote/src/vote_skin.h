// A picture of the current skin by name; empty when no skin is loaded.
#pragma once

#include "skinres/skin_res.h"

#include <QPixmap>

namespace vote_skin {

inline QPixmap SkinBitmap(const wchar_t* name)
{
    CSkinRes* resources = GetAppSkinRes();
    return resources ? resources->GetBitmap(name) : QPixmap();
}

} // namespace vote_skin
