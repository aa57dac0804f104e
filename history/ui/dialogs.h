// The search dialog (keyword, kind of conversation, time range) and the
// delete dialog (kind and age). Both keep their choices across showings and
// report an accepted choice through a callback.
#pragma once

#include "history/history_browser.h"

#include <QDialog>

#include <functional>
#include <string>

class ISkinEngine;
class QComboBox;
class QLineEdit;
class QPushButton;
class QShowEvent;

// A push button named `name`, the name by which the skin's form places it.
QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text);

// UI thread only.
class CQueryDlg : public QDialog {
public:
    // With a skin, the widgets sit in its form "LedraQuery".
    CQueryDlg(QWidget* parent, std::function<void(const SearchChoice&)> onFind, ISkinEngine* skin = nullptr);
    bool Skinned() const { return m_skinned; }
    SearchChoice Choice() const;
    // The "find" button: a keyword the search cannot take (empty, holding a
    // NUL, too long) shows why (KeywordRefusal) and keeps the dialog open.
    // The keyword typed is kept either way; the other choices only with a
    // search.
    void Find();

    // Every close (find, cancel, the window's close, "query" losing the
    // focus) puts the kept choices back, so the next showing offers the
    // last search's choices, not what was left unsearched. Hiding it (a
    // click on the main window's caption) keeps what it shows.
    void done(int result) override;

protected:
    // A kept keyword is offered for editing again: the box takes the focus
    // with the caret at its end.
    void showEvent(QShowEvent* event) override;

private:
    // The kept choices; empty until the first search.
    std::wstring m_keptKind;
    std::wstring m_keptRange;
    std::wstring m_keptTextType;
    std::wstring m_keptKeyword;
    QComboBox* m_kind;
    QComboBox* m_range;
    QComboBox* m_textType;
    QLineEdit* m_keyword;
    std::function<void(const SearchChoice&)> m_onFind;
    bool m_skinned = false;
};

class DelDlg : public QDialog {
public:
    // With a skin, the widgets sit in its form "LedraDel".
    DelDlg(QWidget* parent, std::function<void(const DeleteChoice&)> onDelete, ISkinEngine* skin = nullptr);
    bool Skinned() const { return m_skinned; }
    DeleteChoice Choice() const;
    void SetChoice(int kind, int age);
    // Keeps the choice, closes and reports it.
    void Delete();

    // Every close puts the kept choice back (see CQueryDlg::done).
    void done(int result) override;

private:
    // The kept choice; empty until the first delete.
    DeleteChoice m_kept;
    QComboBox* m_kind;
    QComboBox* m_age;
    std::function<void(const DeleteChoice&)> m_onDelete;
    bool m_skinned = false;
};
