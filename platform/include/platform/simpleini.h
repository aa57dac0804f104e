// The one way this project includes SimpleIni: narrow (UTF-8) documents
// without SimpleIni's own converter, whose header Debian does not ship.
// Wide text is converted at the caller's boundary with platform::W2UTF8/UTF82W.
#pragma once

#ifndef SI_NO_CONVERSION
#define SI_NO_CONVERSION
#endif
// Debian's header keeps the template bodies behind this switch; with it the
// templates are instantiated here and no SimpleIni library is linked.
#ifndef SI_IMPLEMENTATION
#define SI_IMPLEMENTATION
#endif
#include <SimpleIni.h>
