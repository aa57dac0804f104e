// Version numbers, the command line, the two XML documents and what the
// dialog decides, all without a server or a screen.
#include "support.h"

#include "updater/command_line.h"
#include "updater/update_app.h"
#include "updater/update_view.h"
#include "updater/update_xml.h"
#include "updater/version_number.h"

#include <algorithm>

using namespace updater;

namespace {

// Each row compares the whole four-part array, so pieces that are missing or have no digits must
// come out as a real 0. A plus sign is accepted and a minus sign is kept, as "+2" giving 2 and
// "-3" giving -3 show.
TEST(VersionNumber, ParseAndCompare)
{
    struct Row {
        const char* text;
        std::array<int32_t, 4> parts;
    } parses[] = {
        {"3.0.2.6563", {3, 0, 2, 6563}},
        {"3.0.2.6563.9", {3, 0, 2, 6563}},  // extra pieces ignored
        {"3.0", {3, 0, 0, 0}},               // missing pieces are 0
        {"", {0, 0, 0, 0}},
        {" 1.+2.-3.x4", {1, 2, -3, 0}},      // atoi: blanks, signs, no digits
        {"99999999999.1.1.1", {INT32_MAX, 1, 1, 1}},  // clamped, not undefined
    };
    for (const auto& row : parses)
        EXPECT_EQ(VersionNumber::Parse(row.text).part, row.parts) << row.text;
    EXPECT_EQ(VersionNumber::Parse("1.2.3.4").ToText(), "1.2.3.4");

    struct Order {
        const char* a;
        const char* b;
        bool less;
        bool lessEqual;
    } orders[] = {
        {"3.0.2.6563", "3.0.10.1", true, true},  // by number, not as text
        {"3.0.2.6563", "3.0.2.6563", false, true},
        {"3.0.2.6564", "3.0.2.6563", false, false},
        {"-1.0.0.0", "0.0.0.0", true, true},      // signed
    };
    for (const auto& row : orders) {
        VersionNumber a = VersionNumber::Parse(row.a), b = VersionNumber::Parse(row.b);
        EXPECT_EQ(a < b, row.less) << row.a << " < " << row.b;
        EXPECT_EQ(a <= b, row.lessEqual) << row.a << " <= " << row.b;
    }
}

// A true return from ParaseCommandLine means an error, so EXPECT_FALSE further down marks the
// accepted command lines.
TEST(CommandLine, Table)
{
    // A full set of options that parses without error. Each row puts its extra option after these,
    // so a repeated key shows that the later value wins: "--cpath=" empties the path given here
    // and turns the result into an error.
    const std::vector<std::string> base = {"--host=10.0.0.1", "--sdest=/opt/ovik/downloadpkg", "--cpath=/opt/ovik",
                                           "--cname=OvikIM", "--version=3.0.2.1"};
    // Port 0 and an empty port both fall back to 8000, while text without digits is an error and
    // leaves 0 in the field. The port is compared on the error rows too.
    struct Row {
        const char* why;
        std::vector<std::string> extra;
        bool error;
        int port;
    } rows[] = {
        {"no port option", {}, false, 8000},
        {"port 0", {"--port=0"}, false, 8000},
        {"empty port", {"--port="}, false, 8000},
        {"explicit port", {"--port=8080"}, false, 8080},
        {"port without digits", {"--port=abc"}, true, 0},
        {"capitalised key is unknown", {"--Host=other"}, false, 8000},
        {"empty cpath", {"--cpath="}, true, 8000},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args = base;
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        UpdaterOptions options;
        EXPECT_EQ(ParaseCommandLine(args, options), row.error) << row.why;
        EXPECT_EQ(options.port, row.port) << row.why;
        // The host must survive every row; for "--Host=other" this proves that the misspelt key
        // did not overwrite it.
        EXPECT_EQ(options.host, "10.0.0.1") << row.why;
    }

    UpdaterOptions options;
    std::vector<std::string> unknown;
    EXPECT_FALSE(ParaseCommandLine({"/opt/ovik/update", "--cpath=/opt/my client", "--sdest=/tmp/dl/", "--cname=OvikIM",
                                    "--version=3.0--beta", "--host=h=x", "--bogus=1"},
                                   options, [&](const std::string& t) {
                                       // The trace callback receives ordinary lines as well, so
                                       // only those reporting an unrecognised option are counted.
                                       if (t.find("error command") != std::string::npos)
                                           unknown.push_back(t);
                                   }));
    EXPECT_EQ(options.cpath, "/opt/my client/");  // blank kept, separator added
    EXPECT_EQ(options.sdest, "/tmp/dl/");         // already ends with one
    EXPECT_EQ(options.version, "3.0--beta");      // not cut at "--"
    EXPECT_EQ(options.host, "h=x");               // everything after the first "="
    // The one report is for "--bogus=1". The program path at the front has no "=" and is not the
    // last argument, so it is passed over silently.
    EXPECT_EQ(unknown.size(), 1u);

    UpdaterOptions missing;
    // A host alone is not enough. The call also shows that the trace callback may be left out.
    EXPECT_TRUE(ParaseCommandLine({"--host=h"}, missing));

    // An option without "=" is skipped unless it is the last, which is
    // reported as unrecognised; option lines are cut at 1023 characters.
    std::vector<std::string> lines;
    auto collect = [&](const std::string& t) { lines.push_back(t); };
    std::vector<std::string> args = base;
    args.insert(args.begin(), "--flag");
    // Long enough to pass the trace limit, so that the stored value and the traced line can be
    // told apart: the option keeps all 2000 characters.
    args.push_back("--cname=" + std::string(2000, 'c'));
    args.push_back("--last");
    UpdaterOptions traced;
    // An unrecognised last option is reported in the trace but does not make the call fail.
    EXPECT_FALSE(ParaseCommandLine(args, traced, collect));
    EXPECT_EQ(traced.cname, std::string(2000, 'c'));
    // front() and back() on an empty vector are undefined, so the test has to stop here if nothing
    // was traced.
    ASSERT_FALSE(lines.empty());
    // rfind with position 0 can match only at the start, which makes it a "begins with" test.
    EXPECT_EQ(lines.front().rfind("--flag --host=10.0.0.1 --sdest=", 0), 0u);  // the whole line first
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& t) { return t.find("error command") != std::string::npos; }),
              1);
    EXPECT_EQ(lines.back(), " =  \n");
    auto longLine = std::find_if(lines.begin(), lines.end(),
                                 [](const std::string& t) { return t.rfind("cname = cc", 0) == 0; });
    // Stops the test before the end iterator would be dereferenced below.
    ASSERT_NE(longLine, lines.end());
    // "cname = " takes 8 characters and the value 2000, so at least 2008 are cut to 1023.
    EXPECT_EQ(longLine->size(), 1023u);
}

