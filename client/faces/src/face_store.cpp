/*
 * Keeps the custom faces: a folder of picture files under random names, and an XML index that
 * holds their names, tips and order. The add, delete, export and import commands each load the
 * index anew and keep nothing between calls. When faces are added, the file is written before the
 * index names it; when they are deleted, the index is saved before the file goes. A stop in
 * between thus leaves a stray file and not an entry without a picture. Packages are read and
 * written through face_package.h.
 */
#include "faces/face_store.h"

#include "faces/face_package.h"

#include "common/xml_document.h"
#include "platform/atomic_file.h"
#include "platform/text.h"

#include <cerrno>
#include <cstdio>
#include <sstream>
#include <fstream>
#include <iterator>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace faces {

namespace {

// NotFound is separate because callers treat it differently: AddCustomFaces stops at a missing
// source but skips an unreadable one, and Load reports Missing instead of Damaged.
enum class ReadResult { Ok, NotFound, Failed, TooLarge };

ReadResult ReadWholeFile(const std::string& path, std::string& bytes, uint64_t cap)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? ReadResult::NotFound : ReadResult::Failed;
    }
    // Only regular files are opened; opening a pipe, for instance, could block the caller.
    if (!S_ISREG(st.st_mode)) {
        return ReadResult::Failed;
    }
    // Checking the size first avoids reading a huge file into memory. The check after the read
    // covers a file that grew in the meantime.
    if (static_cast<uint64_t>(st.st_size) > cap) {
        return ReadResult::TooLarge;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return ReadResult::Failed;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (bytes.size() > cap) {
        return ReadResult::TooLarge;
    }
    return in.bad() ? ReadResult::Failed : ReadResult::Ok;
}

// Compares sizes first and then blocks of 4096 bytes; 10000 bytes take reads of 4096, 4096 and
// 1808. A missing file never matches, while an empty file matches empty bytes without a read.
bool SameBytesAsFile(const std::string& path, std::string_view bytes)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) != bytes.size()) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    char block[4096];
    size_t at = 0;
    while (in && at < bytes.size()) {
        in.read(block, sizeof block);
        const auto n = static_cast<size_t>(in.gcount());
        if (n == 0 || at + n > bytes.size() || bytes.substr(at, n) != std::string_view(block, n)) {
            return false;
        }
        at += n;
    }
    return at == bytes.size();
}

} // namespace

// ---- Index -----------------------------------------------------------------

bool IsPlainFaceFileName(std::string_view name)
{
    // Names from the index are appended to the folder path for reading and deleting, so one that
    // leads elsewhere must not get in. "cat.gif" passes; "../cat.gif" and "a/b.gif" do not. A zero
    // byte would cut the path short in the system calls.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Fails only if the text cannot be parsed or the root has another name. A face with an unusable
// file name is left out while the others stay, so the next Save writes the index without it.
bool FaceIndex::ParseXml(std::string_view xml, std::vector<FaceEntry>& entries)
{
    entries.clear();
    pugi::xml_document doc;
    if (!LoadXmlTextA(doc, xml)) {
        return false;
    }
    const pugi::xml_node root = doc.document_element();
    if (std::string_view(root.name()) != "customface") {
        return false;
    }
    for (const pugi::xml_node face : root.children("face")) {
        const std::string file = face.text().get();
        if (!IsPlainFaceFileName(file)) {
            continue;
        }
        entries.push_back({file, platform::UTF82W(face.attribute("tip").value())});
    }
    return true;
}

std::string FaceIndex::ToXml() const
{
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("customface");
    for (const FaceEntry& entry : m_entries) {
        pugi::xml_node face = root.append_child("face");
        face.append_attribute("tip").set_value(platform::W2UTF8(entry.tip).c_str());
        face.text().set(entry.file.c_str());
    }
    return GetNodeXmlA(root);
}

// Whatever the result, the entries are those just read or none at all. After Missing or Damaged
// the object is an empty index that can be filled and saved, which is how the first face creates
// the file.
FaceIndex::LoadResult FaceIndex::Load()
{
    m_entries.clear();
    const std::string path = m_folder + kFaceIndexName;
    std::string text;
    // The limit is 64 MiB. A file that is too large or cannot be read is reported as Damaged but
    // stays where it is; only text that fails to parse is handed to KeepDamagedAside.
    switch (ReadWholeFile(path, text, 64u * 1024 * 1024)) {
    case ReadResult::Ok:
        break;
    case ReadResult::NotFound:
        return LoadResult::Missing;
    default:
        return LoadResult::Damaged;
    }
    if (!ParseXml(text, m_entries)) {
        m_entries.clear();
        // This has to happen before a Save writes a new index to the same path.
        platform::KeepDamagedAside(path);
        return LoadResult::Damaged;
    }
    return LoadResult::Loaded;
}

bool FaceIndex::Save() const
{
    return platform::WriteFileAtomically(m_folder + kFaceIndexName, ToXml());
}

int FaceIndex::Find(std::string_view file) const
{
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].file == file) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// ---- Names -------------------------------------------------------------------

