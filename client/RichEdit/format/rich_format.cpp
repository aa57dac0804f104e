#include "richedit/rich_format.h"

#include "path_bytes.h"

#include "richedit/format_files.h"

#include "common/codec.h"
#include "common/history_body.h"
#include "common/xml_document.h"
#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/text.h"
#include "utility/file_map.h"

#include <cstring>
#include <cwchar>
#include <filesystem>
#include <system_error>

namespace richedit {
namespace {

constexpr std::wstring_view kOpenTag = L"<OvikRichEditFormat>";
constexpr std::wstring_view kCloseTag = L"</OvikRichEditFormat>";

bool FileExists(const std::wstring& path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(PathBytes(path), ec);
}

// The size of a file, or nullopt when it cannot be read (which the size
// check counts as too large).
std::optional<uint64_t> FileSize(const std::wstring& path)
{
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(PathBytes(path), ec);
    if (ec)
        return std::nullopt;
    return static_cast<uint64_t>(size);
}

bool WithinLimit(const std::wstring& path, int limitMiB)
{
    const std::optional<uint64_t> size = FileSize(path);
    if (!size)
        return false;
    return limitMiB < 1 || *size <= static_cast<uint64_t>(limitMiB) * 1048576ull;
}

// The folder of a kind 6 picture: its path with its name taken out.
std::wstring FolderOfNamedPicture(const PictureInfo& record)
{
    const std::wstring& path = record.path;
    if (!record.name.empty() && path.size() >= record.name.size()
        && path.compare(path.size() - record.name.size(), record.name.size(), record.name) == 0)
        return path.substr(0, path.size() - record.name.size());
    const size_t slash = path.find_last_of(L'/');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

class DocumentBuilder {
public:
    DocumentBuilder() : m_root(CreateXmlElement(m_doc.Document(), kFormatName))
    {
        AppendXmlChild(m_doc.Document(), m_root);
    }

    XmlNode Add(int type)
    {
        XmlNode object = CreateXmlElement(m_doc.Document(), L"Object");
        AppendXmlChild(m_root, object);
        SetNodeAttribute(std::to_wstring(type), object, L"type");
        ++m_count;
        return object;
    }
    void AddText(const std::wstring& text)
    {
        XmlNode object = Add(0);
        SetNodeText(object, ToFormatLineBreaks(text));
    }
    size_t Count() const { return m_count; }
    std::wstring Text() const { return m_doc.GetXml(); }

private:
    CXmlDocument m_doc;
    XmlNode m_root;
    size_t m_count = 0;
};

WriteResult Failure(const std::wstring& what)
{
    platform::Write_LogW(0, platform::LOG_ERROR, platform::LOG_FAIL, __FILE__, __LINE__, L"rich format: cannot pack %ls", what.c_str());
    return {WriteStatus::Failed, kPackFailedMessage};
}

} // namespace

bool IsRichEditFormat(std::wstring_view text)
{
    return text.size() >= kCloseTag.size() && text.substr(0, kOpenTag.size()) == kOpenTag
           && text.substr(text.size() - kCloseTag.size()) == kCloseTag;
}

bool IsRichEditFormatUtf8(std::string_view text)
{
    // The tags are ASCII: their UTF-8 is one byte a character.
    constexpr std::string_view open = "<OvikRichEditFormat>";
    constexpr std::string_view close = "</OvikRichEditFormat>";
    static_assert(open.size() == kOpenTag.size() && close.size() == kCloseTag.size());
    return text.size() >= close.size() && text.substr(0, open.size()) == open
           && text.substr(text.size() - close.size()) == close;
}

std::wstring SizeLimitMessage(int limitMiB)
{
    return L" 发送消息中包含的图片大小超过" + std::to_wstring(limitMiB) + L"M, 请重新选择一个。";
}

std::wstring ToFormatLineBreaks(std::wstring_view text)
{
    std::wstring out;
    out.reserve(text.size());
    for (const wchar_t c : text) {
        if (c == L'\n')
            out += L"\r\n";
        else
            out += c;
    }
    return out;
}

void FromFormatLineBreaksInPlace(std::wstring& text)
{
    // Each break becomes one '\n' where it stands and the text closes up
    // behind it: no second copy of a body of megabytes.
    size_t cr = text.find(L'\r');
    if (cr == std::wstring::npos)
        return;
    size_t to = cr;
    for (size_t from = cr; from < text.size();) {
        if (text[from] == L'\r') {
            text[to++] = L'\n';
            from += from + 1 < text.size() && text[from + 1] == L'\n' ? 2 : 1;
        } else {
            text[to++] = text[from++];
        }
    }
    text.resize(to);
}

std::wstring FromFormatLineBreaks(std::wstring_view text)
{
    // Copied run by run between the carriage returns: a body of megabytes
    // is a few block copies, not a step per character.
    std::wstring out;
    out.reserve(text.size());
    size_t at = 0;
    for (size_t cr = text.find(L'\r'); cr != std::wstring_view::npos; cr = text.find(L'\r', at)) {
        out.append(text.data() + at, cr - at);
        out += L'\n';
        at = cr + 1;
        if (at < text.size() && text[at] == L'\n')
            ++at;
    }
    out.append(text.data() + at, text.size() - at);
    return out;
}

WriteResult WriteRichContent(const std::vector<ContentPiece>& content, const std::wstring& pictureZipFolder,
                             const std::wstring& fileZipFolder, int limitMiB)
{
    bool anyObject = false;
    std::wstring plain;
    for (const ContentPiece& piece : content) {
        anyObject = anyObject || piece.isObject;
        plain += piece.text;
    }
    if (!anyObject) {
        if (plain.empty())
            return {};
        return {WriteStatus::Body, ToFormatLineBreaks(plain)};
    }

    DocumentBuilder builder;
    for (const ContentPiece& piece : content) {
        if (!piece.isObject) {
            if (!piece.text.empty())
                builder.AddText(piece.text);
            continue;
        }
        if (!piece.record)
            continue;
        const PictureInfo& record = *piece.record;
        switch (record.kind) {
        case kSystemFace:
            SetNodeAttribute(std::to_wstring(record.faceIndex), builder.Add(1), L"sysfaceindex");
            break;
        case kCustomFace: {
            const std::wstring data = ReadFileAsBase64(record.path);
            if (data.empty())
                return Failure(record.path);
            SetNodeAttribute(data, builder.Add(2), L"Data");
            break;
        }
        case kPictureFile:
        case kFolderPicture: {
            if (!WithinLimit(record.path, limitMiB))
                return {WriteStatus::TooLarge, SizeLimitMessage(limitMiB)};
            const std::wstring folder = record.kind == kPictureFile ? pictureZipFolder : FolderOfNamedPicture(record);
            const std::optional<std::wstring> data = ZipFileAsBase64(record.path, folder);
            if (!data)
                return Failure(record.path);
            XmlNode object = builder.Add(record.kind);
            SetNodeAttribute(*data, object, L"Data");
            SetNodeAttribute(record.name, object, L"PicName");
            break;
        }
        case kOfflineFile: {
            const std::optional<std::wstring> data = ZipFileAsBase64(record.path, fileZipFolder);
            if (!data)
                return Failure(record.path);
            XmlNode object = builder.Add(4);
            SetNodeAttribute(*data, object, L"Data");
            SetNodeAttribute(record.name, object, L"FileName");
            break;
        }
        default:
            break;
        }
    }
    // Only pictures without records: nothing the format can carry.
    if (builder.Count() == 0)
        return {};
    return {WriteStatus::Body, builder.Text()};
}

namespace {

std::wstring OfflineFileObject(const std::wstring& data, const std::wstring& fileName)
{
    DocumentBuilder builder;
    XmlNode object = builder.Add(4);
    SetNodeAttribute(data, object, L"Data");
    SetNodeAttribute(fileName, object, L"FileName");
    return builder.Text();
}

// The most bytes the one-entry archive of a file takes: the entry stored or
// deflated (deflate's stored blocks add 5 bytes per 64 KiB), its name in the
// local and the central header, and the headers themselves with room for
// extra fields.
uint64_t ArchiveBound(uint64_t fileSize, uint64_t nameBytes)
{
    return fileSize + fileSize / 8192 + 2 * nameBytes + 512;
}

uint64_t Base64Length(uint64_t bytes) { return (bytes + 2) / 3 * 4; }

} // namespace

WriteResult WriteOfflineFileObject(const std::wstring& path, const std::wstring& zipFolder, std::wstring& fileName)
{
    const size_t slash = path.find_last_of(L"/\\");
    fileName = slash == std::wstring::npos ? path : path.substr(slash + 1);
    const std::optional<std::wstring> data = ZipFileAsBase64(path, zipFolder);
    if (!data)
        return Failure(path);
    return {WriteStatus::Body, OfflineFileObject(*data, fileName)};
}

std::wstring OfflineFileObjectWithoutData(const std::wstring& fileName)
{
    return OfflineFileObject(std::wstring(), fileName);
}

uint64_t OfflineFileDataBound(uint64_t fileSize, const std::wstring& fileName)
{
    return Base64Length(ArchiveBound(fileSize, platform::W2UTF8(fileName).size()));
}

uint64_t OfflineFileSizeFitting(uint64_t room, const std::wstring& fileName)
{
    const uint64_t nameBytes = platform::W2UTF8(fileName).size();
    const uint64_t archive = room / 4 * 3;
    if (archive <= 2 * nameBytes + 512)
        return 0;
    uint64_t size = (archive - 2 * nameBytes - 512) * 8192 / 8193;
    while (size > 0 && OfflineFileDataBound(size, fileName) > room)
        --size;
    return size;
}

namespace {

// One `Object` element of a parsed body. Its attribute values stay in the
// parsed document as UTF-8 until asked for: a peer's megabytes of Base64
// are copied once, as bytes, to the worker that decodes them, never
// widened nor decoded where the body is read.
struct ObjectView {
    int type = 0;
    pugi::xml_node node;
    std::vector<pugi::xml_attribute> values;