// Collects what a reader emits.
struct Collected {
    // Results pile up over successive parses of one object; nothing here clears them between
    // calls.
    std::vector<package> packages;
    std::vector<packageaction> actions;
    ParseUpdateXml reader;
    // The version given is the installed one, against which the reader decides whether an entry is
    // newer.
    explicit Collected(const char* current) : reader(VersionNumber::Parse(current))
    {
        // The callbacks hold this object's address. A copied or moved Collected would still append
        // to the original's vectors, so it has to stay where it was built.
        reader.onPackage = [this](const package& p) { packages.push_back(p); };
        reader.onPackageAction = [this](const packageaction& a) { actions.push_back(a); };
    }
};

// Of the seven entries three pass. The others fall out for an equal version, a missing
// description, a missing version and a negative size. The name of the enclosing block does not
// matter: "OtherName" works here as "OvikIM-Client" does below.
TEST(UpdateDescription, AcceptsOnlyNewerCompleteEntries)
{
    Collected c("3.0.2.6563");
    const char* xml = R"(<?xml version="1.0"?>
<update><OtherName>
  <entry><version>3.0.2.6563</version><url>same.zip</url><description>c2FtZQ==</description><restart-os>yes</restart-os></entry>
  <entry><version>3.0.2.6600</version><url>a.zip</url><description>YQ==</description><restart-os>yes</restart-os></entry>
  <entry><version>3.0.10.1</version><url>b.zip</url><description>Yg==</description><restart-os>Yes</restart-os>
         <size>123</size><sha256>ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789</sha256></entry>
  <entry><version>3.0.11.0</version><url>nodesc.zip</url><restart-os>yes</restart-os></entry>
  <entry><url>noversion.zip</url><description/><restart-os/></entry>
  <entry><version>3.0.12.0</version><url>badsize.zip</url><description/><restart-os/><size>-5</size></entry>
  <entry><version>3.0.13.0</version><url/><description/><restart-os/></entry>
</OtherName></update>)";
    // Rejected entries are skipped one by one and do not turn the result of the document into a
    // failure.
    EXPECT_EQ(c.reader.ParseUpdateDescriptionText(xml), PARSE_OK);
    // The entries are indexed below, so a wrong count has to end the test here.
    ASSERT_EQ(c.packages.size(), 3u);
    EXPECT_EQ(c.packages[0].url, "a.zip");
    EXPECT_TRUE(c.packages[0].restart);
    // An entry without a size element is still accepted and carries -1, whereas a written "-5"
    // causes rejection.
    EXPECT_EQ(c.packages[0].size, -1);
    EXPECT_EQ(c.packages[1].url, "b.zip");
    EXPECT_FALSE(c.packages[1].restart);  // only exactly "yes"
    EXPECT_EQ(c.packages[1].size, 123);
    // The mixed-case digest from the document is handed on in lower case.
    EXPECT_EQ(c.packages[1].sha256, "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789");
    EXPECT_EQ(c.packages[2].url, "");     // empty element reads as empty text

    // Text that is not well-formed fails to load, a root without a child has no client block, and
    // an empty client block is a valid document with nothing to offer.
    struct Row {
        const char* xml;
        int code;
    } rows[] = {
        {"<update>", PARSE_LOAD_FAILED},
        {"", PARSE_LOAD_FAILED},
        {"<update/>", PARSE_NO_CLIENT_BLOCK},
        {"<update><OvikIM-Client/></update>", PARSE_OK},
    };
    for (const auto& row : rows)
        EXPECT_EQ(c.reader.ParseUpdateDescriptionText(row.xml), row.code) << row.xml;
}

