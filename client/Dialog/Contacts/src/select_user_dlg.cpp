#include "contacts/select_user_dlg.h"