    std::wstring Value(size_t position) const
    {
        return position < values.size() ? platform::UTF82W(values[position].value()) : std::wstring();
    }
    std::string_view Raw(size_t position) const
    {
        return position < values.size() ? std::string_view(values[position].value()) : std::string_view();
    }
    std::wstring Text() const { return GetNodeText(node); }
    // The element's text as the parsed UTF-8, when it is one run of text
    // (or none); nullopt when it has to be joined from several.
    std::optional<std::string_view> OnlyText() const
    {
        const pugi::xml_node first = node.first_child();
        if (!first)
            return std::string_view();
        if (first.next_sibling() || (first.type() != pugi::node_pcdata && first.type() != pugi::node_cdata))
            return std::nullopt;
        return std::string_view(first.value());
    }
};

// Parses `body` and hands each object of it to `visit`, in document order;
// false when the body is not well-formed XML or has no
// `OvikRichEditFormat` element.
template <typename Visit>
bool VisitRichBodyUtf8(std::string& utf8, Visit visit)
{
    // Whitespace-only runs are text of the message: they are kept. The
    // document is parsed where it lies (it outlives the visits): no copy.
    // It is the program's own XML library's, not a "DOMDocument" to create,
    // so making it cannot fail.
    pugi::xml_document doc;
    if (!doc.load_buffer_inplace(utf8.data(), utf8.size(), pugi::parse_default | pugi::parse_ws_pcdata,
                                 pugi::encoding_utf8))
        return false;
    pugi::xml_node root = doc.document_element();
    if (std::string_view(root.name()) != "OvikRichEditFormat")
        root = doc.find_node([](pugi::xml_node node) {
            return node.type() == pugi::node_element && std::string_view(node.name()) == "OvikRichEditFormat";
        });
    if (root.empty())
        return false;
    for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        ObjectView object;
        object.node = child;
        pugi::xml_attribute attribute = child.first_attribute();
        if (attribute) {
            // The type is a short number: read from its bytes, not widened.
            const std::string_view typeText = attribute.value();
            long type = 0;
            size_t at = 0;
            while (at < typeText.size() && std::strchr(" \t\n\v\f\r", typeText[at]) && typeText[at] != '\0')
                ++at;
            bool negative = false;
            if (at < typeText.size() && (typeText[at] == '-' || typeText[at] == '+'))
                negative = typeText[at++] == '-';
            const size_t digits = at;
            for (; at < typeText.size() && typeText[at] >= '0' && typeText[at] <= '9' && type <= 1000000; ++at)
                type = type * 10 + (typeText[at] - '0');
            // Read as a decimal value: no digits is 0 (a text run), while a
            // negative or huge number is a type no reader knows (skipped).
            object.type = at == digits                          ? 0
                          : type > 1000000 || (negative && type != 0) ? -1
                                                                  : static_cast<int>(type);
            for (attribute = attribute.next_attribute(); attribute; attribute = attribute.next_attribute())
                object.values.push_back(attribute);
        }
        visit(object);
    }
    return true;
}

template <typename Visit>
bool VisitRichBody(std::wstring_view body, Visit visit)
{
    std::string utf8 = platform::W2UTF8(body);
    return VisitRichBodyUtf8(utf8, visit);
}

} // namespace

std::optional<std::vector<RichObject>> ParseRichBody(std::wstring_view body)
{
    std::vector<RichObject> objects;
    const bool parsed = VisitRichBody(body, [&](const ObjectView& view) {
        RichObject object;
        object.type = view.type;
        for (size_t i = 0; i < view.values.size(); ++i)
            object.values.push_back(view.Value(i));
        object.text = view.Text();
        objects.push_back(std::move(object));
    });
    if (!parsed)
        return std::nullopt;
    return objects;
}

namespace {

InsertStep TextStep(std::wstring text)
{
    InsertStep step;
    step.kind = InsertStep::Text;
    step.text = std::move(text);
    return step;
}

InsertStep PictureStep(InsertStep::Kind kind, std::wstring path, std::optional<PictureInfo> record)
{
    InsertStep step;
    step.kind = kind;
    step.path = std::move(path);
    step.record = std::move(record);
    return step;
}

std::optional<InsertStep> FaceStep(const ObjectView& object, const ReaderFolders& folders)
{
    const std::wstring value = object.Value(0);
    wchar_t* end = nullptr;
    const long number = std::wcstol(value.c_str(), &end, 10);
    // Only a face number goes into the name, so the path stays in the face
    // folder; a number below the first face names no face.
    if (end == value.c_str() || number < kFirstSystemFace || number > 0xFFFF)
        return std::nullopt;
    // sysfaceindex="9003" names the face folder's 3.gif.
    const std::wstring path = folders.faceFolder + std::to_wstring(number - kFirstSystemFace) + L".gif";
    InsertStep step = PictureStep(InsertStep::SystemFace, path, PictureInfo(path, 0, kSystemFace, L""));
    step.faceNumber = static_cast<int>(number);
    return step;
}

// A zip picture as the peer sent it; its record's path is the stored file's,
// known once a worker stored it.
InsertStep PackedStep(std::string_view data, const std::wstring& name, const std::wstring& folder, int kind)
{
    InsertStep step;
    step.kind = InsertStep::PackedPicture;
    step.packed.name = name;
    step.packed.folder = folder;
    step.packed.base64.assign(data);
    step.record = PictureInfo(name.empty() ? L"" : folder + name, 0, kind, name);
    return step;
}

// A custom face: the picture itself in Base64, handed on undecoded (the
// view reads its header from its first bytes to place it; a worker decodes
// it whole, checks, hashes and stores it like a zip picture). One larger
// than any picture may be is its placeholder text, nothing else.
InsertStep FaceBytesStep(std::string_view data, const std::wstring& folder)
{
    // Base64 holds 3 bytes in 4 characters: one that cannot fit is not
    // handed on at all.
    if (data.size() / 4 * 3 > MaxUnpackedSize() + 3)
        return TextStep(kCustomFaceText);
    InsertStep step;
    step.kind = InsertStep::PackedPicture;
    step.packed.folder = folder;
    step.packed.base64.assign(data);
    step.packed.face = true;
    step.record = PictureInfo(L"", 0, kCustomFace, L"");
    return step;
}

bool IsPictureObject(int type) { return type == 1 || type == 2 || type == 3 || type == 6; }

const wchar_t* PlaceholderOf(int type)
{
    switch (type) {
    case 1:
        return kSystemFaceText;
    case 2:
        return kCustomFaceText;
    default:
        return kPictureText;
    }
}

// The steps of a body in the rich format, given as UTF-8 (parsed in place).
template <typename Each>
std::vector<InsertStep> ReadRichBodyUtf8(std::string& utf8, Each each)
{
    std::vector<InsertStep> steps;
    int pictures = 0;
    const bool parsed = VisitRichBodyUtf8(utf8, [&](const ObjectView& object) {
        const size_t before = steps.size();
        if (pictures >= kMaxObjectsPerBody && IsPictureObject(object.type))
            steps.push_back(TextStep(PlaceholderOf(object.type)));
        else
            each(object, steps);
        for (size_t at = before; at < steps.size(); ++at)
            if (steps[at].kind != InsertStep::Text)
                ++pictures;
        // One text step for a run of text: a view inserts it at once.
        while (steps.size() > 1 && steps.size() > before && steps.back().kind == InsertStep::Text
               && steps[steps.size() - 2].kind == InsertStep::Text && !steps.back().removeFileAfter
               && !steps[steps.size() - 2].removeFileAfter && steps.back().textUtf8.empty()
               && steps[steps.size() - 2].textUtf8.empty()) {
            steps[steps.size() - 2].text += steps.back().text;
            steps.pop_back();
        }
    });
    if (!parsed)
        steps.clear();
    return steps;
}

template <typename Each>
std::vector<InsertStep> ReadBody(std::wstring_view body, Each each)
{
    if (!IsRichEditFormat(body)) {
        std::vector<InsertStep> steps;
        steps.push_back(TextStep(FromFormatLineBreaks(body)));
        return steps;
    }
    std::string utf8 = platform::W2UTF8(body);
    return ReadRichBodyUtf8(utf8, each);
}

} // namespace

void StoreReceivedFile(ReceivedFile& file)
{
    const std::string packed = std::move(file.packed);
    file.packed.clear();
    const std::shared_ptr<const ReservedPath> target = std::move(file.target);
    file.target.reset();
    if (!target)
        return;
    const std::wstring& path = target->Path();
    const size_t slash = path.rfind(L'/');
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
    if (!folder.empty())
        platform::MakeDirs(PathBytes(folder));
    // The picture store's bounds and ledger: the received-files folder is a
    // folder of its own there, counted from what this run stored in it.
    const PictureDiskBounds bounds = CurrentPictureDiskBounds();
    MessageDiskShare message;
    const UnzippedFile outcome = UnzipBase64ToFile(
        packed, path,
        [&](uint64_t size) {
            return size <= static_cast<uint64_t>(bounds.picture)
                   && TakeDiskRoom(folder, false, file.peer, message, static_cast<int64_t>(size), bounds);
        },
        [&](uint64_t size) { GiveDiskRoomBack(folder, file.peer, message, static_cast<int64_t>(size)); });
    if (outcome == UnzippedFile::Written) {
        file.savedPath = path;
    } else if (outcome == UnzippedFile::Refused) {
        file.overBound = true;
        platform::Write_LogW(0, platform::LOG_ERROR, platform::LOG_FAIL, __FILE__, __LINE__,
                             L"rich format: offline file %ls not stored, past what offline files may take on disk",
                             file.name.c_str());
    }
}

std::vector<InsertStep> ReadMessageBody(std::wstring&& body, const ReaderFolders& folders,
                                        std::optional<ReceivedFile>* file)
{
    if (IsRichEditFormat(body))
        return ReadMessageBody(std::wstring_view(body), folders, file);
    // Plain text: the body itself becomes the step's text.
    FromFormatLineBreaksInPlace(body);
    std::vector<InsertStep> steps;
    steps.push_back(TextStep(std::move(body)));
    return steps;
}

namespace {

// The steps of a message body that `read` parses, handing each object to
// the function it is given. A text object of at least `utf8From` bytes
// stays UTF-8 (the step's textUtf8).
template <typename Read>
std::vector<InsertStep> ReadMessageSteps(Read read, const ReaderFolders& folders, std::optional<ReceivedFile>* file,
                                         size_t utf8From)
{
    // Only the last offline file of a body is reported, and so only it is
    // kept: the others are never decoded nor stored.
    bool offered = false;
    std::wstring offeredName;
    std::string offeredData; // Base64 as sent, one byte a character
    std::vector<InsertStep> steps = read([&](const ObjectView& object, std::vector<InsertStep>& steps) {
        switch (object.type) {
        case 0:
            if (const std::optional<std::string_view> text = object.OnlyText(); text && text->size() >= utf8From) {
                InsertStep step;
                step.kind = InsertStep::Text;
                step.textUtf8.assign(*text);
                steps.push_back(std::move(step));
            } else {
                steps.push_back(TextStep(FromFormatLineBreaks(object.Text())));
            }
            break;
        case 1:
            if (std::optional<InsertStep> step = FaceStep(object, folders))
                steps.push_back(std::move(*step));
            break;
        case 2:
            if (folders.pictureFolder.empty())
                break;
            steps.push_back(FaceBytesStep(object.Raw(0), folders.pictureFolder));
            break;
        case 3:
            if (!folders.pictureFolder.empty())
                steps.push_back(PackedStep(object.Raw(0), L"", folders.pictureFolder, kPictureFile));
            break;
        case 4:
            if (file) {
                offered = true;
                offeredName = object.Value(1);
                offeredData.assign(object.Raw(0));
            }
            break;
        case 6: {
            const std::optional<std::wstring> name = CheckReceivedName(object.Value(1), true);
            if (!name || folders.pictureFolder.empty())
                break;
            // Restored on a worker; one already in the folder is not
            // rewritten.
            steps.push_back(PackedStep(object.Raw(0), *name, folders.pictureFolder, kFolderPicture));
            break;
        }
        default:
            break;
        }
    });
    if (!offered)
        return steps;
    ReceivedFile received;
    received.name = std::move(offeredName);
    const std::optional<std::wstring> name = CheckReceivedName(received.name, false);
    if (name && !folders.receivedFolder.empty()) {
        // Decided here, so that two files received at once never share a
        // path; the worker that stores it creates the folder.
        received.target = ReserveUniquePath(folders.receivedFolder + *name);
        // Base64 is ASCII: the decoder passes over any other byte.
        received.packed = std::move(offeredData);
    } else {
        platform::Write_LogW(0, platform::LOG_ERROR, platform::LOG_FAIL, __FILE__, __LINE__, L"rich format: offline file name refused");
    }
    *file = std::move(received);
    return steps;
}

} // namespace

std::vector<InsertStep> ReadMessageBody(std::wstring_view body, const ReaderFolders& folders,
                                        std::optional<ReceivedFile>* file)
{
    return ReadMessageSteps([&](auto each) { return ReadBody(body, each); }, folders, file, static_cast<size_t>(-1));
}

std::vector<InsertStep> ReadMessageBodyUtf8(std::string&& body, const ReaderFolders& folders,
                                            std::optional<ReceivedFile>* file, size_t utf8From)
{
    if (!IsRichEditFormatUtf8(body)) {
        std::wstring text = platform::UTF82W(body);
        FromFormatLineBreaksInPlace(text);
        std::vector<InsertStep> steps;
        steps.push_back(TextStep(std::move(text)));
        return steps;
    }
    return ReadMessageSteps([&](auto each) { return ReadRichBodyUtf8(body, each); }, folders, file, utf8From);
}

namespace {

// A text of the history pane within `textLimit` characters (0: all), then
// the line that tells how many were left out.
InsertStep ShownTextStep(std::string_view utf8, size_t textLimit)
{
    size_t leftOut = 0;
    std::wstring text = FromFormatLineBreaks(history_body::ShownText(utf8, textLimit, leftOut));
    if (leftOut > 0)
        text += history_body::LeftOutNotice(leftOut);
    return TextStep(std::move(text));
}

// The steps of one object of a body the history pane shows.
void HistoryObjectSteps(const ObjectView& object, std::vector<InsertStep>& steps, const ReaderFolders& folders,
                        size_t textLimit)
{
    switch (object.type) {
    case 0:
        if (textLimit == 0)
            steps.push_back(TextStep(FromFormatLineBreaks(object.Text())));
        else if (const std::optional<std::string_view> text = object.OnlyText())
            steps.push_back(ShownTextStep(*text, textLimit));
        else
            steps.push_back(ShownTextStep(platform::W2UTF8(object.Text()), textLimit));
        break;
    case 1:
        if (std::optional<InsertStep> step = FaceStep(object, folders))
            steps.push_back(std::move(*step));
        break;
    case 2:
        if (folders.pictureFolder.empty())
            break;
        // Stored as the conversation view stores it, once under its digest
        // name and kept, not written under a time-stamped name and deleted
        // once shown: the picture is decoded later on a worker, which needs
        // the file, and a pane showing the same face on every page would
        // otherwise write it again each time.
        steps.push_back(FaceBytesStep(object.Raw(0), folders.pictureFolder));
        break;
    case 3:
        if (!folders.pictureFolder.empty())
            steps.push_back(PackedStep(object.Raw(0), L"", folders.pictureFolder, kPictureFile));
        break;
    case 4:
        steps.push_back(TextStep(kOfflineFileText));
        break;
    case 6: {
        const std::optional<std::wstring> name = CheckReceivedName(object.Value(1), true);
        if (!name)
            break;
        const std::wstring path = folders.pictureFolder + *name;
        if (!folders.pictureFolder.empty() && FileExists(path))
            steps.push_back(PictureStep(InsertStep::StaticPicture, path, PictureInfo(path, 0, kPictureFile, L"")));
        break;
    }
    default:
        break;
    }
}

} // namespace

void BoundShownText(std::vector<InsertStep>& steps, size_t limit)
{
    if (limit == 0)
        return;
    // The characters of a UTF-8 text, counted as ShownText counts them.
    const auto characters = [](std::string_view utf8) {
        size_t rest = 0;
        return history_body::ShownText(utf8, 1, rest).size() + rest;
    };
    size_t room = limit;
    size_t leftOut = 0;
    size_t longestRun = 0; // of the body's text runs, in characters
    size_t cutAt = steps.size(); // the step that ends with the notice
    for (size_t i = 0; i < steps.size(); ++i) {
        InsertStep& step = steps[i];
        if (step.kind != InsertStep::Text)
            continue;
        if (cutAt < i) {
            const size_t run = step.textUtf8.empty() ? step.text.size() : characters(step.textUtf8);
            longestRun = std::max(longestRun, run);
            leftOut += run;
            continue;
        }
        if (!step.textUtf8.empty()) {
            // At least one character a byte up to four: a text of no more
            // bytes than the room left fits.
            if (step.textUtf8.size() <= room) {
                const size_t run = characters(step.textUtf8);
                longestRun = std::max(longestRun, run);
                room -= run;
                continue;
            }
            size_t out = 0;
            std::wstring shown = history_body::ShownText(step.textUtf8, room, out);
            step.textUtf8 = std::string();
            step.text = FromFormatLineBreaks(shown);
            longestRun = std::max(longestRun, shown.size() + out);
            if (out == 0) {
                room -= shown.size();
                continue;
            }
            leftOut += out;
        } else {
            longestRun = std::max(longestRun, step.text.size());
            if (step.text.size() <= room) {
                room -= step.text.size();
                continue;
            }
            leftOut += step.text.size() - room;
            step.text.resize(room);
            step.text.shrink_to_fit();
        }
        cutAt = i;
    }
    if (cutAt == steps.size())
        return;
    for (size_t i = cutAt + 1; i < steps.size(); ++i) {
        if (steps[i].removeFileAfter) {
            std::error_code ec;
            std::filesystem::remove(PathBytes(steps[i].path), ec);
        }
    }
    steps.resize(cutAt + 1);
    // The history pane shows each text run up to its own bound: the notice
    // names the way that shows the rest.
    steps[cutAt].text += history_body::LeftOutNotice(leftOut, longestRun <= history_body::kShownChars);
}

std::vector<InsertStep> ReadHistoryBody(std::wstring_view body, const ReaderFolders& folders)
{
    return ReadBody(body, [&](const ObjectView& object, std::vector<InsertStep>& steps) {
        HistoryObjectSteps(object, steps, folders, 0);
    });
}

std::vector<InsertStep> ReadHistoryBodyUtf8(std::string&& body, const ReaderFolders& folders, size_t textLimit)
{
    if (!IsRichEditFormatUtf8(body)) {
        std::vector<InsertStep> steps;
        steps.push_back(ShownTextStep(body, textLimit));
        return steps;
    }
    return ReadRichBodyUtf8(body, [&](const ObjectView& object, std::vector<InsertStep>& steps) {
        HistoryObjectSteps(object, steps, folders, textLimit);
    });
}

} // namespace richedit
