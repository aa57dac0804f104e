// The receiving end of the pending-message index's node signal.
#include "msgflow/node_intake.h"

#include "common/xml_document.h"
#include "log_util.h"
#include "msgflow/context.h"
#include "msgflow/message.h"
#include "msgflow/msg_cache.h"

#include <string>

void ConnectNodeSubscriber(IMMsgCacheMgr& cache, INodeSubscriber& subscriber)
{
    // Dropped first: a subscriber is connected at most once.
    cache.node.disconnect(&subscriber);
    cache.node.connect(&subscriber, &INodeSubscriber::OnNode);
}

// A system message opens its sender right here, ahead of the parse, and does so even when there is
// no dispatcher to parse the node.
void HandStoredNode(CXmlDocument& document, IMMsgCacheMgr* cache, CMessage* dispatcher)
{
    std::wstring type;
    document.GetRootNodeAttribute(L"type", type);
    if (type == L"sys" && cache)
        cache->OpenSender(kSysMessageKey);
    if (!dispatcher) {
        MSGFLOW_LOG_PV();
        return;
    }
    dispatcher->ParseByType(document);
}

// Without a dispatcher the node is dropped whole: no sender is opened either.
void ParseStoredNode(CXmlDocument& document, IMMsgCacheMgr* cache, CMessage* dispatcher)
{
    if (!dispatcher) {
        MSGFLOW_LOG_PV();
        return;
    }
    std::wstring type;
    document.GetRootNodeAttribute(L"type", type);
    // The opening goes through the dispatcher's batch, handed over before the parse. The lambda
    // holds the bare pointer, so the cache must outlive the call.
    if (type == L"sys" && cache)
        dispatcher->Batch().Call([cache] { cache->OpenSender(kSysMessageKey); });
    dispatcher->ParseByType(document);
}
