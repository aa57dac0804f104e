#include "contacts/picker_logic.h"
