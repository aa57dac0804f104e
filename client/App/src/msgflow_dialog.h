// The messaging layer and the dialog manager both name the chat, group-chat
// and system-message pool types (an enum in one, constants in the other,
// with the same values). Files that need both include this first: the
// dialog manager's names are moved aside while its headers are read, and
// the messaging layer's enum is what the rest of the file sees.
#pragma once

#include "msgflow/chat_packets.h"
#include "msgflow/context.h"
#include "msgflow/message.h"
#include "msgflow/msg_cache.h"
#include "msgflow/trans_message.h"
#include "platform/history_store.h"

#define DLG_CHAT DIALOG_POOL_CHAT
#define DLG_MULCHAT DIALOG_POOL_MULCHAT
#define DLG_SYSMESSAGE DIALOG_POOL_SYSMESSAGE
#include "dialog/dialog_pool.h"
#include "dialog/manager_dialog.h"
#undef DLG_CHAT
#undef DLG_MULCHAT
#undef DLG_SYSMESSAGE