// A face's file name is a random (version 4) UUID's 32 hex digits, drawn
// from the system's random source where Windows asks CoCreateGuid.
std::string MakeFaceFileName(std::string_view extension)
{
    std::random_device random;
    unsigned char bytes[16];
    for (size_t i = 0; i < sizeof bytes; i += 4) {
        // Each draw supplies four bytes, lowest first, so four draws fill all 16.
        const uint32_t r = random();
        for (size_t k = 0; k < 4; ++k) {
            bytes[i + k] = static_cast<unsigned char>(r >> (8 * k));
        }
    }
    // The upper half of the byte is replaced and the lower half stays random: 0xAB becomes 0x4B.
    // Two lines down only the top two bits are fixed, so 0xFF becomes 0xBF.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);   // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);   // variant
    std::string name;
    name.reserve(32 + extension.size());
    static const char digits[] = "0123456789abcdef";
    for (unsigned char b : bytes) {
        name.push_back(digits[b >> 4]);
        name.push_back(digits[b & 15]);
    }
    // The extension is appended as given, so it has to bring its own dot, as the result of
    // SourceExtension does.
    name.append(extension);
    return name;
}

// The folder part is cut off first, so a dot in a folder name does not count: "/a.b/cat" gives an
// empty string and "/a.b/cat.png" gives ".png".
std::string SourceExtension(std::string_view path)
{
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot));
}

bool IsSameFaceFile(const std::string& a, const std::string& b)
{
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0 || sa.st_size != sb.st_size) {
        return false;
    }
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) {
        return false;
    }
    char ba[4096], bb[4096];
    // Both files are read in equal steps, and two empty reads together mean the end was reached
    // without a difference. For two equal files of 4096 bytes that is the second round.
    for (;;) {
        fa.read(ba, sizeof ba);
        fb.read(bb, sizeof bb);
        const auto na = fa.gcount(), nb = fb.gcount();
        if (na != nb || std::string_view(ba, static_cast<size_t>(na)) != std::string_view(bb, static_cast<size_t>(nb))) {
            return false;
        }
        if (na == 0) {
            return true;
        }
    }
}

// ---- Commands ------------------------------------------------------------------

AddFacesOutcome AddCustomFaces(const std::string& folder, const std::vector<std::string>& sources,
                               const std::wstring& tip)
{
    // The index is saved after each face, so a stop at a later source keeps the earlier ones, and
    // out.added names exactly those.
    AddFacesOutcome out;
    FaceIndex index(folder);
    const bool loaded = index.Load() == FaceIndex::LoadResult::Loaded;
    if (loaded && sources.size() == 1) {
        struct stat st {};
        if (::stat(sources[0].c_str(), &st) == 0 && st.st_size < 1) {
            out.result = AddFacesResult::EmptyFile;
            return out;
        }
    }
    for (const std::string& source : sources) {
        std::string bytes;
        const ReadResult read = ReadWholeFile(source, bytes, kMaxFaceFileBytes);
        if (read == ReadResult::NotFound) {
            out.result = AddFacesResult::NotFound;
            return out;
        }
        // An unreadable or oversized source is passed over and the rest go on, unlike a missing
        // one, which ends the command.
        if (read != ReadResult::Ok) {
            continue;
        }
        const std::string name = MakeFaceFileName(SourceExtension(source));
        if (!platform::WriteFileAtomically(folder + name, bytes)) {
            continue;
        }
        index.Entries().push_back({name, tip});
        if (!index.Save()) {
            // Takes back both the entry and the file just written, so the folder keeps no picture
            // that the index does not name.
            index.Entries().pop_back();
            ::unlink((folder + name).c_str());
            out.result = AddFacesResult::IndexFailed;
            return out;
        }
        out.added.push_back(name);
    }
    return out;
}

