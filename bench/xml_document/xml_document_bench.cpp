// How much of raw pugixml's throughput the stanza wrapper keeps. Both sides
// take the same UTF-8 bytes of a set of typical stanzas and do what the
// session reader does with each: load, read the root name and the id
// attribute, and one attribute of a child element. The wrapper hands out
// wide strings; the raw side copies its results into narrow strings, so
// both give the caller values it owns.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "common/xml_document.h"
#include "ratio_reporter.h"
#include "platform/text.h"

namespace {

// One row of the test data. The pointers refer to string literals, so a row owns nothing and stays
// valid for the whole run. The two names are wide because the wrapper takes wide names; rawPass
// converts them to UTF-8 for its own side.
struct Stanza {
    // Names the row in main's error message; neither pass reads it.
    const char* what;
    // Zero-terminated, and its length is found by scanning for the terminator, so a stanza with a
    // NUL inside would be cut short there.
    const char* bytes;
    // Looked up directly under the root. Where several children share the name, the raw side takes
    // the first: for the roster that is the first of four groups.
    const wchar_t* child;
    // Read from that child. pugixml answers an absent attribute with an empty string, which is
    // what the raw side gets for the configuration reply, whose mail element has no id.
    const wchar_t* attribute;
};

// The set can grow without other edits: the item count comes from std::size, the byte count from
// totalBytes, and rawPass builds its name list from these rows in the same order. The mix does
// weigh on the ratio, as a long row takes a larger share of each pass than a short one. The
// literals must reach the program as UTF-8, because the raw side tells pugixml to expect exactly
// that.
const Stanza kStanzas[] = {
    {"auth reply",
         "<iq method=\"auth\" type=\"ok\" id=\"101\" from=\"\"><session key=\"8f14e45fceea167a5a36dedd4bea2543\"/></iq>",
         L"session", L"key"},
    {"roster",
         "<iq type=\"ok\" id=\"2\" method=\"roster\"><group name=\"我的好友\" pos=\"1\"><item uid=\"user000@example.org\" name"
         "=\"nick0\" realname=\"员工0\"/><item uid=\"user001@example.org\" name=\"nick1\" realname=\"员工1\"/><item uid=\"use"
         "r002@example.org\" name=\"nick2\" realname=\"员工2\"/><item uid=\"user003@example.org\" name=\"nick3\" realname"
         "=\"员工3\"/><item uid=\"user004@example.org\" name=\"nick4\" realname=\"员工4\"/><item uid=\"user005@example.org\""
         " name=\"nick5\" realname=\"员工5\"/><item uid=\"user006@example.org\" name=\"nick6\" realname=\"员工6\"/><item uid"
         "=\"user007@example.org\" name=\"nick7\" realname=\"员工7\"/><item uid=\"user008@example.org\" name=\"nick8\" rea"
         "lname=\"员工8\"/><item uid=\"user009@example.org\" name=\"nick9\" realname=\"员工9\"/><item uid=\"user010@example"
         ".org\" name=\"nick10\" realname=\"员工10\"/><item uid=\"user011@example.org\" name=\"nick11\" realname=\"员工11\"/>"
         "<item uid=\"user012@example.org\" name=\"nick12\" realname=\"员工12\"/><item uid=\"user013@example.org\" name="
         "\"nick13\" realname=\"员工13\"/></group><group name=\"同事\" pos=\"2\"><item uid=\"user014@example.org\" name=\"nic"
         "k14\" realname=\"员工14\"/><item uid=\"user015@example.org\" name=\"nick15\" realname=\"员工15\"/><item uid=\"user"
         "016@example.org\" name=\"nick16\" realname=\"员工16\"/><item uid=\"user017@example.org\" name=\"nick17\" realna"
         "me=\"员工17\"/><item uid=\"user018@example.org\" name=\"nick18\" realname=\"员工18\"/><item uid=\"user019@example"
         ".org\" name=\"nick19\" realname=\"员工19\"/><item uid=\"user020@example.org\" name=\"nick20\" realname=\"员工20\"/>"
         "<item uid=\"user021@example.org\" name=\"nick21\" realname=\"员工21\"/><item uid=\"user022@example.org\" name="
         "\"nick22\" realname=\"员工22\"/><item uid=\"user023@example.org\" name=\"nick23\" realname=\"员工23\"/><item uid=\""
         "user024@example.org\" name=\"nick24\" realname=\"员工24\"/><item uid=\"user025@example.org\" name=\"nick25\" re"
         "alname=\"员工25\"/></group><group name=\"客户\" pos=\"3\"><item uid=\"user026@example.org\" name=\"nick26\" realna"
         "me=\"员工26\"/><item uid=\"user027@example.org\" name=\"nick27\" realname=\"员工27\"/><item uid=\"user028@example"
         ".org\" name=\"nick28\" realname=\"员工28\"/><item uid=\"user029@example.org\" name=\"nick29\" realname=\"员工29\"/>"
         "<item uid=\"user030@example.org\" name=\"nick30\" realname=\"员工30\"/><item uid=\"user031@example.org\" name="
         "\"nick31\" realname=\"员工31\"/><item uid=\"user032@example.org\" name=\"nick32\" realname=\"员工32\"/><item uid=\""
         "user033@example.org\" name=\"nick33\" realname=\"员工33\"/></group><group name=\"黑名单\" type=\"sys\" pos=\"4\"><it"
         "em uid=\"user034@example.org\" name=\"nick34\" realname=\"员工34\"/><item uid=\"user035@example.org\" name=\"ni"
         "ck35\" realname=\"员工35\"/></group></iq>",
         L"group", L"name"},
    {"chat message",
         "<message from=\"user007@example.org\" to=\"user001@example.org\" type=\"chat\" time=\"2026-12-12 13:50:14\" "
         "id=\"0\"><body height=\"-12\" width=\"0\" escp=\"0\" ort=\"0\" weight=\"400\" italic=\"false\" underline=\"false\" s"
         "trikeout=\"false\" charset=\"134\" facename=\"宋体\" color=\"0\">下午三点开会，请带上季度报告。 See you &amp; thanks!</body><"
         "directpopup>0</directpopup></message>",
         L"body", L"facename"},
    {"presence list",
         "<presence type=\"list\" id=\"108\"><user from=\"user000@example.org\" awaytime=\"0\"><status>online</status>"
         "<mood>忙碌中</mood><avatar>d41d8cd98f00b204e9800998ecf8427e</avatar><vcard><name>员工0</name><gender>0</g"
         "ender></vcard></user><user from=\"user001@example.org\" awaytime=\"30\"><status>away</status><mood>忙碌中</"
         "mood><avatar>d41d8cd98f00b204e9800998ecf8427e</avatar><vcard><name>员工1</name><gender>1</gender></vca"
         "rd></user><user from=\"user002@example.org\" awaytime=\"60\"><status>busy</status><mood>忙碌中</mood><avata"
         "r>d41d8cd98f00b204e9800998ecf8427e</avatar><vcard><name>员工2</name><gender>0</gender></vcard></user><"
         "user from=\"user003@example.org\" awaytime=\"90\"><status>online</status><mood>忙碌中</mood><avatar>d41d8cd"
         "98f00b204e9800998ecf8427e</avatar><vcard><name>员工3</name><gender>1</gender></vcard></user><user from"
         "=\"user004@example.org\" awaytime=\"120\"><status>dnd</status><mood>忙碌中</mood><avatar>d41d8cd98f00b204e9"
         "800998ecf8427e</avatar><vcard><name>员工4</name><gender>0</gender></vcard></user><user from=\"user005@e"
         "xample.org\" awaytime=\"150\"><status>online</status><mood>忙碌中</mood><avatar>d41d8cd98f00b204e9800998ec"
         "f8427e</avatar><vcard><name>员工5</name><gender>1</gender></vcard></user></presence>",
         L"user", L"from"},
    {"configuration reply",
         "<iq type=\"ok\" id=\"104\" method=\"imset\"><domain>example.org</domain><idle_time_for_away_status>300</id"
         "le_time_for_away_status><imserver><wb_server_host>10.1.2.3</wb_server_host><wb_server_port>9100</wb_"
         "server_port><httpd_port>8000</httpd_port><stress_test_count>4</stress_test_count><stress_test_period"
         ">60</stress_test_period><stress_test_strategy>1</stress_test_strategy></imserver><mail><mail_version"
         ">v5</mail_version><mail_login_secret>c2VjcmV0</mail_login_secret><mail_login_API_secret>YXBp</mail_l"
         "ogin_API_secret><mail_login_AuthKey>a3k=</mail_login_AuthKey><smtp_host>smtp.example.org</smtp_host>"
         "<smtp_port>25</smtp_port><imap_host>imap.example.org</imap_host><imap_port>143</imap_port><web_mail_"
         "host>mail.example.org</web_mail_host><web_mail_port>80</web_mail_port></mail><panel><enabled_structu"
         "re>yes</enabled_structure><enabled_sns>yes</enabled_sns><enabled_mail_sso>no</enabled_mail_sso><enab"
         "led_sendmail>yes</enabled_sendmail><enabled_voice_message>no</enabled_voice_message><enabled_webstor"
         "e_sso>no</enabled_webstore_sso><enabled_show_weibo>yes</enabled_show_weibo><enabled_show_oa>yes</ena"
         "bled_show_oa><enabled_show_mail_addr>yes</enabled_show_mail_addr><enabled_show_pho>no</enabled_show_"
         "pho><enabled_show_tel>yes</enabled_show_tel><enabled_video>yes</enabled_video><enabled_sendfile>yes<"
         "/enabled_sendfile><enabled_sendsms>no</enabled_sendsms><enabled_skinchange>yes</enabled_skinchange><"
         "enabled_autologin>yes</enabled_autologin><enabled_msn>no</enabled_msn><enabled_multivideo>no</enable"
         "d_multivideo><enabled_remote_assist>no</enabled_remote_assist><enabled_voice>no</enabled_voice></pan"
         "el><custom><domain_logo_name>示例公司</domain_logo_name></custom><permission><item enable=\"yes\"><name>al"
         "low_muc_invite</name><limit>50</limit></item><item enable=\"yes\"><name>limit_muc_invite</name><limit>"
         "50</limit></item><item enable=\"yes\"><name>allow_send_offline_file</name><limit></limit></item><item "
         "enable=\"yes\"><name>limit_offline_file</name><limit>20480</limit></item><item enable=\"yes\"><name>limi"
         "t_send_picture</name><limit>2048</limit></item><item enable=\"yes\"><name>allow_file_transfers</name><"
         "limit></limit></item><item enable=\"yes\"><name>allow_sendfile_ingroup</name><limit></limit></item><it"
         "em enable=\"no\"><name>allow_system_message</name><limit></limit></item><item enable=\"yes\"><name>allow"
         "_edit_avatar</name><limit></limit></item><item enable=\"yes\"><name>allow_edit_nick</name><limit></lim"
         "it></item><item enable=\"no\"><name>allow_send_proclaim</name><limit></limit></item></permission><sns>"
         "<web_sns_host>http://sns.example.org</web_sns_host><web_sns_key>k1</web_sns_key></sns><weibo><web_we"
         "ibo_host>http://weibo.example.org</web_weibo_host><web_weibo_key>k2</web_weibo_key></weibo><oa><web_"
         "oa_host>http://oa.example.org</web_oa_host><web_oa_key>k3</web_oa_key></oa><SSO/><ftserver/><sysmsg/"
         "><stun/><AutoLogin>yes</AutoLogin></iq>",
         L"mail", L"id"},
};

// The bytes of one pass, terminators not counted. Both benchmarks call it after their timed loop,
// so its scan of the stanzas costs them nothing.
size_t totalBytes()
{
    size_t total = 0;
    for (const Stanza& s : kStanzas)
        total += std::string_view(s.bytes).size();
    return total;
}

// One pass over the stanzas through the wrapper.
void wrapperPass()
{
    for (const Stanza& s : kStanzas) {
        // As the session reader does: the document takes the received body
        // and parses it where it lies.
        CXmlDocument doc{std::string(s.bytes)};
        // Parsing in place writes into the text it parses, and the literals must not change, so
        // each turn of the loop gives the document a fresh std::string. That copy is part of the
        // measured time; the raw side has its counterpart inside load_buffer.
        doc.LoadInPlace();
        // Declared inside the loop on purpose of fairness: the strings start without capacity for
        // each stanza, as the raw side's do. Moved outside, they would reuse their buffers and
        // flatter the wrapper.
        std::wstring name, id, value;
        doc.GetRootNodeName(name);
        doc.GetRootNodeAttribute(L"id", id);
        doc.GetSubNodeAttribute(s.child, s.attribute, value);
        // Nobody uses the three results, so without these calls the compiler would be free to drop
        // work that leads to them.
        benchmark::DoNotOptimize(name);
        benchmark::DoNotOptimize(id);
        benchmark::DoNotOptimize(value);
    }
}

// The same pass with pugixml alone.
void rawPass()
{
    // Built on the first call and kept, so the conversion to UTF-8 is not paid again per stanza.
    // The call that builds it is slower, but InterleavedRatio counts the fastest slice of each
    // side, which leaves that one call out of the ratio.
    static const std::vector<std::pair<std::string, std::string>> names = [] {
        std::vector<std::pair<std::string, std::string>> list;
        // Entry i must belong to kStanzas[i], since the loop below pairs the two by index.
        for (const Stanza& s : kStanzas)
            list.emplace_back(platform::W2UTF8(s.child), platform::W2UTF8(s.attribute));
        return list;
    }();
    for (size_t i = 0; i < std::size(kStanzas); ++i) {
        std::string_view bytes(kStanzas[i].bytes);
        // A new document per stanza, as in wrapperPass, so that both sides pay for setting up and
        // tearing down a tree.
        pugi::xml_document doc;
        // load_buffer parses a private copy and leaves the literal untouched. Naming the encoding
        // spares pugixml the guess, and parse_default expands entities, such as the &amp; in the
        // chat message.
        doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_utf8);
        // The first element of the document, past any declaration or comment before it.
        pugi::xml_node root = doc.document_element();
        std::string name = root.name();
        std::string id = root.attribute("id").value();
        // The lookups can be chained without checks: pugixml returns a null handle for a missing
        // node or attribute, and the value of a null handle is an empty string, never a null
        // pointer.
        std::string value = root.child(names[i].first.c_str()).attribute(names[i].second.c_str()).value();
        benchmark::DoNotOptimize(name);
        benchmark::DoNotOptimize(id);
        benchmark::DoNotOptimize(value);
    }
}

