/*
 * Remembers which announcements have been read, as an XML file with a "data" root and one "ID"
 * child per mark. Load reads the file or starts an empty one, and the other methods work on the
 * document it leaves in memory. Each new mark writes the whole file again. If a damaged file can
 * be neither read nor moved aside, writing stops and the marks last as long as the object.
 */
#include "proclaim/proclaim_store.h"

#include "proclaim/feature_context.h"

#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/text.h"

#include <sstream>
#include <sys/stat.h>

namespace {

bool FileExists(const std::string& path)
{
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0;
}

} // namespace

ProclaimStore::ProclaimStore(std::wstring path) : m_path(std::move(path))
{
    if (m_path.empty())
        m_path = platform::GetPersonalDir() + L"ProclaimDB.xml";
}

bool ProclaimStore::Load()
{
    m_document = std::make_unique<pugi::xml_document>();
    // A pugixml node is a handle into its document, so the old root must not outlive the document
    // just replaced.
    m_root = pugi::xml_node();
    const std::string path = platform::W2UTF8(m_path);
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos)
        platform::RemoveStaleTemporaries(path.substr(0, slash + 1), path.substr(slash + 1));

    const pugi::xml_parse_result parsed = m_document->load_file(path.c_str());
    // Well-formed XML with another root counts as unreadable too. A file that does not exist skips
    // the rescue below and becomes an empty store.
    if (parsed && std::string(m_document->document_element().name()) == "data") {
        m_root = m_document->document_element();
        return true;
    }
    if (FileExists(path)) {
        // Not a store we can read: keep it for the user rather than lose the marks.
        m_keptAside = platform::KeepDamagedAside(path);
        if (m_keptAside.empty()) {
            m_writable = false;
            FeatureLog(__FILE__, L"ProclaimDB.xml cannot be read nor moved aside; read marks are kept in memory");
        } else {
            FeatureLog(__FILE__, L"ProclaimDB.xml could not be read and was moved aside to " +
                                     platform::UTF82W(m_keptAside.c_str()));
        }
    }
    m_document->reset();
    m_root = m_document->append_child("data");
    // A failed write does not change the result: the marks still work in memory.
    Save();
    return true;
}

bool ProclaimStore::IsRead(const std::wstring& id)
{
    // Loads on demand, which MarkRead does not do.
    if (m_root.empty() && !Load())
        return false;
    const std::string wanted = platform::W2UTF8(id);
    for (pugi::xml_node mark : m_root.children("ID"))
        if (wanted == mark.text().get())
            return true;
    return false;
}

// False means that nothing is loaded or that the file was not written; in the second case the mark
// still counts in memory. A repeated id adds another node, but IsRead stops at the first match.
bool ProclaimStore::MarkRead(const std::wstring& id)
{
    if (m_root.empty())
        return false;
    m_root.append_child("ID").text().set(platform::W2UTF8(id).c_str());
    return Save();
}

std::vector<std::wstring> ProclaimStore::Marks() const
{
    std::vector<std::wstring> marks;
    for (pugi::xml_node mark : m_root.children("ID"))
        marks.push_back(platform::UTF82W(mark.text().get()));
    return marks;
}

bool ProclaimStore::Save()
{
    // Not writing here is what keeps a damaged file that could not be moved aside from being
    // overwritten.
    if (!m_writable || !m_document)
        return false;
    std::ostringstream out;
    m_document->save(out, "\t", pugi::format_default | pugi::format_no_declaration, pugi::encoding_utf8);
    std::string error;
    if (!platform::WriteFileAtomically(platform::W2UTF8(m_path), out.str(), {}, &error)) {
        FeatureLog(__FILE__, L"ProclaimDB.xml not written: " + platform::UTF82W(error.c_str()));
        return false;
    }
    return true;
}
