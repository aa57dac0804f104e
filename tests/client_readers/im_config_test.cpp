/*
 * Checks how a server's configuration reply is unpacked into the shared settings, the user's
 * settings and the process-wide stress test texts, and then saved to two files. Reply builds the
 * XML from groups a test can alter, and the fixture gives each test fresh settings objects and its
 * own folders, then runs the unpacking through Apply. Groups are read in a fixed order, so a
 * missing one leaves the earlier values in memory, skips the later ones and prevents saving. The
 * stress test texts outlive a single test, which makes the order of the tests matter.
 */
#include "message/im_config.h"
#include "stanza.h"

#include "platform/folders.h"
#include "platform/text.h"
#include "utility/imset.h"
#include "utility/user_set.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

namespace {

namespace fs = std::filesystem;

// Groups of a full reply, each replaceable by a test.
struct Reply {
    std::string mail = "<mail><mail_version>2</mail_version><mail_login_secret>ms</mail_login_secret>"
                       "<mail_login_API_secret>api</mail_login_API_secret><mail_login_AuthKey>ak</mail_login_AuthKey>"
                       "<smtp_host>smtp.x</smtp_host><smtp_port>25</smtp_port><imap_host>imap.x</imap_host>"
                       "<imap_port>143</imap_port><web_mail_host>web.x</web_mail_host><web_mail_port>80</web_mail_port></mail>";
    // "Yes" and "yes " are there to prove the exact match. The msn and voice elements say the
    // opposite of what the user object starts with, so a value taken from them would show.
    std::string panel = "<panel><enabled_structure>yes</enabled_structure><enabled_sns>yes</enabled_sns>"
                        "<enabled_mail_sso>yes</enabled_mail_sso><enabled_sendmail>no</enabled_sendmail>"
                        "<enabled_voice_message>yes</enabled_voice_message><enabled_webstore_sso>yes</enabled_webstore_sso>"
                        "<enabled_show_weibo>yes</enabled_show_weibo><enabled_show_oa>yes</enabled_show_oa>"
                        "<enabled_show_mail_addr>yes</enabled_show_mail_addr><enabled_show_pho>yes</enabled_show_pho>"
                        "<enabled_show_tel>yes</enabled_show_tel><enabled_video>Yes</enabled_video>"
                        "<enabled_sendfile>yes</enabled_sendfile><enabled_sendsms>yes </enabled_sendsms>"
                        "<enabled_skinchange>no</enabled_skinchange><enabled_autologin>yes</enabled_autologin>"
                        "<enabled_msn>no</enabled_msn><enabled_voice>yes</enabled_voice></panel>";
    std::string custom = "<custom><domain_logo_name>Example Corp</domain_logo_name></custom>";
    std::string imserver = "<imserver><wb_server_host>wb.x</wb_server_host><wb_server_port>9000</wb_server_port>"
                           "<httpd_port>8080</httpd_port><stress_test_count>7</stress_test_count>"
                           "<stress_test_period>30</stress_test_period><stress_test_strategy>2</stress_test_strategy></imserver>";
    // The first name comes twice, off with limit 1 and then on with limit 2, and the last item has
    // neither an enable attribute nor a limit.
    std::string permission = "<permission><item enable='no'><name>allow_muc_invite</name><limit>1</limit></item>"
                             "<item enable='yes'><name>limit_muc_invite</name><limit>20</limit></item>"
                             "<item enable='yes'><name>allow_muc_invite</name><limit>2</limit></item>"
                             "<item><name>allow_edit_nick</name></item></permission>";
    std::string sns = "<sns><web_sns_host>sns.x</web_sns_host><web_sns_key>k1</web_sns_key></sns>";
    std::string weibo = "<weibo><web_weibo_host>wb.x</web_weibo_host><web_weibo_key>k2</web_weibo_key></weibo>";
    std::string oa = "<oa><web_oa_host>oa.x</web_oa_host><web_oa_key>k3</web_oa_key></oa>";

