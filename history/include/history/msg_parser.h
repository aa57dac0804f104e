// One history record turned into what the message view and the text export
// show: the fields as texts, the times formatted, and the XML body split into
// its font and a list of items (text runs, faces, pictures, received files).
#pragma once

#include "platform/history_store.h"

#include "common/font_record.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The message font: the shared font record and the colour.
struct MsgFont : FontRecord {
    uint32_t color = 0; // COLORREF (0x00BBGGRR)

    // All zero with the face "微软雅黑".
    static MsgFont Default();
};

// Item kinds: "0" text, "1" system face (text = its GIF file), "3" and "6"
// picture (text = its file, or with `data` the folder it is to be stored
// in), "4" received file (text = its path), "" hidden.
struct BodyItem {
    BodyItem() = default;
    BodyItem(std::wstring kind_, std::wstring text_, std::wstring data_ = {})
        : kind(std::move(kind_)), text(std::move(text_)), data(std::move(data_))
    {
    }

    std::wstring kind;
    std::wstring text;
    // A picture as the peer sent it (Base64 zip data), unpacked and stored
    // only when it is shown, off the UI thread; empty otherwise.
    std::wstring data;
    // Characters of a text run left out of `text` by the parser's limit.
    size_t leftOut = 0;
    // With the parser's UTF-8 text on: a text run as stored (UTF-8), and
    // `text` empty.
    std::string utf8;
};

struct MsgRecord {
    // The store's own 64-bit numbers: a delete by id must name exactly the
    // record that was shown.
    int64_t id = 0;
    int64_t cid = 0;
    std::wstring type;
    std::wstring subject;
    std::wstring from;
    std::wstring to;
    std::wstring time; // formatted
    std::wstring ct;   // formatted
    std::wstring cr;
    MsgFont font = MsgFont::Default();
    std::vector<BodyItem> items;
};

// Placeholder and failure texts of body items.
inline constexpr const wchar_t* kUnparsableMessage = L"\r\n不能解析的消息\r\n";
inline constexpr const wchar_t* kSystemFaceText = L"[系统表情]";
inline constexpr const wchar_t* kCustomFaceText = L"[自定义表情]";
inline constexpr const wchar_t* kPictureText = L"[图片]";
inline constexpr const wchar_t* kLostPictureText = L"[丢失图片]";

// UI thread only (one parser per owner). With pictures on, pictures in
// bodies are written as files into the picture folder.
class CHistoryMsgParser {
public:
    // The face folder defaults to GetAppDir() + "face/".
    CHistoryMsgParser();

    void SetPictures(bool on) { m_pictures = on; }
    void SetTimeFormat(std::wstring format) { m_timeFormat = std::move(format); }
    // Folder of the system faces' GIF files; ends in "/".
    void SetFaceFolder(std::wstring folder) { m_faceFolder = std::move(folder); }
    // Folder the pictures are written to (the data folder + "Picture/", on
    // Windows "Picture\").
    void SetPictureFolder(std::wstring folder) { m_pictureFolder = std::move(folder); }
    // Text runs of chats keep at most this many characters (0: all), the
    // rest counted in their item's leftOut: what a view shows of a message
    // of megabytes. The export keeps the whole text.
    void SetTextLimit(size_t characters) { m_textLimit = characters; }
    // Text runs kept whole in BodyItem::utf8 as stored instead of in wide
    // `text`: the export converts them a piece at a time, so a body of
    // megabytes never becomes wide text whole.
    void SetUtf8Text(bool on) { m_utf8Text = on; }

    MsgRecord ToRecord(const his_feild_st& record) const;
    // The same with the body as stored (UTF-8, read apart from the record):
    // it is parsed where it lies and used up, and only what is shown of it
    // becomes wide text, so a body of megabytes is held once, in its bytes.
    MsgRecord ToRecord(const his_feild_st& record, std::string&& body) const;
    // Fills the font and the items from the content, by the record's type;
    // types other than "single", "multi" and "system" add nothing.
    void ParseBody(MsgRecord& record, const std::wstring& content) const;
    void ParseBody(MsgRecord& record, std::string&& body) const;

    // Local time by a wcsftime format; empty when it cannot be converted.
    static std::wstring FormatTime(int64_t time, const std::wstring& format);

    // Decodes Base64 zip data, unpacks its picture and stores it in `folder`
    // under the MD5 digits of its bytes + ".bmp" (so one file per content).
    // Returns the file's path, or an empty text when nothing could be stored.
    // No name inside the data takes part in the path.
    static std::wstring SavePictureData(const std::wstring& base64, const std::wstring& folder);

private:
    void ParseChatBody(MsgRecord& record, std::string&& body) const;
    void ParseSystemBody(MsgRecord& record, std::string_view body) const;
    void ParseRichText(MsgRecord& record, std::string&& text) const;
    // A text run as kept under the limit.
    std::wstring ShownText(std::string_view utf8, size_t& leftOut) const;
    // A text run item: UTF-8 kept with the UTF-8 text on, else ShownText.
    BodyItem TextItem(std::string&& utf8) const;
    BodyItem TextItem(std::string_view utf8) const;

    bool m_pictures = false;
    std::wstring m_timeFormat = L"%Y-%m-%d %H:%M:%S";
    std::wstring m_faceFolder;
    std::wstring m_pictureFolder;
    size_t m_textLimit = 0;
    bool m_utf8Text = false;
};
