// The custom faces of a user: picture files in the custom-face folder,
// indexed by "face.xml" (root `customface`, one `face` element per face in
// display order, its text the file name, its `tip` attribute the name the user
// gave). Every command loads the index afresh, and the index never names a
// file that is not in place: a file is stored before its element is saved.
// Faces are identified by their file name, never by position.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace faces {

inline constexpr const char* kFaceIndexName = "face.xml";

struct FaceEntry {
    std::string file;    // name inside the folder, no directory part
    std::wstring tip;
};

class FaceIndex {
public:
    enum class LoadResult { Loaded, Missing, Damaged };

    // `folder` ends with "/".
    explicit FaceIndex(std::string folder) : m_folder(std::move(folder)) {}

    // Reads "face.xml". Missing or damaged leaves the index empty (a damaged
    // file is moved aside first, so saving the new index loses nothing).
    LoadResult Load();
    // Writes the whole index ("customface", no declaration) atomically.
    bool Save() const;

    std::vector<FaceEntry>& Entries() { return m_entries; }
    const std::vector<FaceEntry>& Entries() const { return m_entries; }
    // Position of the entry for `file`, or -1.
    int Find(std::string_view file) const;
    std::string PathOf(std::string_view file) const { return m_folder + std::string(file); }
    const std::string& Folder() const { return m_folder; }

    // The index text as Save writes it.
    std::string ToXml() const;
    // Parses an index text; false when it is not a `customface` document.
    // Elements whose text is not a plain file name are left out.
    static bool ParseXml(std::string_view xml, std::vector<FaceEntry>& entries);

private:
    std::string m_folder;
    std::vector<FaceEntry> m_entries;
};

// A plain file name inside the folder: not empty, no "/", not "." or "..".
bool IsPlainFaceFileName(std::string_view name);

// 32 lower-case hexadecimal digits of a fresh random UUID, then `extension`.
std::string MakeFaceFileName(std::string_view extension = {});
// The extension of a source path with its dot, taken from the file name part
// only; empty when the name has none.
std::string SourceExtension(std::string_view path);

// True when the two files have the same length and the same bytes. Every
// byte is compared, not only the first 4 KiB: two different pictures of one
// size whose headers agree (common for faces cut from one sheet) would
// otherwise count as the same face and the second be refused on import.
bool IsSameFaceFile(const std::string& a, const std::string& b);

// ---- Commands of the face manager --------------------------------------

enum class AddFacesResult {
    Added,       // every readable source was stored and indexed
    EmptyFile,   // the single chosen file is empty; nothing changed
    NotFound,    // a source is missing; the sources before it were added
    IndexFailed, // "face.xml" could not be written; the last file was removed
};
struct AddFacesOutcome {
    AddFacesResult result = AddFacesResult::Added;
    std::vector<std::string> added;   // new file names, in order
};
// Copies each source into the folder under a new name and indexes it with
// `tip`. A source that cannot be read for another reason, or is larger than
// a face may be, is skipped.
AddFacesOutcome AddCustomFaces(const std::string& folder, const std::vector<std::string>& sources,
                               const std::wstring& tip);

// Removes the faces named `files` from the index and the folder. False when
// the index does not load or cannot be saved.
bool DeleteCustomFaces(const std::string& folder, const std::vector<std::string>& files);

enum class ExportResult { Exported, NothingSelected, NoIndex, FaceUnreadable, WriteFailed };
// Writes the faces named `files` (in that order; names the index does not
// list are skipped) into a new package at `packagePath`, whole or not at all.
ExportResult ExportFacePackage(const std::string& folder, const std::vector<std::string>& files,
                               const std::string& packagePath);

enum class ImportResult {
    Imported,    // every record was read; the new faces are indexed
    NotOpened,   // the package cannot be read; nothing changed
    NotPackage,  // the header is wrong; nothing changed
    Duplicate,   // a face already exists; the faces before it are indexed
    Damaged,     // a record is cut short or over a cap; the faces before it are indexed
    WriteFailed, // a file or the index could not be written
};
struct ImportOutcome {
    ImportResult result = ImportResult::Imported;
    std::vector<std::string> added;   // new file names, indexed, in order
};
// Reads a package into the folder. `onAdded` is told each new face, in
// order, once the index listing it is saved.
ImportOutcome ImportFacePackage(const std::string& folder, const std::string& packagePath,
                                const std::function<void(const std::string& file)>& onAdded = {});

} // namespace faces
