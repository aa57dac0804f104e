// The messaging layer logs through OVIK_CLIENT_LOG (event/client_log.h);
// this adds its null-pointer line.
#pragma once

#include "event/client_log.h"
#include "platform/log.h"

#define MSGFLOW_LOG_PV() OVIK_LOG_PV(ClientLog())
