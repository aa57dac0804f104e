// "OvikRichEditFormat": the XML text in which chat message bodies and history
// contents carry embedded faces, pictures and offline files between runs of
// text. This is the format without any widget: the picture record, the
// content a control hands to the writer, the writer, the parser and the two
// readers, which turn a body into the steps a view performs to show it.
//
// Document: one root `OvikRichEditFormat` without attributes, whose children
// are `Object` elements with "type" first and the other attributes in a fixed
// order (the client's readers take them by position):
//   0 text run (element text)         1 system face: sysfaceindex
//   2 custom face: Data (the bytes)   3 picture file: Data (zip), PicName
//   4 offline file: Data (zip), FileName
//   6 picture of the picture folder: Data (zip), PicName
// Any thread; each call works on its own values.
#pragma once

#include "richedit/format_files.h"
#include "richedit/packed_picture.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace richedit {

// Kinds of picture records.
enum PictureKind : int {
    kSystemFace = 1,
    kCustomFace = 2,
    kPictureFile = 3,
    kOfflineFile = 4,
    kFolderPicture = 6,
};

// The record of one embedded picture or file.
struct PictureInfo {
    PictureInfo() = default;
    PictureInfo(std::wstring path_, int faceIndex_, int kind_, std::wstring name_)
        : path(std::move(path_)), faceIndex(faceIndex_), kind(kind_), name(std::move(name_))
    {
    }
    int index = 0; // position in the owner's picture list
    std::wstring path;
    int faceIndex = 0;
    int kind = 0;
    std::wstring name;

    bool operator==(const PictureInfo&) const = default;
};

inline constexpr std::wstring_view kFormatName = L"OvikRichEditFormat";
inline constexpr int kFirstSystemFace = 9000;
// What the history pane shows for an offline file.
inline constexpr const wchar_t* kOfflineFileText = L"[离线文件]";
// Said in a received file's block when what offline files may take on disk
// (see StoreReceivedFile) had no room for it.
inline constexpr const wchar_t* kOfflineFileOverBoundText = L"该文件超出了离线文件可占用的磁盘空间，未保存。";
// The most faces and pictures one body shows as pictures. Every further one
// is shown as its placeholder text below: each picture costs a control and a
// file load, so a peer's body of tens of thousands of faces would otherwise
// hold the window for minutes.
inline constexpr int kMaxObjectsPerBody = 200;
inline constexpr const wchar_t* kSystemFaceText = L"[系统表情]";
inline constexpr const wchar_t* kCustomFaceText = L"[自定义表情]";
inline constexpr const wchar_t* kPictureText = L"[图片]";

// True when the text starts with "<OvikRichEditFormat>" and ends with
// "</OvikRichEditFormat>"; anything else (leading blanks too) is plain text.
bool IsRichEditFormat(std::wstring_view text);
// The same for a text in UTF-8.
bool IsRichEditFormatUtf8(std::string_view text);

// ---- Writing ------------------------------------------------------------------

// One piece of a control's content, in order: a run of text (line breaks as
// "\n") or an embedded object. An object without a record is a plain picture
// the format cannot carry; the writer leaves it out.
struct ContentPiece {
    bool isObject = false;
    std::wstring text;
    std::optional<PictureInfo> record;

    static ContentPiece Text(std::wstring text) { return {false, std::move(text), std::nullopt}; }
    static ContentPiece Object(std::optional<PictureInfo> record) { return {true, {}, std::move(record)}; }
};

enum class WriteStatus {
    Empty,    // nothing to send
    Body,     // `text` is the body to send (plain text or a document)
    TooLarge, // `text` is the size-limit message to show instead
    Failed,   // a picture or file could not be read or packed; `text` says so
};

struct WriteResult {
    WriteStatus status = WriteStatus::Empty;
    std::wstring text;
};