// The entry "skip-me" has no action element and is dropped, which leaves three actions from four
// files in document order. An empty priority reads as 0.
TEST(UpdateInfo, ReadsFileEntries)
{
    Collected c("3.0.0.0");
    const char* xml = R"(<info><version>3.0.1.0</version><files>
      <file name="OvikIM"><action>copy</action><priority>2</priority></file>
      <file name="skip-me"/>
      <file name="lib/libx.so"><action>Execute</action></file>
      <file name="setup"><action>execute</action><priority></priority></file>
    </files></info>)";
    EXPECT_EQ(c.reader.ParseUpdateInfoText(xml, "/pkg/"), PARSE_OK);
    ASSERT_EQ(c.actions.size(), 3u);
    EXPECT_EQ(c.actions[0].priority, 2);
    // The folder is the second argument of the call, passed on with the action.
    EXPECT_EQ(c.actions[0].folder, "/pkg/");
    EXPECT_EQ(c.actions[1].action, "Execute");  // a copy for the engine: case matters
    EXPECT_EQ(c.actions[2].priority, 0);

    struct Row {
        const char* xml;
        int code;
    } rows[] = {
        {"<info><files/></info>", PARSE_NO_VERSION},
        {"<info><version>3.0.0.0</version><files/></info>", PARSE_NOT_NEWER},
        {"<info><version>2.9.0.0</version><files/></info>", PARSE_NOT_NEWER},
        {"<info><version>3.0.1.0</version></info>", PARSE_NO_FILES},
    };
    for (const auto& row : rows)
        EXPECT_EQ(c.reader.ParseUpdateInfoText(row.xml, "/"), row.code) << row.xml;
}

// The file name alone selects the reader: "update-info.xml" yields actions and "update.xml" yields
// packages. The element names inside are arbitrary in both.
TEST(UpdateXmlFiles, ParseFileRoutesByName)
{
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.path() / "a/update-info.xml",
                           "<i><version>9.0.0.0</version><files><f name=\"x\"><action/></f></files></i>");
    testsupport::WriteFile(dir.path() / "update.xml", "<u><c><e><version>9.0.0.0</version><url>p.zip</url>"
                                                      "<description/><restart-os/></e></c></u>");
    Collected c("1.0.0.0");
    // Starts at a value other than 0, so the success code seen below must have been written by the
    // call.
    int result = -1;
    c.reader.ParseFile(dir.str() + "a/update-info.xml", &result);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(c.actions.size(), 1u);
    // The folder comes from the path of the parsed file and keeps its closing separator.
    EXPECT_EQ(c.actions[0].folder, dir.str() + "a/");
    c.reader.ParseFile(dir.str() + "update.xml", &result);
    EXPECT_EQ(c.packages.size(), 1u);
    // A marker value: a file name that matches neither document must leave the caller's result
    // untouched.
    result = 77;
    c.reader.ParseFile(dir.str() + "other.xml", &result);
    EXPECT_EQ(result, 77);
    c.reader.ParseFile(dir.str() + "missing/update.xml", &result);
    EXPECT_EQ(result, PARSE_NO_FILE);
    EXPECT_STREQ(ResultText(PARSE_NOT_NEWER), "current version more than version in the xml'file ");
    EXPECT_STREQ(ResultText(99), "unknow error");
}

