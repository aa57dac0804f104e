/*
 * Loads the control library by hand and drives it through its exported entry points and the class
 * table, checking registration, creation, hosting and refusals. The fixture gives each test a
 * class table file of its own, and registering, reading sections and creating a control all meet
 * in that file. A test that makes a control needs the class in the table first, or an application
 * path from which the library can be found. Controls are released before a test ends, because the
 * module counts live objects.
 */
#include "imagectl/class_table.h"
#include "support.h"

#include <dlfcn.h>

#include "platform/folders.h"
#include "platform/text.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include <gtest/gtest.h>

using namespace pictel;
using namespace pictel::test;

namespace {

// The entry points are looked up at run time, so the calls reach the shared library itself. A
// failed load leaves every pointer null, and the fixture stops the test on that.
struct Library {
    void* handle = nullptr;
    HRESULT (*registerServer)() = nullptr;
    HRESULT (*unregisterServer)() = nullptr;
    HRESULT (*canUnloadNow)() = nullptr;
    // Class and interface ids pass as brace-enclosed text, not as binary GUIDs.
    HRESULT (*getClassObject)(const char*, const char*, void**) = nullptr;

    Library()
    {
        std::string path = std::string(std::getenv("OVIK_BIN_DIR")) + "/libPictel.so";
        // RTLD_NOW resolves the library's functions during the load, so a missing one fails here
        // and not at its first call.
        handle = ::dlopen(path.c_str(), RTLD_NOW);
        if (!handle)
            return;
        // dlsym matches exact names, so the library must export these without C++ name mangling.
        registerServer = reinterpret_cast<HRESULT (*)()>(::dlsym(handle, "DllRegisterServer"));
        unregisterServer = reinterpret_cast<HRESULT (*)()>(::dlsym(handle, "DllUnregisterServer"));
        canUnloadNow = reinterpret_cast<HRESULT (*)()>(::dlsym(handle, "DllCanUnloadNow"));
        getClassObject = reinterpret_cast<HRESULT (*)(const char*, const char*, void**)>(
            ::dlsym(handle, "DllGetClassObject"));
    }
};

class Control : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApp();
        // The test's name keeps the tables apart, as in classes-RegistrationRoundTrip.ini; a table
        // left by an earlier run is removed before use.
        tablePath = std::string(std::getenv("OVIK_HOME")) + "/classes-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".ini";
        std::remove(tablePath.c_str());
        ::setenv("OVIK_CLASS_TABLE", tablePath.c_str(), 1);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test calls through a
        // null pointer.
        ASSERT_NE(lib.handle, nullptr) << ::dlerror();
    }
    void TearDown() override { ::unsetenv("OVIK_CLASS_TABLE"); }

    Library lib;
    std::string tablePath;
};

std::string classKey() { return std::string("CLSID\\") + kClsidImageAnimation; }

} // namespace

