// Per-user settings in userset.ini: what a section loads as, what Save
// writes, and the permission items.
#include "utility/user_set.h"

#include <functional>

#include "settings_fixture.h"
#include "common/ini_helper.h"

using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Tests for CUserSet on a real userset.ini in the personal folder supplied by SettingsTest. Both
// helpers bypass CUserSet: writeIni puts raw text on disk, and saved reads a key through the INI
// helper. A mistake shared by Load and Save therefore can't cancel itself out.
class UserSetTest : public SettingsTest {
protected:
    void writeIni(const std::string& text) { WriteFile(personal / "userset.ini", text); }
    // The value of a key in the saved file; "<absent>" when it is not there.
    std::string saved(const char* section, const char* key)
    {
        IniPtr ini = CreateIni();
        EXPECT_TRUE(LoadIni(platform::UTF82W((personal / "userset.ini").string()), ini.get()));
        // The nullptr default tells a missing key from one saved with an empty value; the second
        // comes back as an empty string, not as "<absent>".
        const char* value = ini->GetValue(section, key, nullptr);
        return value ? value : "<absent>";
    }
};

} // namespace

TEST_F(UserSetTest, NewObjectHasTheDocumentedDefaults)
{
    CUserSet set;
    EXPECT_EQ(set.sendMailType, L"1124");
    EXPECT_EQ(set.frdOrderBy, 2);
    EXPECT_EQ(set.orgViewLabel, 1);
    EXPECT_EQ(set.hkSendMsg, 'S');
    EXPECT_EQ(set.hkLockMainWnd, 'I');
    EXPECT_TRUE(set.bNodgeTip);
    EXPECT_FALSE(set.bAutoRun);
    EXPECT_TRUE(set.bTopMost);
    EXPECT_TRUE(set.enable_skinchange);
    EXPECT_FALSE(set.enable_sns);
    // Only the two top bits of the mask are set in a new object. The bold case below shows the
    // mask growing once an effect key is loaded.
    EXPECT_EQ(set.charFormat.dwMask, 0xC0000000u);
    EXPECT_EQ(set.charFormat.dwEffects, 0x40000000u);
    EXPECT_EQ(set.charFormat.yHeight, 200);
    EXPECT_EQ(set.charFormat.szFaceName, L"微软雅黑");
}

