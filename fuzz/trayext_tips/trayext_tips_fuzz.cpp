// The tray extension's reading of what arrives from the relay: frames cut
// from the byte stream, "tip" elements read into the store (with icons that
// are only counted), return texts decoded and wrapped for sending back.
#include "tip_message.h"
#include "tip_store.h"

#include "common/frame.h"
#include "common/xml_document.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

class CountedIcons : public IconOps {
public:
    IconHandle LoadBitmapFile(const std::wstring& path) override { return path.size() % 2 ? ++m_live : 0; }
    IconHandle Copy(IconHandle icon) override { return icon % 3 ? ++m_live : 0; }
    void Destroy(IconHandle) override { --m_live; }
    long m_live = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CountedIcons icons;
    {
        TipStore store(icons);
        store.RegisterDefault(L"im_sysmsg", 5);
        FrameParser parser;
        parser.Feed(data, size);
        // A stream that holds no valid frame is read as one body.
        std::string body;
        bool any = false;
        for (int i = 0; i < 64 && parser.Next(body) == FrameParser::Result::Complete; ++i) {
            any = true;
            CXmlDocument document{std::string_view(body)};
            document.Load();
            TipMessage message;
            if (!ReadTipMessage(document, message))
                continue;
            if (message.method == TipMethod::Add) {
                store.Add(message.record);
                BuildTranslateBody(DecodeTipReturn(message.record.retXml));
            } else if (message.method == TipMethod::Del) {
                store.Remove(message.record.key);
            }
        }
        if (!any) {
            CXmlDocument document{std::string_view(reinterpret_cast<const char*>(data), size)};
            document.Load();
            TipMessage message;
            if (ReadTipMessage(document, message) && message.method == TipMethod::Add) {
                store.Add(message.record);
                BuildTranslateBody(DecodeTipReturn(message.record.retXml));
            }
        }
    }
    if (icons.m_live != 0)
        __builtin_trap(); // an owned icon outlived the store
    return 0;
}