    // A group whose string was emptied simply drops out, and the rest stays well-formed XML.
    std::string Xml() const
    {
        return "<iq type='ok' id='101'><domain>example.org</domain><idle_time_for_away_status>300</idle_time_for_away_status>"
               "<SSO/><ftserver/><sysmsg/><stun/><AutoLogin>1</AutoLogin><wboard_server_port>1</wboard_server_port>"
               + mail + panel + custom + imserver + permission + sns + weibo + oa + "</iq>";
    }
};

// The texts are process-wide: this test comes first, before any reply of the
// tests below has set them when the whole program runs in one process.
TEST(StressTestTexts, DefaultsBeforeAnyReply)
{
    // The defaults 4, 60 and 1 all differ from the 7, 30 and 2 in Reply, so a reply applied
    // earlier would be noticed.
    const StressTestTexts stress = GetStressTestTexts();
    EXPECT_EQ(stress.count, L"4");
    EXPECT_EQ(stress.period, L"60");
    EXPECT_EQ(stress.strategy, L"1");
}

class ConfigReplyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Naming the folder after the running test keeps the files of different tests apart.
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        m_folder = fs::path(platform::W2UTF8(platform::GetDataDir())) / ("config-" + name);
        // Leftovers of an aborted run must go, because FilesWritten looks only at whether a file
        // exists.
        fs::remove_all(m_folder);
        fs::create_directories(m_folder / "program");
        platform::SetAppPath(platform::UTF82W((m_folder / "program").string() + "/"));
        ASSERT_TRUE(platform::CreateIMDirsBy(platform::UTF82W((m_folder / "personal").string() + "/")));
        // The saved user settings are loaded again under this account name.
        m_user.account = L"a1";
        m_imset.imserver = L"im.example.org";
        // A marker: if it survives, the reply was not read as far as its sns group.
        m_imset.sns_host = L"old-sns";
        m_user.enable_msn = true;
    }
    void TearDown() override { fs::remove_all(m_folder); }

    // Keeps the parsed document alive for the whole call and passes on the result, which is false
    // when a group is missing.
    bool Apply(const Reply& reply)
    {
        auto doc = Stanza(reply.Xml());
        return UnPackIMConfig(*doc, &m_imset, &m_user);
    }
    // True if either file exists, so a false result proves that neither was written.
    bool FilesWritten() const
    {
        return fs::exists(platform::W2UTF8(CIMSet::FilePath())) || fs::exists(platform::W2UTF8(CUserSet::FilePath()));
    }

    fs::path m_folder;
    CIMSet m_imset;
    CUserSet m_user;
};

TEST_F(ConfigReplyTest, AFullReplyReachesEveryDestinationAndIsSaved)
{
    ASSERT_TRUE(Apply(Reply{}));
    EXPECT_EQ(m_imset.domain, L"Example Corp"); // the logo name replaces the domain
    EXPECT_EQ(m_imset.mailversion, L"2");
    EXPECT_EQ(m_imset.smtp_host, L"smtp.x");
    EXPECT_EQ(m_imset.smtp_port, L"25");
    EXPECT_EQ(m_imset.imap_host, L"imap.x");
    EXPECT_EQ(m_imset.imap_port, L"143");
    EXPECT_EQ(m_imset.webmail_host, L"web.x");
    EXPECT_EQ(m_imset.webmail_port, L"80");
    EXPECT_EQ(m_imset.idletime, L"300");
    EXPECT_EQ(m_imset.wbserver_host, L"wb.x");
    EXPECT_EQ(m_imset.wbserver_port, L"9000");
    EXPECT_EQ(m_imset.httpd_port, L"8080");
    EXPECT_EQ(m_imset.sns_host, L"sns.x");
    EXPECT_EQ(m_imset.sns_key, L"k1");
    EXPECT_EQ(m_imset.weibo_host, L"wb.x");
    EXPECT_EQ(m_imset.weibo_key, L"k2");
    EXPECT_EQ(m_imset.oa_host, L"oa.x");
    EXPECT_EQ(m_imset.oa_key, L"k3");
    EXPECT_EQ(m_imset.imserver, L"im.example.org"); // not the reply's

    EXPECT_EQ(m_user.mailLoginSecret, L"ms");
    EXPECT_EQ(m_user.mailLoginApiSecret, L"api");
    EXPECT_EQ(m_user.mailLoginAuthKey, L"ak");

    // "yes" exactly switches on; "Yes", "yes " and "no" switch off.
    EXPECT_TRUE(m_user.enable_struct);
    EXPECT_TRUE(m_user.enable_sns);
    EXPECT_TRUE(m_user.enable_mailsso);
    EXPECT_FALSE(m_user.enable_sendmail);
    EXPECT_TRUE(m_user.enable_voice_message);
    EXPECT_TRUE(m_user.enable_webstore_sso);
    EXPECT_TRUE(m_user.enable_show_weibo);
    EXPECT_TRUE(m_user.enable_show_oa);
    EXPECT_TRUE(m_user.enabled_show_mail_addr);
    EXPECT_TRUE(m_user.enabled_show_pho);
    EXPECT_TRUE(m_user.enabled_show_tel);
    EXPECT_FALSE(m_user.enable_video);
    EXPECT_TRUE(m_user.enable_sendfile);
    EXPECT_FALSE(m_user.enable_sendsms);
    EXPECT_FALSE(m_user.enable_skinchange);
    EXPECT_TRUE(m_user.enable_autolog);
    // Switches the reply does not own keep their values.
    EXPECT_TRUE(m_user.enable_msn);
    EXPECT_FALSE(m_user.enable_voice);

    // A later item of the same name replaces the earlier one.
    EXPECT_TRUE(m_user.HasPermission(L"allow_muc_invite"));
    // Starts at a value the reply does not contain, so the 20 must come from the call.
    int32_t limit = -1;
    EXPECT_TRUE(m_user.GetPermissionLimit(L"limit_muc_invite", limit));
    EXPECT_EQ(limit, 20);
    EXPECT_FALSE(m_user.HasPermission(L"allow_edit_nick"));
    // An item without an enable attribute is stored but not granted: it is in the list, yet
    // HasPermission says no.
    ASSERT_EQ(m_user.PermissionItems().count(L"allow_edit_nick"), 1u);

    const StressTestTexts stress = GetStressTestTexts();
    EXPECT_EQ(stress.count, L"7");
    EXPECT_EQ(stress.period, L"30");
    EXPECT_EQ(stress.strategy, L"2");

    // Both files are written; the server's keys stay out of imset.ini.
    CIMSet reloaded;
    // A fresh object shows what is on disk, not what is still in memory.
    reloaded.Load();
    EXPECT_EQ(reloaded.smtp_host, L"smtp.x");
    // The same key is k1 in m_imset, so the empty text shows that it was left out of the file.
    EXPECT_EQ(reloaded.sns_key, L"");
    CUserSet reloadedUser;
    ASSERT_TRUE(reloadedUser.Load(L"a1"));
    EXPECT_TRUE(reloadedUser.enable_sns);
    EXPECT_FALSE(reloadedUser.enable_video);
}

