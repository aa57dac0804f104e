/*
 * Keeps votes in one XML file, held in memory as a document between Open and Close. Open has to
 * succeed first; until then the loading and changing methods return without doing anything. Every
 * change is made in the document and followed by a save of the whole file. Whether a vote is
 * current or expired is not stored but worked out from its expiry time when votes are loaded. Text
 * is UTF-8 in the document and wide in the records.
 */
#include "modules/vote_store.h"

#include "event/client_log.h"
#include "message/stanza_readers.h"
#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/text.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string U8(const std::wstring& text)
{
    return platform::W2UTF8(text);
}

std::wstring W(const char* text)
{
    return platform::UTF82W(text ? text : "");
}

bool fileExists(const std::string& path)
{
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0;
}

} // namespace

// On a miss, found is cleared, so a pointer left from an earlier search cannot be mistaken for a
// hit. Null entries in the list are skipped.
bool FindVoteInList(const VoteList& list, const std::wstring& id, VoteRecordPtr* found)
{
    for (const VoteRecordPtr& record : list) {
        if (record && record->id == id) {
            if (found)
                *found = record;
            return true;
        }
    }
    if (found)
        found->reset();
    return false;
}

VoteStore::VoteStore(std::wstring path, TimeSource now)
    : m_path(std::move(path)), m_now(std::move(now))
{
    if (m_path.empty())
        m_path = platform::GetPersonalDir() + L"VoteDB.xml";
    // The default clock counts in seconds, so expire-time is compared as seconds too. Passing
    // another source allows a fixed time.
    if (!m_now)
        m_now = [] { return static_cast<int64_t>(std::time(nullptr)); };
}

VoteStore::~VoteStore()
{
    Close();
}

// Returns 1 when the store is usable and 0 when not. A readable file is used as it is; a missing
// one is replaced by an empty document, and so is an unreadable one after being moved aside.
int VoteStore::Open()
{
    if (m_open)
        return 1;
    // The XML library is part of the program: making the document cannot
    // fail for want of a parser, so there is no message for that
    // ("无法创建DOMDocument对象，请检查是否安装了MS XML Parser 运行库!").
    m_document = std::make_unique<pugi::xml_document>();
    const std::string path = U8(m_path);
    // What a save killed half-way left: the fixed temporary of earlier
    // versions and the atomic writer's.
    ::unlink((path + ".tmp").c_str());
    // For "/a/b/VoteDB.xml" this passes "/a/b/" and "VoteDB.xml". A bare file name has no folder
    // part and is left out.
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos)
        platform::RemoveStaleTemporaries(path.substr(0, slash + 1), path.substr(slash + 1));
    const pugi::xml_parse_result parsed = m_document->load_file(path.c_str());
    if (parsed) {
        m_root = m_document->document_element();
        // Whatever the document element is called, it holds the votes.
        if (m_root) {
            m_open = true;
            return 1;
        }
    }
    // A missing file is the normal first start and needs no warning.
    if (fileExists(path)) {
        // Keep what cannot be read: the votes it held may still be wanted.
        const std::string aside = platform::KeepDamagedAside(path);
        // Opening has to fail here: going on would let the save below overwrite the only copy of
        // those votes.
        if (aside.empty()) {
            platform::Write_LogA(ClientLog(), 1, 1, __FILE__, __LINE__, "VoteDB.xml cannot be read nor moved aside");
            m_document.reset();
            m_root = {};
            return 0;
        }
        platform::Write_LogA(ClientLog(), 1, 1, __FILE__, __LINE__, "VoteDB.xml cannot be read; kept as %s",
                           aside.c_str());
    }
    // Empties the document but keeps the object, so leftovers of a failed parse do not end up next
    // to the new root.
    m_document->reset();
    m_root = m_document->append_child("data");
    if (!m_root) {
        m_document.reset();
        return 0;
    }
    // The result does not matter for opening. If the file cannot be written, the store still works
    // in memory, and later changes try to save again.
    save();
    m_open = true;
    return 1;
}

// Appends to the list without clearing it. A vote is current while its expiry lies after now: with
// now at 1000, an expiry of 1001 is current and 1000 is expired.
int VoteStore::LoadVotes(VoteList& list, int voteClass) const
{
    if (!m_open)
        return 1;
    const int64_t now = m_now();
    // The "option" here is the attribute telling single from multiple choice, not the child
    // elements of the same name. A vote lacking one of these attributes is skipped but stays in
    // the file.
    static const char* const required[] = {"id", "title", "create-time", "expire-time", "total", "owner", "option"};
    for (pugi::xml_node vote = m_root.child("Vote"); vote; vote = vote.next_sibling("Vote")) {
        bool complete = true;
        for (const char* name : required)
            complete = complete && !vote.attribute(name).empty();
        if (!complete)
            continue;
        const int64_t expires = ParseDecimal64(W(vote.attribute("expire-time").value()));
        const int found = expires > now ? kCurrent : kExpired;
        if (found != voteClass)
            continue;
        auto record = std::make_shared<VoteRecord>();
        record->id = W(vote.attribute("id").value());
        record->title = W(vote.attribute("title").value());
        record->owner = W(vote.attribute("owner").value());
        record->createTime = W(vote.attribute("create-time").value());
        record->expireTime = W(vote.attribute("expire-time").value());
        record->total = ParseDecimal(W(vote.attribute("total").value()));
        record->single = std::string_view(vote.attribute("option").value()) == "single" ? 1 : 0;
        for (pugi::xml_node option = vote.child("option"); option; option = option.next_sibling("option")) {
            // Text and total are added in pairs, so both vectors have the same length and share
            // their index.
            record->optionTexts.push_back(W(option.text().get()));
            record->optionTotals.push_back(ParseDecimal(W(option.attribute("total").value())));
        }
        list.push_back(std::move(record));
    }
    return 0;
}

