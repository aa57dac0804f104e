// The receiving end of the pending-message index's node signal: every
// message the index does not hold as unread (one for an open chat window,
// typing notices and nudges, system messages that pop up, mail notices,
// everything while "pop up messages" is ticked) goes out on that signal,
// and its subscriber hands it back to the dispatcher.
#pragma once

#include "common/sigslot.h"

class CMessage;
class CXmlDocument;
class IMMsgCacheMgr;

// A receiver of the index's node signal. OnNode runs on the thread that
// stored the message (the parse thread, the locked-time replay); the
// program's subscriber calls ParseStoredNode there.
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

// The same, on the thread that stored the message: the stanza is parsed
// there, so that a body of megabytes is read and decoded off the windows'
// thread, which is handed only the record; the opening of the system
// messages is queued for the windows' thread in its turn before that
// record. Without a dispatcher (signed out) the stanza is dropped. Any
// thread but one that holds the index's lock.
void ParseStoredNode(CXmlDocument& document, IMMsgCacheMgr* cache, CMessage* dispatcher);
