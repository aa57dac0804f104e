// The messaging layer's log lines go to the client log at level 1.
#pragma once

#include "event/client_log.h"
#include "platform/log.h"

#define MSGFLOW_LOG(text) ::platform::Write_LogW(ClientLog(), 1, 1, __FILE__, __LINE__, L"%ls", text)
#define MSGFLOW_LOG_PV() OVIK_LOG_PV(ClientLog())
