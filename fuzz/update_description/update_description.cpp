// Feeds arbitrary text to both update document readers and to the version
// parser, and checks what the readers let through.
#include "updater/update_view.h"
#include "updater/update_xml.h"
#include "updater/version_number.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    updater::VersionNumber parsed = updater::VersionNumber::Parse(text);
    // Text form and parse are inverse for every parsed version.
    if (!(updater::VersionNumber::Parse(parsed.ToText()) == parsed))
        std::abort();

    updater::ParseUpdateXml reader(updater::VersionNumber::Parse("1.0.0.0"));
    reader.onPackage = [](const updater::package& item) {
        if (item.sha256.size() != 0 && item.sha256.size() != 64)
            std::abort();
        updater::DecodeDescription(item);
    };
    reader.onPackageAction = [](const updater::packageaction&) {};
    reader.ParseUpdateDescriptionText(text);
    reader.ParseUpdateInfoText(text, "/pkg/");
    updater::Utf8ToAnsi(text);
    return 0;
}
