// libOvikClientExt.so is made of the extension's static libraries whole; the
// exported classes and icon table functions are declared in trayext/varn.h.
#include "trayext/varn.h"