// " 发送消息中包含的图片大小超过" + limit + "M, 请重新选择一个。"
std::wstring SizeLimitMessage(int limitMiB);
// What a caller shows when WriteStatus::Failed comes back. A picture or file
// that cannot be read or packed stops the message and the user is told,
// rather than an object going out with empty data, which the peer would
// show as nothing while the sender believes it sent.
inline constexpr const wchar_t* kPackFailedMessage = L"发送消息中的图片或文件无法读取, 请重新选择一个。";

// The body for a control's content. Without any object it is the text
// itself; else a document. Pictures of kinds 3 and 6 larger than
// limitMiB MiB (limit < 1: no limit) give TooLarge; the temporary archives of
// kinds 3 and 4 go to `pictureZipFolder` and `fileZipFolder`, those of kind 6
// to the picture's own folder, and are removed once encoded.
WriteResult WriteRichContent(const std::vector<ContentPiece>& content, const std::wstring& pictureZipFolder,
                             const std::wstring& fileZipFolder, int limitMiB);

// A document of one type 4 object for the file at `path`; `fileName`
// receives the file's name. Failed when the file cannot be packed.
WriteResult WriteOfflineFileObject(const std::wstring& path, const std::wstring& zipFolder, std::wstring& fileName);
// What a message must have room for before the file is packed: the document
// WriteOfflineFileObject gives, with the data left out, and the most UTF-8
// bytes the data (the Base64 of the archive) takes for a file of that size
// and name, however badly it packs. OfflineFileSizeFitting is the largest
// file whose data fits in `room` bytes (0 when none does).
std::wstring OfflineFileObjectWithoutData(const std::wstring& fileName);
uint64_t OfflineFileDataBound(uint64_t fileSize, const std::wstring& fileName);
uint64_t OfflineFileSizeFitting(uint64_t room, const std::wstring& fileName);

// Line breaks of the control ("\n") as the format carries them ("\r\n"),
// and back: "\r\n", a lone "\r" and "\n" each become "\n".
std::wstring ToFormatLineBreaks(std::wstring_view text);
std::wstring FromFormatLineBreaks(std::wstring_view text);
// The same, in place.
void FromFormatLineBreaksInPlace(std::wstring& text);

// ---- Reading ------------------------------------------------------------------

// One `Object` element as the client's readers see it: the type is the
// integer value of the first attribute (0 when it is not a number), `values`
// the following attribute values by position.
struct RichObject {
    int type = 0;
    std::vector<std::wstring> values;
    std::wstring text;

    std::wstring Value(size_t position) const { return position < values.size() ? values[position] : std::wstring(); }
};

// The objects of a body in document order; nullopt when the body is not
// well-formed XML or has no `OvikRichEditFormat` element.
std::optional<std::vector<RichObject>> ParseRichBody(std::wstring_view body);

// What a view does to show one piece of a body, in order.
struct InsertStep {
    enum Kind {
        Text,            // insert `text` in the caller's format
        AnimatedPicture, // insert `path` as an animated picture with `record`
        StaticPicture,   // insert `path` as a still picture with `record`
        SystemFace,      // `path` animated; failing that the face bitmap `faceNumber`
        PackedPicture,   // `packed` stored and decoded on a worker, then shown with `record`
    };
    Kind kind = Text;
    std::wstring text;
    // Text: instead of `text`, a long text as the UTF-8 it came in, its line
    // breaks as the format carries them (a view converts it as it goes).
    std::string textUtf8;
    std::wstring path;
    std::optional<PictureInfo> record;
    int faceNumber = 0;
    bool removeFileAfter = false; // the file was written only to be shown
    richedit::PackedPicture packed; // PackedPicture: what the peer sent, not yet checked or stored
};

struct ReaderFolders {
    std::wstring faceFolder;     // system faces' GIF files ("<program>/face/")
    std::wstring pictureFolder;  // received pictures; empty: types 2 and 3 are skipped
    std::wstring receivedFolder; // received offline files
};

