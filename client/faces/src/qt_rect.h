// A face-panel rectangle as Qt's.
#pragma once

#include "faces/face_geometry.h"

#include <QRect>

namespace faces {

inline QRect ToQRect(const IntRect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

} // namespace faces
