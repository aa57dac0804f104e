// The HTML editor of the mail composer and the signature editor: formatted
// text edited directly, driven by editing commands from the owner's toolbar
// and read back as HTML with one fixed style sheet in front.
// A QTextEdit editing HTML stands for a browser in design mode: the editing
// commands map onto its own formatting. A browser editor first loads
// "about:blank"; a new QTextEdit is that empty document already.
#pragma once

#include <QTextEdit>

#include <functional>
#include <optional>
#include <string>

class QMenu;
class QMimeData;

// UI thread only.
class CExtHtmlEditCtrl : public QTextEdit {
    Q_OBJECT

public:
    // The style every document gets, and the one GetStyledHtml puts first.
    static constexpr const wchar_t* kStyleSheet = L"BODY{border:0; FONT-SIZE:12px; FONT-FAMILY:微软雅黑} P{margin:0}";

    enum MenuCommand : int { kCmdCut = 32771, kCmdCopy = 32772, kCmdPaste = 32773, kCmdInsertImage = 32774 };

    explicit CExtHtmlEditCtrl(QWidget* parent = nullptr);

    // Builds the context menu: Cut, Copy, Paste, a separator, Insert image.
    void CreateContextMenu();
    QMenu* ContextMenu() const { return m_menu; }

    // Loads a whole document (first call) or replaces the body; 1.
    int SetDocumentHtml(const std::wstring& html);
    void SetBodyHtml(const std::wstring& html);
    // 1 with the body's inner HTML, 0 (output untouched) without a body.
    int GetBodyHtml(std::wstring& html) const;
    // "<STYLE>" + kStyleSheet + "</STYLE>" + the body's outer HTML; 1, or 0
    // without a body.
    int GetStyledHtml(std::wstring& html) const;

    // Editing commands by name ("Bold", "FontSize", "ForeColor",
    // "CreateLink", ...); a name the editor does not know has no effect.
    void ExecCommand(const std::wstring& name);
    void ExecBoolCommand(const std::wstring& name);
    void ExecIntCommand(const std::wstring& name, int value);
    void SetFontName(const std::wstring& face);
    // With no text the command asks the user for its value.
    void ExecTextCommand(const std::optional<std::wstring>& text, const std::wstring& name);
    void CreateLink();
    void ExecuteMenuCommand(int command);

    // Asks the user for a command's value ("InsertImage": a picture file,
    // "CreateLink": an address); empty: cancelled. Default: a dialog.
    void SetValueAsker(std::function<QString(const QString& command)> ask) { m_askValue = std::move(ask); }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Pasted markup is parsed only within the bounds of
    // richedit::PlanPastedMarkup (without its style sheet links); markup
    // past them goes in as its text.
    void insertFromMimeData(const QMimeData* source) override;

private:
    void Run(const QString& name, const std::optional<QString>& value, bool ask);
    void MergeFormat(const QTextCharFormat& format);

    QMenu* m_menu = nullptr;
    bool m_loaded = false;
    std::function<QString(const QString&)> m_askValue;
};
