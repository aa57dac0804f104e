// libSkeid.so exports its whole boundary under the names hosts look up.
#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

// Loads libSkeid.so at run time from the directory OVIK_BIN_DIR names, looks up each host-facing
// name with dlsym, and then checks that a symbol of a lower layer cannot be found.
TEST(ThemeExports, TheSharedLibraryExportsEveryName)
{
    const char* bin = std::getenv("OVIK_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    // RTLD_NOW resolves the function references during the load, so an unresolved one fails at the
    // next assertion, where dlerror still holds the reason.
    void* lib = dlopen((std::string(bin) + "/libSkeid.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    const char* names[] = {
        "SkeidInitialize", "SkeidUnInitialize", "THEME_load", "THEME_init", "THEME_unInit", "THEME_getHBitmap",
        "THEME_setCaption", "THEME_setRGB", "THEME_getRGB", "THEME_RGBAdjustment", "THEME_getColor",
        "THEME_drawImpl", "THEME_drawMultiImpl", "THEME_chlDraw", "THEME_sysDiff", "THEME_snsDiff",
        "THEME_mailDiff", "THEME_WebStoreDiff", "THEME_itemMgrInit", "THEME_mouseAction", "THEME_relayEvent",
        "THEME_itemRepos", "THEME_getRect", "THEME_itemHide", "THEME_setLayout", "THEME_setPanel",
        "THEME_getPanel", "THEME_setName", "THEME_setMood", "THEME_mailTip", "THEME_activeProclaim",
        "THEME_panColorHwnd", "THEME_panColor", "THEME_panColorOnMouse", "THEME_chatPanType",
        "THEME_chatPanGender", "THEME_voteTip", "THEME_waitLogging", "THEME_lockApp", "THEME_showVote",
        "THEME_setVoteLabel", "THEME_voteDataStaus", "THEME_voteDetail", "THEME_voteDetailOne",
        "THEME_voteShowOpts", "THEME_voteDeleteOpts", "THEME_voteSetCheck", "THEME_voteIsCheck",
        "THEME_checkMulti", "THEME_isMulti", "THEME_uninitVote", "THEME_calendarMode", "THEME_calendarCheck",
        "THEME_calendarIsCheck", "THEME_calendarRptType", "THEME_calendarWeek", "THEME_uninitCalendar",
    };
    // The fixed count makes adding or dropping a name a deliberate step in two places.
    EXPECT_EQ(sizeof(names) / sizeof(names[0]), 57u);
    for (const char* name : names)
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    // This is the mangled form of platform::GetSetting with three const std::string& parameters,
    // so it has to change along with that signature to keep testing anything.
    EXPECT_EQ(dlsym(lib, "_ZN8platform10GetSettingERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES7_S7_"),
              nullptr)
        << "the layers below stay private";
    dlclose(lib);
}