// The restart decision follows the latest status, so the order of the calls matters: None before
// any status, then Forced, AskThenForced and Plain as the statuses change.
TEST(UpdateView, StatusEffectsAndRestart)
{
    UpdateViewModel model;
    EXPECT_EQ(model.RestartDecision(), RestartKind::None);
    StatusEffect effect = model.OnStatus(STATUS_NO_CONNECTION);
    EXPECT_STREQ(effect.text, "连接服务器失败");
    EXPECT_TRUE(effect.showProgressView && effect.hideDownload && effect.enableFinish);
    EXPECT_FALSE(effect.finishDone);
    EXPECT_EQ(model.RestartDecision(), RestartKind::Forced);
    // An unknown status has no text, so whoever uses the effect must expect a null pointer.
    EXPECT_EQ(model.OnStatus(42).text, nullptr);
    effect = model.OnStatus(STATUS_FAILED);
    EXPECT_TRUE(effect.finishDone);
    EXPECT_EQ(model.RestartDecision(), RestartKind::AskThenForced);
    model.OnStatus(STATUS_SUCCEEDED);
    EXPECT_EQ(model.RestartDecision(), RestartKind::Plain);

    // The window may not be closed from StartRun until RunFinished.
    model.StartRun();
    EXPECT_FALSE(model.CanClose());
    model.RunFinished();
    EXPECT_TRUE(model.CanClose());
}

// Positions run from 0 to 5000: 500 of 1000 gives 2500, and 3000 of 1000 stops at 5000. A total
// that is zero, negative or not a number gives 0, as does a negative amount done.
TEST(UpdateView, ProgressStaysInRange)
{
    struct Row {
        double total, done;
        int position;
    } rows[] = {
        {1000, 500, 2500}, {1000, 1000, 5000}, {1000, 3000, 5000},  // more than announced
        {0, 10, 0},        {-1, 10, 0},        {1000, -5, 0},
        {std::numeric_limits<double>::quiet_NaN(), 1, 0},
    };
    for (const auto& row : rows)
        EXPECT_EQ(UpdateViewModel::ProgressPosition(row.total, row.done), row.position) << row.total << " " << row.done;
}

// Two levels of damage are treated differently. Broken base64 empties the whole text, while an
// invalid UTF-8 sequence loses only its own bytes and the readable ones around it stay.
TEST(UpdateView, DescriptionsDecodeSafely)
{
    struct Row {
        const char* base64;
        std::string text;
        const char* why;
    } rows[] = {
        {"5L+u5aSN", "修复", "UTF-8 Chinese"},
        {"aGVsbG8=", "hello", "padding"},
        {"aGVsbG8", "", "length not a multiple of four"},
        {"aGV*bG8=", "", "character outside the alphabet"},
        {"YQBi", "a", "ends at the first zero byte"},
        {"YeS/", "a", "sequence cut off at the end is dropped"},
        {"/2E=", "a", "invalid lead byte dropped"},
        {"8J+YgA==", "\xF0\x9F\x98\x80", "four-byte sequence kept"},
        {"7aCA", "", "surrogate dropped"},
    };
    for (const auto& row : rows) {
        package item;
        item.description = row.base64;
        EXPECT_EQ(DecodeDescription(item), row.text) << row.why;
    }

    // AddPackage returns the version as text and puts a block at the top of the details: version,
    // colon, line break, decoded description and an empty line.
    UpdateViewModel model;
    package first, second;
    first.version = VersionNumber::Parse("3.0.1.0");
    first.description = "b25l";  // "one"
    second.version = VersionNumber::Parse("3.0.2.0");
    second.description = "dHdv";  // "two"
    EXPECT_EQ(model.AddPackage(first), "3.0.1.0");
    model.AddPackage(second);
    EXPECT_EQ(model.details(), "3.0.2.0:\ntwo\n\n3.0.1.0:\none\n\n");  // latest on top
    EXPECT_EQ(model.rows(), 2);
}

} // namespace
