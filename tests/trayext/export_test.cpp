// The library as the client links it: only the exported names.
#include "trayext_support.h"

#include "trayext/varn.h"

#include "event/client_log.h"
#include "platform/log.h"
#include "testsupport/fixtures.h"
#include "testsupport/ports.h"

#include <dlfcn.h>

using namespace trayexttest;

namespace {

class Exported : public RelayFixture {};

TEST_F(Exported, TheClientsSequenceOfCalls)
{
    CVarn varn;
    CVARNTipApp* app = varn.CreateTipApp(0, 1, 2, false, 0x0400 + 100, L"OvikIM");
    ASSERT_NE(app, nullptr);
    EXPECT_FALSE(app->AddToSockApp());
    ASSERT_TRUE(varn.Init(L"u", L"p", L"127.0.0.1", port));
    ASSERT_TRUE(varn.StartNet());
    EXPECT_TRUE(app->AddToSockApp());
    EXPECT_TRUE(varn.StartTipApp());
    app->StartFlick(3);
    EXPECT_TRUE(app->IsFlicking());
    app->StopFlick();
    EXPECT_FALSE(app->IsFlicking());
    if (varn.IsNetStart()) {
        varn.StopTipApp();
        EXPECT_TRUE(varn.StopNet());
    }
    EXPECT_FALSE(varn.IsNetStart());
}

// The library is linked the way the client links it, and the program owns
// the log: a line the library writes reaches the log this program opened.
// With a copy of the platform layer or of the client's log handle inside
// the library, the library would see no open log and write to standard
// error instead.
TEST(ExportedLog, TheLibraryWritesToTheProgramsLog)
{
    testsupport::TempDir folder;
    const platform::LogHandle log = platform::CreateLogA(folder.str() + "client");
    ASSERT_NE(log, 0);
    const platform::LogHandle before = ClientLog();
    SetClientLog(log);

    const uint16_t closed = testsupport::FreePort();
    ASSERT_NE(closed, 0);
    CVarn varn;
    ASSERT_TRUE(varn.Init(L"u", L"", L"127.0.0.1", closed));
    EXPECT_FALSE(varn.StartNet()) << "nothing listens on the port";
    varn.StopNet();

    SetClientLog(before);
    const std::string path = platform::LogFilePath(log);
    platform::CloseLog(log);
    const std::string text = testsupport::ReadFile(path);
    EXPECT_NE(text.find("the relay on 127.0.0.1:" + std::to_string(closed) + " cannot be reached"), std::string::npos)
        << text;
    EXPECT_NE(text.find("relay_link.cpp:"), std::string::npos) << "the line names the library's source: " << text;
}

// Whether a call from the library reaches the program's copy of a layer or
// one of its own would otherwise depend on how a program is linked and
// loaded: the library defines none of the layers, so every call reaches the
// program's. Looked up in the library and what it depends on, not in the
// program.
TEST(ExportedLog, TheLibraryCarriesNoCopyOfTheProgramsLayers)
{
    void* library = ::dlopen("libOvikClientExt.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr) << "linked by this program";
    for (const char* symbol : {
             "_Z9ClientLogv",                                  // the client's log handle
             "_Z12SetClientLogi",
             "_ZN8platform10Write_LogAEiiiPKciS1_z",           // the log
             "_ZN8platform5Clock6systemEv",                    // the clocks
             "_ZN8platform11ManualClock7advanceEl",
             "_ZN8platform10GetSettingERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES7_S7_", // settings
             "_ZN8platform8IsWindowEm",                        // the window registry
         })
        EXPECT_EQ(::dlsym(library, symbol), nullptr) << symbol;
    ::dlclose(library);
}

} // namespace
