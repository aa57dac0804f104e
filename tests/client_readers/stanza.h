// A parsed stanza for the reader tests.
#pragma once

#include "common/xml_document.h"

#include <memory>
#include <string_view>

inline std::unique_ptr<CXmlDocument> Stanza(std::string_view utf8)
{
    auto document = std::make_unique<CXmlDocument>(utf8);
    document->Load();
    return document;
}