// The offline file a body carried, as the conversation-view reader reports
// it: its name and the path it is to be stored at are decided, the peer's
// data is still packed. StoreReceivedFile() stores it, off the UI thread.
struct ReceivedFile {
    std::wstring name;      // the name the peer gave
    std::wstring savedPath; // where it was stored; empty until it is, and when it could not be
    // Where it is to be stored, kept from every other file being received
    // until it was written or could not be; null when it cannot be stored
    // (a name that is not a plain file name, no received-files folder).
    std::shared_ptr<const ReservedPath> target;
    std::string packed; // the Base64 archive as sent (one byte a character), not decoded
    std::wstring peer;  // the account whose share of the folder it is stored in (empty: the folder's bound alone)
    bool overBound = false; // not stored: a disk bound had no room for it
};

// Unpacks the file's first entry and writes it whole at its target, or not
// at all; sets savedPath when it was written. What offline files take on
// disk is bounded like received pictures (PictureDiskBounds, the same
// ledger): one file and one message M MiB, one peer 4 M MiB in a run of
// the client, the received-files folder 16 M MiB of what this run stored
// in it (the folder also holds what the user accepted by direct transfer,
// which counts against nothing). A file whose declared size passes a bound
// is neither unpacked nor written and sets overBound. The packed data and
// the target's reservation go either way. Any thread; the work a window
// hands to a worker.
void StoreReceivedFile(ReceivedFile& file);

// Reader of the conversation views: says what to insert and reports the
// offline file the body carries (the last, when it carries more than one;
// the others are dropped unread) with its target path, without storing
// it; zip pictures (types 3 and 6) are handed on packed, to be
// unpacked and stored off the caller's thread, and custom faces (type 2)
// still in Base64, to be decoded, checked and stored off the caller's
// thread too. No Base64 is decoded here: a peer's data is copied once, as
// the bytes it came in. Plain text is one text step; a body that
// does not parse gives no step. Both readers give at most kMaxObjectsPerBody
// picture steps; later faces and pictures become their placeholder text
// (nothing is stored for them), and neighbouring text steps are joined.
std::vector<InsertStep> ReadMessageBody(std::wstring_view body, const ReaderFolders& folders,
                                        std::optional<ReceivedFile>* file = nullptr);
// The same for a body the caller gives up: plain text becomes the text step
// without a copy (a body may be megabytes, read on the window thread).
std::vector<InsertStep> ReadMessageBody(std::wstring&& body, const ReaderFolders& folders,
                                        std::optional<ReceivedFile>* file = nullptr);
// The same for a body in UTF-8, parsed where it lies: a text object of at
// least `utf8From` bytes is handed on as its UTF-8 (the step's textUtf8).
std::vector<InsertStep> ReadMessageBodyUtf8(std::string&& body, const ReaderFolders& folders,
                                            std::optional<ReceivedFile>* file, size_t utf8From);
// Bounds what a conversation view shows of one body, the steps of either
// reader above: its text steps show at most `limit` characters together
// (0: all). Where the limit falls the text is cut and followed by the line
// that tells how many of the body's characters were left out (as the
// history pane and the history manager show a huge body; the stored record
// and its export keep all), and the steps after it are dropped, the files
// written only to show them removed. A text step in UTF-8 is widened only
// as far as it is shown; what follows is counted, never widened whole.
void BoundShownText(std::vector<InsertStep>& steps, size_t limit);
// Reader of the read-only history pane: pictures of the picture folder are
// shown only when present; zip pictures and custom faces are handed on as
// the other reader hands them on; offline files
// show as kOfflineFileText.
std::vector<InsertStep> ReadHistoryBody(std::wstring_view body, const ReaderFolders& folders);
// The same for a body in UTF-8 (as the store keeps it), parsed where it
// lies: each text object, and a plain text body, keeps at most `textLimit`
// characters (0: all), widened alone, followed by the line that tells how
// many were left out (history_body::ShownText and LeftOutNotice, as the
// history manager shows them).
std::vector<InsertStep> ReadHistoryBodyUtf8(std::string&& body, const ReaderFolders& folders, size_t textLimit);

} // namespace richedit
