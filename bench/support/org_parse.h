// The organisation's structure reply read as the client reads it: the
// session's document, its tree handed to the parse task, which fills the
// directory.
#pragma once

#include "common/xml_document.h"
#include "directory/org_manager.h"

#include <memory>
#include <string>

namespace benchsupport {

inline void ParseAndIndex(const std::string& structureReply, CUserOrgCtrlManager& manager)
{
    CXmlDocument reply{std::string(structureReply)};
    reply.LoadInPlace();
    auto document = std::make_unique<pugi::xml_document>();
    std::string bytes = reply.TakeTree(*document);
    auto* task = new CPraseUserOrgTask(std::move(document), &manager, std::move(bytes));
    task->Run();
    delete task;
}

} // namespace benchsupport
