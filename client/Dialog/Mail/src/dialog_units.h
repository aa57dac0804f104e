// Dialog units of the mail dialogs' layouts as pixels (one and a half each).
// The dialogs are Qt widgets placed in code at these places: there are no
// dialog templates or control ids to build them from.
#pragma once

#include <QRect>

namespace mail_layout {

inline QRect Dlu(int x, int y, int w, int h) { return QRect(int(x * 1.5), int(y * 1.5), int(w * 1.5), int(h * 1.5)); }

} // namespace mail_layout