TEST_F(Control, RegistrationRoundTrip)
{
    ASSERT_EQ(lib.registerServer(), S_OK);
    const std::string module = ReadClassSection(classKey())["InprocServer32"];
    // Only the file name is fixed, since the folder depends on the build. Without a slash, rfind
    // gives npos, adding 1 wraps to 0, and the whole value is compared.
    EXPECT_EQ(module.substr(module.rfind('/') + 1), "libPictel.so") << module;
    // Every section the registration writes, whole: no value more or less.
    using Section = std::map<std::string, std::string>;
    // The order matters: the CLSID section must stay at index 4, which the check after the second
    // registration uses.
    const std::pair<std::string, Section> written[] = {
        {std::string("AppID\\") + kAppidPictel, {{"default", "Pictel"}}},
        {"AppID\\libPictel.so", {{"AppID", "{7F806A48-4A53-4EA9-A4A4-ACD6002102D2}"}}},
        {"Pictel.ImageAnimation.1",
         {{"default", "ImageAnimation Class"}, {"CLSID", "{93DFF165-239B-4D56-B076-1CD5BBC0C7C4}"}}},
        {"Pictel.ImageAnimation",
         {{"default", "ImageAnimation Class"},
          {"CLSID", "{93DFF165-239B-4D56-B076-1CD5BBC0C7C4}"},
          {"CurVer", "Pictel.ImageAnimation.1"}}},
        {"CLSID\\{93DFF165-239B-4D56-B076-1CD5BBC0C7C4}",
         {{"default", "ImageAnimation Class"},
          {"ProgID", "Pictel.ImageAnimation.1"},
          {"VersionIndependentProgID", "Pictel.ImageAnimation"},
          {"Programmable", ""},
          {"InprocServer32", module},
          {"ThreadingModel", "Apartment"},
          {"AppID", "{7F806A48-4A53-4EA9-A4A4-ACD6002102D2}"},
          {"Control", ""},
          {"ToolboxBitmap32", module + ", 102"},
          {"MiscStatus", "0"},
          {"MiscStatus\\1", "131473"},
          {"TypeLib", "{E17BC2B4-4614-4999-B4B1-271D87FEBEC8}"},
          {"Version", "1.0"}}},
    };
    for (const auto& [section, values] : written)
        EXPECT_EQ(ReadClassSection(section), values) << section;

    // A second registration replaces each section: a value left behind in
    // one is gone, none is doubled.
    ASSERT_TRUE(WriteClassSection(classKey(), {{"Stale", "x"}, {"Control", "old"}}));
    ASSERT_EQ(lib.registerServer(), S_OK);
    EXPECT_EQ(ReadClassSection(classKey()), written[4].second);

    // Unrelated entries of the table survive both directions.
    ASSERT_TRUE(WriteClassSection("Other.Class", {{"default", "kept"}}));
    ASSERT_EQ(lib.unregisterServer(), S_OK);
    // An absent section reads as an empty map, so this proves the whole section is gone and not
    // just its values.
    for (const auto& [section, values] : written)
        EXPECT_TRUE(ReadClassSection(section).empty()) << section;
    EXPECT_EQ(ReadClassSection("Other.Class")["default"], "kept");
}

TEST_F(Control, FactoryCreatesWorkingControlFromTheTable)
{
    // A program folder without the library: nothing registers the class.
    const std::string empty = std::string(std::getenv("OVIK_HOME")) + "/no-library/";
    std::filesystem::create_directories(empty);
    platform::SetAppPath(platform::UTF82W(empty));
    std::string error;
    EXPECT_EQ(CreateImageAnimation(&error), nullptr);
    // rfind from position 0 can match only at the start, so this is a prefix test; the loader's
    // own wording after it may vary.
    EXPECT_EQ(error.rfind("class not registered; registering the program's own module: cannot load module", 0), 0u)
        << error;
    platform::SetAppPath(L"");

    ASSERT_EQ(lib.registerServer(), S_OK);
    IImageAnimation* control = CreateImageAnimation(&error);
    ASSERT_NE(control, nullptr) << error;
    EXPECT_EQ(lib.canUnloadNow(), S_FALSE) << "an object is alive";

    // S_FALSE is a success code to COM's SUCCEEDED test, so a failed load shows only when the
    // exact value is compared.
    EXPECT_EQ(control->LoadPictel(L"/nonexistent.gif"), S_FALSE);
    EXPECT_EQ(control->DoPlay(), S_OK);
    // Starting at -1 shows that GetSize really writes the 0 expected after a failed load.
    int32_t w = -1, h = -1;
    control->GetSize(&w, &h);
    EXPECT_EQ(w, 0);

    EXPECT_EQ(control->SetPreOrder(2), S_OK);
    EXPECT_EQ(control->LoadPictel(fixturePath("one.gif")), S_OK);
    control->GetSize(&w, &h);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 4);
    EXPECT_EQ(control->DoPlay(), S_OK);
    EXPECT_EQ(control->Flush(), S_OK);
    // A count of 0 shows the caller held the sole reference; the module may then be unloaded,
    // where it answered S_FALSE before.
    EXPECT_EQ(control->Release(), 0u);
    EXPECT_EQ(lib.canUnloadNow(), S_OK);
}

