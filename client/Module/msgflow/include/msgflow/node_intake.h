// The UI-thread end of the pending-message index's node signal: every
// message the index does not hold as unread (one for an open chat window,
// typing notices and nudges, system messages that pop up, mail notices,
// everything while "pop up messages" is ticked) goes out on that signal,
// and its subscriber hands it back to the dispatcher on the UI thread.
#pragma once

#include "common/sigslot.h"

class CMessage;
class CXmlDocument;
class IMMsgCacheMgr;

// A receiver of the index's node signal. OnNode runs on the thread that
// stored the message (the parse thread): it takes its own copy of the
// document and posts it to the UI thread, where HandStoredNode follows.
class INodeSubscriber : public sigslot::has_slots {
public:
    virtual void OnNode(void* document) = 0;
};

// Connects the subscriber to the index's node signal. Connecting the same
// pair again changes nothing, so every sign-in may call it. Call it before
// the session runs: the signal itself takes no lock. Thread of the caller.
void ConnectNodeSubscriber(IMMsgCacheMgr& cache, INodeSubscriber& subscriber);

// A stanza handed back on the UI thread: a system message first opens the
// system messages in the index (the viewer shows the next one and the
// sender "sysmessage" is read), then the dispatcher parses the stanza and
// posts its record to its window. Without a dispatcher (signed out) the
// stanza is dropped. UI thread.
void HandStoredNode(CXmlDocument& document, IMMsgCacheMgr* cache, CMessage* dispatcher);
