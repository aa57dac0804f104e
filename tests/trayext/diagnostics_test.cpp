// The extension's diagnostic lines reach the client's log: a tip of an
// unknown kind or method, a tip bitmap that cannot be loaded and a tray icon
// the desktop refused to change.
#include "fakes.h"
#include "tip_app_core.h"
#include "trayext_support.h"

#include "common/xml_document.h"
#include "event/client_log.h"
#include "platform/sync.h"
#include "platform/log.h"
#include "testsupport/fixtures.h"

#include <gtest/gtest.h>

using namespace trayexttest;

namespace {

// Opens a log of its own as the client's log for the test's duration.
class DiagnosticLog {
public:
    DiagnosticLog() : m_log(platform::CreateLogA(m_folder.str() + "client")), m_before(ClientLog())
    {
        SetClientLog(m_log);
    }
    ~DiagnosticLog()
    {
        SetClientLog(m_before);
        platform::CloseLog(m_log);
    }
    bool Open() const { return m_log != 0; }
    std::string Text() const { return testsupport::ReadFile(platform::LogFilePath(m_log)); }

private:
    testsupport::TempDir m_folder;
    platform::LogHandle m_log;
    platform::LogHandle m_before;
};

int Handle(TipAppCore& core, const std::string& xml)
{
    CXmlDocument document{std::string_view(xml)};
    document.Load();
    return core.HandleTipMessage(document);
}

TEST(TrayDiagnostics, TipsTheExtensionCannotUseAreLogged)
{
    DiagnosticLog log;
    ASSERT_TRUE(log.Open());
    FakeIcons icons;
    TrayRecord record;
    platform::ManualClock clock;
    RelayLinkSlot slot;
    TipAppCore core(slot, icons,
                    std::make_unique<CTrayIcon>(std::make_unique<FakeBackend>(record), 1, 2, false, L"t", clock, false),
                    1);

    struct Case {
        const char* xml;
        int result;
        const char* line;
    } cases[] = {
        {"<tipx method=\"add\" client_type=\"im\" id=\"1\"/>", 0, "tip程序未知的消息类型。"},
        {"<tip method=\"upd\" client_type=\"im\" id=\"1\"/>", 0, "tip程序未知的操作方法类型。"},
        {"<tip method=\"add\" client_type=\"im\" id=\"2\" icon_type=\"bmpfile\" icon_info=\"missing.bmp\"/>", 1,
         "从文件加载bmp失败!"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Handle(core, c.xml), c.result) << c.xml;
        EXPECT_NE(log.Text().find(c.line), std::string::npos) << c.xml << "\n" << log.Text();
    }
    // The unloadable bitmap still made a tip (with no icon): the tray
    // flickers with the normal one.
    EXPECT_TRUE(core.Store().RecordOf(L"im2"));

    // The desktop refuses to change the icon: said once per refusal.
    {
        std::lock_guard lock(record.mutex);
        record.modifyResult = false;
    }
    core.Tray()->StopFlick();
    core.Tray()->SetIcon(5);
    const std::string text = log.Text();
    const std::string refused = "修改托盘图标失败！";
    const size_t first = text.find(refused);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.find(refused, first + refused.size()), std::string::npos) << "StopFlick and SetIcon: " << text;
}

} // namespace