// Expects a freshly made node: attributes and options are appended, so filling a used node would
// duplicate them.
void VoteStore::fillVote(pugi::xml_node vote, const VoteRecord& record)
{
    vote.append_attribute("id") = U8(record.id).c_str();
    vote.append_attribute("total") = std::to_string(record.total).c_str();
    vote.append_attribute("owner") = U8(record.owner).c_str();
    vote.append_attribute("option") = record.single == 1 ? "single" : "multi";
    vote.append_attribute("create-time") = U8(record.createTime).c_str();
    vote.append_attribute("expire-time") = U8(record.expireTime).c_str();
    vote.append_attribute("title") = U8(record.title).c_str();
    const bool withTotals = !record.optionTotals.empty();
    for (size_t i = 0; i < record.optionTexts.size(); ++i) {
        pugi::xml_node option = vote.append_child("option");
        option.text().set(U8(record.optionTexts[i]).c_str());
        option.append_attribute("id") = std::to_string(i).c_str();
        // Three texts with the totals {4, 1} are written as 4, 1 and 0. Without any totals the
        // attribute is left out.
        if (withTotals)
            option.append_attribute("total") =
                std::to_string(i < record.optionTotals.size() ? record.optionTotals[i] : 0).c_str();
    }
}

void VoteStore::AddVote(const VoteRecord* record)
{
    if (!m_open || !record)
        return;
    pugi::xml_node old = findVote(record->id);
    // An existing vote is replaced at its own place, which keeps the file order. The old node
    // marks that place, so it is removed after the insertion.
    pugi::xml_node vote = old ? m_root.insert_child_before("Vote", old) : m_root.append_child("Vote");
    if (old)
        m_root.remove_child(old);
    fillVote(vote, *record);
    save();
}

pugi::xml_node VoteStore::findVote(const std::wstring& id) const
{
    // Compared as UTF-8, the form in which the document holds it.
    const std::string wanted = U8(id);
    for (pugi::xml_node vote = m_root.child("Vote"); vote; vote = vote.next_sibling("Vote")) {
        pugi::xml_attribute attribute = vote.attribute("id");
        if (!attribute.empty() && wanted == attribute.value())
            return vote;
    }
    return {};
}

// Totals are matched to options by position, not by id. Options beyond the given totals keep their
// old numbers, and missing attributes are added. An unknown vote changes nothing, though the file
// is still written.
void VoteStore::UpdateTotals(const VoteRecord* record)
{
    if (!m_open || !record)
        return;
    if (pugi::xml_node vote = findVote(record->id)) {
        pugi::xml_attribute total = vote.attribute("total");
        if (total.empty())
            total = vote.append_attribute("total");
        total = std::to_string(record->total).c_str();
        size_t index = 0;
        for (pugi::xml_node option = vote.child("option"); option && index < record->optionTotals.size();
             option = option.next_sibling("option"), ++index) {
            pugi::xml_attribute optionTotal = option.attribute("total");
            if (optionTotal.empty())
                optionTotal = option.append_attribute("total");
            optionTotal = std::to_string(record->optionTotals[index]).c_str();
        }
    }
    save();
}

void VoteStore::DeleteVote(const std::wstring& id)
{
    if (!m_open || id.empty())
        return;
    if (pugi::xml_node vote = findVote(id))
        m_root.remove_child(vote);
    save();
}

void VoteStore::Close()
{
    // The root refers into the document, so it is cleared before the document is freed. Nothing is
    // saved here because each change already was. A second call does no harm.
    m_root = {};
    m_document.reset();
    m_open = false;
}

// Needs a document but not m_open, as Open calls it before setting that flag. On failure the
// change stays in memory and goes out with the next successful save.
bool VoteStore::save()
{
    std::ostringstream out;
    m_document->save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    std::string error;
    // The mode 0600 lets only the file's owner read and write it.
    m_lastSaveOk = platform::WriteFileAtomically(U8(m_path), out.str(), {0600}, &error);
    if (!m_lastSaveOk)
        platform::Write_LogA(ClientLog(), 1, 1, __FILE__, __LINE__, "VoteDB.xml could not be written: %s",
                           error.c_str());
    return m_lastSaveOk;
}