// A table without the class, or one naming a module that is gone: the
// library beside the program registers itself and the control is made.
TEST_F(Control, TheProgramsOwnLibraryRegistersWhenTheClassIsMissing)
{
    ASSERT_TRUE(WriteClassSection(classKey(), {{"InprocServer32", "/gone/libPictel.so"}}));
    platform::SetAppPath(platform::UTF82W(std::getenv("OVIK_BIN_DIR")));
    std::string error;
    IImageAnimation* control = CreateImageAnimation(&error);
    // Reset before the assertion, which would leave the test at once if creation had failed.
    platform::SetAppPath(L"");
    ASSERT_NE(control, nullptr) << error;
    const std::string module = ReadClassSection(classKey())["InprocServer32"];
    // Needed beside the next check, because the old path also contains libPictel.so and would pass
    // that one.
    EXPECT_NE(module, "/gone/libPictel.so");
    EXPECT_NE(module.find("libPictel.so"), std::string::npos) << module;
    EXPECT_EQ(control->Release(), 0u);

    std::string why;
    EXPECT_FALSE(RegisterClassModule("/gone/libPictel.so", &why));
    EXPECT_EQ(why.rfind("cannot load module", 0), 0u) << why;
}

// The host window handed over after a load is invalidated from the next
// tick on; it is asked for positions and visible lines only once a picture
// has been loaded again.
TEST_F(Control, ANewHostIsInvalidatedAtOnceButAskedOnlyAfterTheNextLoad)
{
    auto setTimers = reinterpret_cast<void (*)(ITimerService*)>(::dlsym(lib.handle, "PictelSetTimerService"));
    ASSERT_NE(setTimers, nullptr);
    ManualTimers timers;
    // Set before the control is made, so that its ticks come only from tickAll.
    setTimers(&timers);
    ASSERT_EQ(lib.registerServer(), S_OK);
    std::string error;
    IImageAnimation* control = CreateImageAnimation(&error);
    ASSERT_NE(control, nullptr) << error;

    FakeHost first, second;
    EXPECT_EQ(control->SetHWnd(&first), S_OK);
    ASSERT_EQ(control->LoadPictel(fixturePath("three.gif")), S_OK);
    EXPECT_EQ(control->DoPlay(), S_OK);
    EXPECT_EQ(first.messages, (std::vector<uint32_t>{kMsgObjectPosition, kMsgVisibleLines}));
    EXPECT_EQ(first.invalidated.size(), 1u);

    EXPECT_EQ(control->SetHWnd(&second), S_OK);
    timers.tickAll();
    // Two messages from the first play and two from this tick make 4, while the invalidation has
    // already moved to the second host.
    EXPECT_EQ(first.messages.size(), 4u) << "still the window asked";
    EXPECT_EQ(first.invalidated.size(), 1u);
    EXPECT_TRUE(second.messages.empty());
    EXPECT_EQ(second.invalidated.size(), 1u) << "the new window is invalidated at once";

    ASSERT_EQ(control->LoadPictel(fixturePath("three.gif")), S_OK);
    EXPECT_EQ(control->DoPlay(), S_OK);
    EXPECT_EQ(second.messages, (std::vector<uint32_t>{kMsgObjectPosition, kMsgVisibleLines}));
    EXPECT_EQ(first.messages.size(), 4u);

    EXPECT_EQ(control->Flush(), S_OK);
    EXPECT_EQ(control->Release(), 0u);
    // The timers object dies with this test, so the library must let go of its pointer first.
    setTimers(nullptr);
}

// Each call has one thing wrong: the out pointer, the class id, a class the library lacks, then
// the interface. The distinct codes show which was refused, and no registration is needed because
// the table is bypassed.
TEST_F(Control, ClassFactoryRefusesBadCalls)
{
    void* out = nullptr;
    EXPECT_EQ(lib.getClassObject(kClsidImageAnimation, kIidClassFactory, nullptr), E_POINTER);
    EXPECT_EQ(lib.getClassObject(nullptr, kIidClassFactory, &out), E_INVALIDARG);
    EXPECT_EQ(lib.getClassObject("{00000000-0000-0000-0000-000000000000}", kIidClassFactory, &out),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(lib.getClassObject(kClsidImageAnimation, "{bad}", &out), E_NOINTERFACE);
}
