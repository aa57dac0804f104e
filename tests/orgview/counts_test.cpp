// The departments' online counts as the directory keeps them from presence:
// right as soon as the structure is parsed, also for users whose presence
// arrived before it, and in step with every later change.
#include "directory/org_manager.h"

#include "imtest/sample_org.h"
#include "message/records.h"

#include <gtest/gtest.h>

using imtest::SampleId;

namespace {

PresenceRecord Presence(const std::wstring& uid, const std::wstring& status)
{
    PresenceRecord record;
    record.from = uid;
    record.status = status;
    record.present = PresenceRecord::kStatus;
    return record;
}

// "online/total" of a department.
std::string Counts(CUserOrgCtrlManager& directory, const std::wstring& id)
{
    const GroupNode* node = directory.store().FindGroup(id);
    if (!node || !node->group)
        return "unknown";
    return std::to_string(node->group->online.load()) + "/" + std::to_string(node->group->userTotal.load());
}

TEST(OrgCounts, PresenceBeforeAndAfterTheStructureCounts)
{
    imtest::SampleOrganisation org;
    ASSERT_TRUE(org.Load(imtest::SampleOrganisation::DefaultFolder()));
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(org.StructureReply().c_str()));
    CUserOrgCtrlManager directory;

    // Before the structure: held, the newest status of each user winning.
    directory.ApplyPresence(Presence(SampleId(L"carol"), L"available"), 0);
    directory.ApplyPresence(Presence(SampleId(L"bob"), L"away"), 0);
    directory.ApplyPresence(Presence(SampleId(L"dave"), L"available"), 0);
    directory.ApplyPresence(Presence(SampleId(L"dave"), L"unavailable"), 0);
    directory.ApplyPresence(Presence(L"stranger", L"available"), 0);
    EXPECT_EQ(directory.HeldStatuses(), 4u);

    ASSERT_TRUE(directory.ParseDocument(doc));
    EXPECT_EQ(directory.HeldStatuses(), 0u);
    EXPECT_EQ(Counts(directory, L"2"), "1/2"); // bob (away counts as signed in)
    EXPECT_EQ(Counts(directory, L"3"), "1/2"); // carol
    EXPECT_EQ(Counts(directory, L"1"), "2/4");
    UserEntry bob;
    ASSERT_TRUE(directory.store().FindUser(SampleId(L"bob"), bob));
    EXPECT_EQ(bob.status.load(), kStatusAway);

    // After it, each change moves the department and those above it.
    struct Step {
        std::wstring uid;
        const wchar_t* status;
        const char* research;
        const char* marketing;
        const char* company;
    };
    const Step steps[] = {
        {SampleId(L"dave"), L"dnd", "1/2", "2/2", "3/4"},         // signs in
        {SampleId(L"dave"), L"available", "1/2", "2/2", "3/4"},   // stays signed in
        {SampleId(L"alice"), L"available", "2/2", "2/2", "4/4"},
        {SampleId(L"bob"), L"unavailable", "1/2", "2/2", "3/4"},  // signs out
        {SampleId(L"bob"), L"unavailable", "1/2", "2/2", "3/4"},  // still out
        {L"stranger", L"available", "1/2", "2/2", "3/4"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(platform::W2UTF8(std::wstring(step.uid) + L" " + step.status));
        directory.ApplyPresence(Presence(step.uid, step.status), 0);
        EXPECT_EQ(Counts(directory, L"2"), step.research);
        EXPECT_EQ(Counts(directory, L"3"), step.marketing);
        EXPECT_EQ(Counts(directory, L"1"), step.company);
    }

    // Signing out leaves every count at 0.
    directory.SetAllOffline();
    EXPECT_EQ(Counts(directory, L"1"), "0/4");
}

// A member's mood is kept as presence brings it, also when it came before
// the structure; a presence without one leaves it.
TEST(OrgCounts, MoodsFollowPresence)
{
    imtest::SampleOrganisation org;
    ASSERT_TRUE(org.Load(imtest::SampleOrganisation::DefaultFolder()));
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(org.StructureReply().c_str()));
    CUserOrgCtrlManager directory;
    auto withMood = [](const std::wstring& uid, const std::wstring& mood) {
        PresenceRecord record = Presence(uid, L"available");
        record.mood = mood;
        record.present |= PresenceRecord::kMood;
        return record;
    };
    auto moodOf = [&](const wchar_t* name) {
        UserEntry entry;
        return directory.store().FindUser(SampleId(name), entry) ? entry.mood : L"(unknown)";
    };
    directory.ApplyPresence(withMood(SampleId(L"carol"), L"出差中"), 0);
    ASSERT_TRUE(directory.ParseDocument(doc));
    EXPECT_EQ(moodOf(L"carol"), L"出差中");
    directory.ApplyPresence(withMood(SampleId(L"bob"), L"开会"), 0);
    directory.ApplyPresence(Presence(SampleId(L"bob"), L"away"), 0);
    EXPECT_EQ(moodOf(L"bob"), L"开会");
    directory.ApplyPresence(withMood(SampleId(L"bob"), L""), 0);
    EXPECT_EQ(moodOf(L"bob"), L"");
}

} // namespace