TEST_F(UserSetTest, SectionsLoadAsDocumented)
{
    // One load: before, which may be null, puts the object into a state that differs from the
    // expected result, then the section is loaded, then check looks at the object.
    struct Case {
        const char* what;
        const char* section; // body of [alice]
        std::function<void(CUserSet&)> before;
        std::function<void(const CUserSet&)> check;
    };
    // The rows show that absent keys don't all act alike: some fields keep their value, strings
    // become empty, and others go back to a default or to 0. In the auto-reply row, A, empty, A, B
    // loads as A, B. In the face name row, the 26 capitals plus abcde make up the 31 characters
    // kept.
    const Case cases[] = {
        {"bTopMost absent keeps 1", "nickname=A\n", nullptr,
         [](const CUserSet& s) { EXPECT_TRUE(s.bTopMost); }},
        {"bTopMost 0 gives 0", "bTopMost=0\n", nullptr, [](const CUserSet& s) { EXPECT_FALSE(s.bTopMost); }},
        {"bTopMost yes gives 1", "bTopMost=yes\n", [](CUserSet& s) { s.bTopMost = false; },
         [](const CUserSet& s) { EXPECT_TRUE(s.bTopMost); }},
        {"auto-replies drop empty and repeated texts", "AutoReplyString0=A\nAutoReplyString1=\nAutoReplyString2=A\nAutoReplyString3=B\n",
         nullptr, [](const CUserSet& s) { EXPECT_EQ(s.autoReplyTexts, (std::vector<std::wstring>{L"A", L"B"})); }},
        {"sendmailtype empty loads as 1124", "sendmailtype=\n", [](CUserSet& s) { s.sendMailType = L"7"; },
         [](const CUserSet& s) { EXPECT_EQ(s.sendMailType, L"1124"); }},
        {"absent strings become empty", "mood=busy\n", [](CUserSet& s) { s.nickname = L"old"; },
         [](const CUserSet& s) {
             // The section exists but has no nickname key, so the old name is cleared instead of
             // surviving from before the load.
             EXPECT_EQ(s.nickname, L"");
             EXPECT_EQ(s.mood, L"busy");
         }},
        {"fontname empty loads as SimSun", "fontname=\n", nullptr,
         [](const CUserSet& s) { EXPECT_EQ(s.charFormat.szFaceName, L"宋体"); }},
        {"bold alone: effects bold, full mask, height and colour unchanged", "bold=1\n",
         [](CUserSet& s) {
             // 240 differs from the default height of 200, so the check can tell a kept value from
             // one reset to the default.
             s.charFormat.yHeight = 240;
             s.charFormat.crTextColor = 0x123456;
         },
         [](const CUserSet& s) {
             // The effects are rebuilt, not added to: the 0x40000000 bit that a new object carries
             // is gone.
             EXPECT_EQ(s.charFormat.dwEffects, CFE_BOLD);
             // This is the default mask 0xC0000000 with 0x20000000 and the four lowest bits added,
             // although bold is the only effect key present.
             EXPECT_EQ(s.charFormat.dwMask, 0xE000000Fu);
             EXPECT_EQ(s.charFormat.yHeight, 240);
             EXPECT_EQ(s.charFormat.crTextColor, 0x123456u);
         }},
        {"long face names are cut to 31 characters", "fontname=ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij\n", nullptr,
         [](const CUserSet& s) { EXPECT_EQ(s.charFormat.szFaceName, L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcde"); }},
        {"numbers: absent keep, text reads as 0, leading digits count",
         "hk_snap=abc\nFRDOrderBY=7x\nheight=180\ncolor=255\n", nullptr,
         [](const CUserSet& s) {
             // A key that is present but not numeric gives 0 and doesn't fall back to the earlier
             // value. Only an absent key, such as the one behind hkSendMsg, leaves the field
             // alone.
             EXPECT_EQ(s.hkSnap, 0);
             EXPECT_EQ(s.frdOrderBy, 7);
             EXPECT_EQ(s.hkSendMsg, 'S');
             EXPECT_EQ(s.charFormat.yHeight, 180);
             EXPECT_EQ(s.charFormat.crTextColor, 255u);
         }},
        {"feature switches start from the defaults at every load", "enable_video=1\nenable_skinchange=0\n",
         [](CUserSet& s) { s.enable_sns = true; },
         [](const CUserSet& s) {
             // before turned this on and the section doesn't mention it, so false shows that the
             // switch was reset first. The two switches that are named then override their
             // defaults.
             EXPECT_FALSE(s.enable_sns);
             EXPECT_TRUE(s.enable_video);
             EXPECT_FALSE(s.enable_skinchange);
         }},
        {"AutoReplyTip and UnReadEmail read as numbers, 0 when absent", "UnReadEmail=12\n",
         [](CUserSet& s) { s.autoReplyTip = 4; },
         [](const CUserSet& s) {
             EXPECT_EQ(s.autoReplyTip, 0);
             EXPECT_EQ(s.unreadEmail, 12);
         }},
        {"section and key names ignore case", "BTOPMOST=0\n", nullptr, [](const CUserSet& s) { EXPECT_FALSE(s.bTopMost); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The [other] section comes first with bTopMost=0, so the first row fails if a key is
        // taken from the wrong section. The header is spelled Alice while the load asks for alice,
        // which makes every row depend on section names ignoring case.
        writeIni(std::string("[other]\nbTopMost=0\n[Alice]\n") + c.section);
        CUserSet set;
        // Calling an empty std::function throws, so rows without a before step are skipped here.
        if (c.before)
            c.before(set);
        ASSERT_TRUE(set.Load(L"alice"));
        c.check(set);
    }
}

TEST_F(UserSetTest, MissingOrEmptyFile)
{
    // No file has been written yet. This failed load still changes the object: the auto-reply list
    // is replaced by the three built-in texts.
    CUserSet set;
    set.autoReplyTexts = {L"mine"};
    EXPECT_FALSE(set.Load(L"alice"));
    EXPECT_EQ(set.autoReplyTexts, (std::vector<std::wstring>{L"您好，我现在有事不在，一会再和您联系。",
                                                             L"工作中，请勿打扰。", L"我去吃饭了，一会再联系。"}));
    // With an empty file the load fails as well, but here the object stays as it was, list
    // included.
    writeIni("");
    set.autoReplyTexts = {L"mine"};
    set.nickname = L"kept";
    EXPECT_FALSE(set.Load(L"alice"));
    EXPECT_EQ(set.autoReplyTexts, (std::vector<std::wstring>{L"mine"}));
    EXPECT_EQ(set.nickname, L"kept");
}

TEST_F(UserSetTest, SaveWithoutAccountWritesNothing)
{
    // The account names the section that Save writes to. With none set, Save fails before a file
    // is created.
    CUserSet set;
    EXPECT_FALSE(set.Save());
    EXPECT_FALSE(std::filesystem::exists(personal / "userset.ini"));
}

TEST_F(UserSetTest, SaveAndLoadRoundTripKeepingOtherSections)
{
    // Save has to merge into this file: bob's section and the key that CUserSet doesn't know must
    // both survive.
    writeIni("[bob]\nnickname=Bob\n[alice]\nunknown_key=stays\n");
    CUserSet set;
    set.account = L"alice";
    set.password = L"never written";
    set.nickname = L"爱丽丝";
    // The emoji lies outside the basic plane and takes four bytes in UTF-8, so it tests the
    // conversion in both directions.
    set.mood = L"😀 happy";
    set.bNodgeTip = false;
    set.bAutoRun = true;
    set.hkSnap = 'Z';
    set.enable_voice = true;
    // Two effects are set and underline is left out, so that the file can be checked for an
    // explicit 0 as well as for 1.
    set.charFormat.dwEffects = CFE_ITALIC | CFE_STRIKEOUT;
    set.charFormat.yHeight = 260;
    set.charFormat.crTextColor = 0xFF00FF;
    set.charFormat.szFaceName = L"Noto Sans";
    set.autoReplyTexts = {L"A", L"B"};
    set.autoReplyTip = 3;
    ASSERT_TRUE(set.Save());

    EXPECT_EQ(saved("alice", "bNodgeTip"), "0");
    EXPECT_EQ(saved("alice", "italic"), "1");
    EXPECT_EQ(saved("alice", "underline"), "0");
    EXPECT_EQ(saved("alice", "strikeout"), "1");
    EXPECT_EQ(saved("alice", "unknown_key"), "stays");
    EXPECT_EQ(saved("bob", "nickname"), "Bob");
    // Searching the whole text, not one key, catches the password under whatever name it might be
    // written.
    EXPECT_EQ(ReadFile(personal / "userset.ini").find("never written"), std::string::npos);

    // A fresh object starts with bNodgeTip true and bAutoRun false, the opposite of what was
    // saved, so values that weren't loaded would show.
    CUserSet loaded;
    ASSERT_TRUE(loaded.Load(L"alice"));
    EXPECT_EQ(loaded.nickname, L"爱丽丝");
    EXPECT_EQ(loaded.mood, L"😀 happy");
    EXPECT_FALSE(loaded.bNodgeTip);
    EXPECT_TRUE(loaded.bAutoRun);
    EXPECT_EQ(loaded.hkSnap, 'Z');
    EXPECT_TRUE(loaded.enable_voice);
    EXPECT_EQ(loaded.charFormat.dwEffects, CFE_ITALIC | CFE_STRIKEOUT);
    EXPECT_EQ(loaded.charFormat.yHeight, 260);
    EXPECT_EQ(loaded.charFormat.crTextColor, 0xFF00FFu);
    EXPECT_EQ(loaded.charFormat.szFaceName, L"Noto Sans");
    EXPECT_EQ(loaded.autoReplyTexts, (std::vector<std::wstring>{L"A", L"B"}));
    EXPECT_EQ(loaded.autoReplyTip, 3);
}

TEST_F(UserSetTest, SavedAutoRepliesReplaceTheOldList)
{
    // Five old replies are replaced by two. If keys 2 to 4 stayed behind, the next load would
    // bring 3, 4 and 5 back into the list.
    writeIni("[alice]\nAutoReplyString0=1\nAutoReplyString1=2\nAutoReplyString2=3\nAutoReplyString3=4\nAutoReplyString4=5\n");
    CUserSet set;
    set.account = L"alice";
    set.autoReplyTexts = {L"A", L"B"};
    // Save turns 11 into 0, both in the file and in the object itself. The round trip above keeps
    // 3 with the same two texts, so the length of the list isn't the limit.
    set.autoReplyTip = 11;
    ASSERT_TRUE(set.Save());
    EXPECT_EQ(saved("alice", "AutoReplyString0"), "A");
    EXPECT_EQ(saved("alice", "AutoReplyString1"), "B");
    for (const char* key : {"AutoReplyString2", "AutoReplyString3", "AutoReplyString4"})
        EXPECT_EQ(saved("alice", key), "<absent>") << key;
    EXPECT_EQ(saved("alice", "AutoReplyTip"), "0");
    EXPECT_EQ(set.autoReplyTip, 0);
}

TEST_F(UserSetTest, PermissionItems)
{
    CUserSet set;
    // An item consists of its name, the yes or no that grants it, and a text that may hold a
    // number.
    set.SetOption({L"allow_muc_invite", L"yes", L"20"});
    set.SetOption({L"allow_edit_avatar", L"Yes", L""});
    set.SetOption({L"limit_send_picture", L"no", L"5"});
    set.SetOption({L"limit_muc_invite", L"yes", L"abc"});

    EXPECT_TRUE(set.HasPermission(L"allow_muc_invite"));
    EXPECT_FALSE(set.HasPermission(L"allow_edit_avatar")) << "only lower-case yes grants";
    EXPECT_FALSE(set.HasPermission(L"absent"));

    int32_t limit = -1;
    EXPECT_TRUE(set.GetPermissionLimit(L"allow_muc_invite", limit));
    EXPECT_EQ(limit, 20);
    // Setting -1 again shows that a refused item leaves the caller's variable untouched.
    limit = -1;
    EXPECT_FALSE(set.GetPermissionLimit(L"limit_send_picture", limit));
    EXPECT_EQ(limit, -1);
    // The result reports the grant, not whether the text is a number: abc gives true with a limit
    // of 0.
    EXPECT_TRUE(set.GetPermissionLimit(L"limit_muc_invite", limit));
    EXPECT_EQ(limit, 0);

    std::wstring text = L"untouched";
    EXPECT_FALSE(set.GetPermissionText(L"absent", text));
    EXPECT_EQ(text, L"untouched");
    // Unlike the limit, the text is handed out even when the item is refused. Only an unknown item
    // leaves it alone, so false doesn't mean that text is unchanged.
    EXPECT_FALSE(set.GetPermissionText(L"limit_send_picture", text));
    EXPECT_EQ(text, L"5");

    // An update replaces the texts of the item already known.
    set.SetOption({L"limit_send_picture", L"yes", L"9"});
    EXPECT_TRUE(set.GetPermissionLimit(L"limit_send_picture", limit));
    EXPECT_EQ(limit, 9);
    // Five calls to SetOption used four different names, so the update added no second entry.
    EXPECT_EQ(set.PermissionItems().size(), 4u);
}

TEST_F(UserSetTest, AvatarPathIsTheAvatarFolderAndId)
{
    CUserSet set;
    set.avatarId = L"0123456789abcdef0123456789abcdef";
    // The id is appended directly, with no separator or file extension put in between.
    EXPECT_EQ(set.GetAvatarPath(), platform::GetAvatarDir() + set.avatarId);
}