bool DeleteCustomFaces(const std::string& folder, const std::vector<std::string>& files)
{
    FaceIndex index(folder);
    if (index.Load() != FaceIndex::LoadResult::Loaded) {
        return false;
    }
    std::vector<std::string> removed;
    for (const std::string& file : files) {
        const int at = index.Find(file);
        // Only names found in the index are deleted, so a name from elsewhere never reaches
        // unlink. Names not found are passed over without failing the command.
        if (at >= 0) {
            index.Entries().erase(index.Entries().begin() + at);
            removed.push_back(file);
        }
    }
    // If the index cannot be saved, no file has been touched yet and the faces remain as they
    // were.
    if (!index.Save()) {
        return false;
    }
    // The index no longer names them, so a failed unlink leaves only a stray file.
    for (const std::string& file : removed) {
        ::unlink(index.PathOf(file).c_str());
    }
    return true;
}

ExportResult ExportFacePackage(const std::string& folder, const std::vector<std::string>& files,
                               const std::string& packagePath)
{
    if (files.empty()) {
        return ExportResult::NothingSelected;
    }
    FaceIndex index(folder);
    if (index.Load() != FaceIndex::LoadResult::Loaded) {
        return ExportResult::NoIndex;
    }
    // The package is put together in memory, so a face that cannot be read ends the export before
    // anything is written to the chosen path.
    std::ostringstream package;
    FacePackageWriter writer(package);
    writer.WriteHeader();
    for (const std::string& file : files) {
        const int at = index.Find(file);
        if (at < 0) {
            continue;
        }
        std::string bytes;
        if (ReadWholeFile(index.PathOf(file), bytes, kMaxFaceFileBytes) != ReadResult::Ok ||
            !writer.AddFace(platform::W2UTF8(index.Entries()[static_cast<size_t>(at)].tip), bytes)) {
            return ExportResult::FaceUnreadable;
        }
    }
    return platform::WriteFileAtomically(packagePath, package.str()) ? ExportResult::Exported
                                                                  : ExportResult::WriteFailed;
}

ImportOutcome ImportFacePackage(const std::string& folder, const std::string& packagePath,
                                const std::function<void(const std::string& file)>& onAdded)
{
    ImportOutcome out;
    std::ifstream in(packagePath, std::ios::binary);
    if (!in) {
        out.result = ImportResult::NotOpened;
        return out;
    }
    FacePackageReader reader(in);
    if (!reader.ReadHeader()) {
        out.result = ImportResult::NotPackage;
        return out;
    }
    FaceIndex index(folder);
    // The result may be ignored, because a failed load leaves an empty index that the imported
    // faces can fill.
    index.Load();
    for (;;) {
        std::string tip;
        std::string bytes;
        uint64_t length = 0;
        // The picture arrives in blocks, which are gathered here because the duplicate check needs
        // all of its bytes.
        const auto r = reader.Next(tip, length, [&bytes](std::string_view block) {
            bytes.append(block);
            return true;
        });
        if (r == FacePackageReader::Result::End) {
            break;
        }
        if (r != FacePackageReader::Result::Face) {
            out.result = ImportResult::Damaged;
            // Leaves the loop and not the function: faces already written still have to be entered
            // in the index by the Save below.
            break;
        }
        bool duplicate = false;
        // Compares contents, not names, and includes the faces added in earlier rounds. A package
        // that holds the same picture twice therefore stops at the second one.
        for (const FaceEntry& entry : index.Entries()) {
            if (SameBytesAsFile(index.PathOf(entry.file), bytes)) {
                duplicate = true;
                break;
            }
        }
        if (duplicate) {
            out.result = ImportResult::Duplicate;
            break;
        }
        const std::string name = MakeFaceFileName();
        if (!platform::WriteFileAtomically(index.PathOf(name), bytes)) {
            out.result = ImportResult::WriteFailed;
            break;
        }
        index.Entries().push_back({name, platform::UTF82W(tip)});
        out.added.push_back(name);
    }
    // One save covers the whole import, unlike AddCustomFaces. If it fails, every file written
    // here is removed and the list emptied, so the caller is told of no face.
    if (!index.Save()) {
        for (const std::string& name : out.added) {
            ::unlink(index.PathOf(name).c_str());
        }
        out.added.clear();
        out.result = ImportResult::WriteFailed;
    }
    // The callback waits until the index is on disk, so it never hears of a face that was then
    // removed.
    if (onAdded) {
        for (const std::string& name : out.added) {
            onAdded(name);
        }
    }
    return out;
}

} // namespace faces
