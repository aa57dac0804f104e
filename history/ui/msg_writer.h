// Writes the entries of one page into the message view's document: a
// header line per entry, the body in the message's own font, faces as
// animated-image controls, pictures (a peer's, kept in the history) as
// placeholders of the size they are shown at whose pictures are decoded
// off the UI thread and swapped in as they arrive (on lines of their own,
// between the lines of text around them), received files with
// links that open the file or its folder, and group conversations with a
// "查看" link. It records where each entry and link lies in the text and
// marks the first occurrence of the search keyword in each text run.
#pragma once

#include "history/history_browser.h"

#include "common/history_body.h"

#include <QColor>
#include <QTextCursor>
#include <QTextDocument>

#include <functional>

class CPictureObjects;

// UI thread only.
class CMsgWriter {
public:
    // COLORREF values of the view (0x00BBGGRR).
    static constexpr uint32_t kOwnColor = 0x7AB649;
    static constexpr uint32_t kOtherColor = 0xFE8F3A;
    static constexpr uint32_t kKeywordColor = 0x00D5FF;

    // What a page shows of a message of megabytes (a peer may send 16 MiB
    // in one line): each text run at most kShownChars characters, kept by
    // the parser (CHistoryMsgParser::SetTextLimit), followed by a line that
    // says how much was left out and that the export holds it; and a run of
    // more than kLongTextChars characters goes in as paragraphs of at most
    // kPartChars, each cut where a line may break, since the layout of one
    // paragraph grows faster than its length. So a page's layout and memory
    // stay bounded whatever its messages hold.
    static constexpr size_t kShownChars = history_body::kShownChars;
    static constexpr int kLongTextChars = 8192;
    static constexpr int kPartChars = 4096;

    explicit CMsgWriter(QTextDocument* document = nullptr) : m_doc(document) {}
    void Attach(QTextDocument* document) { m_doc = document; }
    // A null keyword keeps the previous one.
    void SetHighlight(bool on, const std::wstring* keyword);
    void SetFileLinkCallback(std::function<void(const LinkInfo&)> callback) { m_fileLink = std::move(callback); }
    // Where pictures and faces go, and what decodes them; without it they
    // are left out.
    void SetPictureObjects(CPictureObjects* pictures) { m_pictures = pictures; }

    // `senderId` is the sender's account id (the record's from field holds
    // the display name by now); `ownAccount` colours own messages.
    void Write(MsgEntry& entry, const std::wstring& senderId, const std::wstring& ownAccount);

    // Text sizes are scaled by numerator/denominator (0/0: no zoom).
    void SetZoom(int numerator, int denominator);

    // The web address a click on a detected address may open; empty for
    // anything else (a path, a program, an unknown scheme).
    static QString SafeWebAddress(const QString& href);

    // The anchor written for a link over the range start..end; and back.
    static QString LinkHref(int start, int end);
    static bool ParseLinkHref(const QString& href, int& start, int& end);

    static QColor FromColorRef(uint32_t color);

private:
    struct Style {
        QString face = QStringLiteral("微软雅黑");
        int points = 9;
        uint32_t color = 0;
        bool bold = false;
        bool italic = false;
        bool underline = false;
        int indent = 0;   // twips
    };

    int Length() const;
    void ToEnd();
    // Returns the range written.
    std::pair<int, int> InsertFormatted(const QString& text, const Style& style);
    std::pair<int, int> InsertLink(const QString& text, int indent, bool keepStyle);
    void InsertPlain(const QString& text);
    void InsertPicture(const std::wstring& path);
    // A peer's picture never shares a line with text: text on its line
    // would stand on the picture's base line, under a band as tall as the
    // picture. Pictures placed one after another share their lines, top
    // to top. What stands on the line before the cursor:
    enum class LineSoFar { Nothing, Text, Pictures };
    LineSoFar BeforeCursor() const;
    // Starts a new line when pictures stand before the cursor; called
    // before anything but a picture is written into a body.
    void EndPictureLine();
    // The picture placed at `at` is aligned to its line's top, and moved
    // to a line of its own when text stood before it.
    void SetPictureLine(int at, LineSoFar before);
    void SetIndent(int twips);
    void SetIndent(int start, int end, int twips);
    void InsertBodyText(const std::wstring& text, const MsgFont& font, int indent, size_t leftOut = 0);
    void WriteBody(const MsgRecord& record);
    void WriteChat(MsgEntry& entry, const std::wstring& senderId, const std::wstring& ownAccount);
    void WriteSystem(MsgEntry& entry);
    void WriteRoom(MsgEntry& entry);

    // Marks the addresses in text just written as links once detection is
    // on.
    void MarkAddresses(int start, const QString& text);
    double Scaled(int points) const;

    QTextDocument* m_doc = nullptr;
    int m_points = 9;   // the size last written, before zooming
    int m_zoomNum = 0;
    int m_zoomDen = 0;
    QTextCursor m_cursor;
    // Address detection is switched on by the first chat or system entry's
    // body and then stays on for all text written later, on this page and
    // the next (a system message's subject, a group conversation's, the
    // headers), as the view's own detection does.
    bool m_detectAddresses = false;
    bool m_highlight = false;
    std::wstring m_keyword;
    std::function<void(const LinkInfo&)> m_fileLink;
    CPictureObjects* m_pictures = nullptr;
};

// Text the view uses for a wide text: "\r\n" becomes one paragraph break.
QString ViewText(const std::wstring& text);
// The same, with each line longer than CMsgWriter::kLongTextChars cut into
// paragraphs of at most CMsgWriter::kPartChars characters where a line may
// break (inside a word only when there is no such place near the end).
QString ViewTextInParts(const std::wstring& text);
// The line shown after a text run of which `leftOut` characters are not
// shown.
QString LeftOutNotice(size_t leftOut);