TEST_F(ConfigReplyTest, APanelElementThatIsMissingClearsItsSwitch)
{
    // Set beforehand, so that the false below comes from the missing element and not from the
    // default.
    m_user.enable_sendfile = true;
    Reply reply;
    const std::string element = "<enabled_sendfile>yes</enabled_sendfile>";
    // If the element's text in Reply changes, find returns npos and erase throws, so the test
    // cannot pass by removing nothing.
    reply.panel.erase(reply.panel.find(element), element.size());
    EXPECT_TRUE(Apply(reply));
    EXPECT_FALSE(m_user.enable_sendfile);
    EXPECT_TRUE(m_user.enable_sns);
}

TEST_F(ConfigReplyTest, AMissingGroupStopsTheReplyThereAndSavesNothing)
{
    Reply reply;
    reply.permission.clear();
    EXPECT_FALSE(Apply(reply));
    // Everything before the permission items is in memory ...
    EXPECT_EQ(m_imset.domain, L"Example Corp");
    // The imserver group is read before the permissions, so its values have already arrived when
    // the reading stops.
    EXPECT_EQ(m_imset.httpd_port, L"8080");
    EXPECT_TRUE(m_user.enable_sns);
    EXPECT_EQ(GetStressTestTexts().count, L"7");
    // ... nothing after it is, and neither file is written.
    EXPECT_EQ(m_imset.sns_host, L"old-sns");
    EXPECT_EQ(m_imset.oa_key, L"");
    EXPECT_FALSE(FilesWritten());
}

TEST_F(ConfigReplyTest, WithoutTheCustomGroupTheDomainStaysTheFirstOne)
{
    Reply reply;
    reply.custom.clear();
    EXPECT_FALSE(Apply(reply));
    // The domain element is taken first and the logo name would replace it later; with the custom
    // group gone, the first value remains.
    EXPECT_EQ(m_imset.domain, L"example.org");
    EXPECT_EQ(m_imset.idletime, L""); // read after the logo name
    EXPECT_FALSE(FilesWritten());
}

TEST_F(ConfigReplyTest, NoIqOrNoSettingsChangesNothing)
{
    // The value depends on which tests ran earlier in this process, so it is compared with itself
    // and not with a fixed number.
    const std::wstring stressBefore = GetStressTestTexts().count;
    auto wrongRoot = Stanza("<presence><domain>x</domain></presence>");
    EXPECT_FALSE(UnPackIMConfig(*wrongRoot, &m_imset, &m_user));
    EXPECT_EQ(m_imset.domain, L"");

    auto doc = Stanza(Reply{}.Xml());
    // With either target null, the other one must stay untouched too, which the checks below
    // confirm.
    EXPECT_FALSE(UnPackIMConfig(*doc, nullptr, &m_user));
    EXPECT_FALSE(UnPackIMConfig(*doc, &m_imset, nullptr));
    EXPECT_EQ(m_imset.domain, L"");
    EXPECT_FALSE(m_user.enable_sns);
    EXPECT_EQ(GetStressTestTexts().count, stressBefore);
    EXPECT_FALSE(FilesWritten());
}

TEST_F(ConfigReplyTest, AWindowHoldingTheSettingsLockNeverSeesAHalfWrittenReply)
{
    auto doc = Stanza(Reply{}.Xml());
    // A shared lock, as a reader takes it; the unpacking needs the mutex for itself and has to
    // wait.
    std::shared_lock reading(SettingsMutex());
    // Destroying this future waits for the thread, and it is destroyed before the lock above.
    // Leaving the test early while the lock is held would therefore hang, so the checks up to the
    // unlock must not be fatal ones.
    auto applied = std::async(std::launch::async, [&] { return UnPackIMConfig(*doc, &m_imset, &m_user); });
    // While the window reads, the parse thread waits with every value unwritten.
    EXPECT_EQ(applied.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_EQ(m_imset.domain, L"");
    EXPECT_FALSE(m_user.enable_sns);
    // Must come before get, which would otherwise wait for a thread that is itself waiting for
    // this lock.
    reading.unlock();
    EXPECT_TRUE(applied.get());
    EXPECT_EQ(m_imset.domain, L"Example Corp");
}

} // namespace