// One iteration is a pass over the whole set, not one stanza, so with five rows 1000 iterations
// are reported as 5000 items. The times printed here are for reading; the ratio at the end of main
// is measured separately.
void BM_CXmlDocument(benchmark::State& state)
{
    for (auto _ : state)
        wrapperPass();
    state.SetItemsProcessed(state.iterations() * std::size(kStanzas));
    state.SetBytesProcessed(state.iterations() * totalBytes());
}
// Registration happens before main starts. A command line filter that leaves this benchmark out
// does not affect the ratio, which calls the pass functions directly.
BENCHMARK(BM_CXmlDocument);

// Sets the same counters from the same data as BM_CXmlDocument, so the two printed rates can be
// compared directly.
void BM_RawPugixml(benchmark::State& state)
{
    for (auto _ : state)
        rawPass();
    state.SetItemsProcessed(state.iterations() * std::size(kStanzas));
    state.SetBytesProcessed(state.iterations() * totalBytes());
}
BENCHMARK(BM_RawPugixml);

} // namespace

// Runs in three steps: check the stanzas through the wrapper, run the registered benchmarks, then
// measure the ratio in alternating slices. The exit code is 1 when a stanza fails the check, an
// argument is unknown or a figure was not taken.
int main(int argc, char** argv)
{
    // Every stanza must parse and answer on both sides, or the race is void.
    for (const Stanza& s : kStanzas) {
        CXmlDocument doc{std::string_view(s.bytes)};
        doc.Load();
        std::wstring value;
        // Both getters answer 0 for success. The second call overwrites value, which is fine
        // because only the return codes matter here.
        if (doc.GetRootNodeAttribute(L"id", value) != 0 || doc.GetSubNodeAttribute(s.child, s.attribute, value) != 0) {
            std::fprintf(stderr, "stanza \"%s\" does not load\n", s.what);
            // Leaves before anything is measured, so no figure appears for a set that one side
            // could not read.
            return 1;
        }
    }
    // Must come before the check below: Initialize removes the flags it knows from argc and argv,
    // and whatever remains is reported as unrecognized.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Notes a benchmark that stopped with an error in the shared run outcome, which ExitCode reads
    // at the end.
    benchsupport::CheckingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // 60 rounds of 200 calls make 12,000 passes per side, timed by the thread's CPU time. The
    // result is raw time over wrapper time: fastest slices of 9.3 ms raw and 10 ms wrapped give
    // 0.93, which meets the goal, while 12 ms wrapped would give about 0.78 and miss it.
    const double ratio = benchsupport::InterleavedRatio(wrapperPass, rawPass, 60, 200);
    // A ratio under 0.90 is marked as missed on its line but does not change the exit code.
    benchsupport::PrintRatio("CXmlDocument/pugixml throughput ratio", ratio, 0.90);
    return benchsupport::ExitCode();
}
