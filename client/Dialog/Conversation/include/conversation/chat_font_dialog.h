// The conversation windows' font dialog: face, style, size (8 to 16 points)
// and the effects (colour, underline, strike-out), started from the format
// the user writes with and answering with a whole character format, so that
// what the user chose, the colour too, is what the messages are sent with.
// UI thread.
#pragma once

#include "richedit/rules.h"

#include <QDialog>

#include <optional>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QListWidget;

class CChatFontDialog : public QDialog {
public:
    CChatFontDialog(const richedit::CharFormatRecord& initial, QWidget* parent);

    // What the dialog shows now: the face, the style, the size in twips, the
    // effects and the colour; the character set stays the initial one.
    richedit::CharFormatRecord Chosen() const;

    // The smallest and largest sizes offered, in points.
    static constexpr int kMinPoints = 8;
    static constexpr int kMaxPoints = 16;

    QListWidget* faces = nullptr;
    QListWidget* styles = nullptr;
    QListWidget* sizes = nullptr;
    QCheckBox* strikeout = nullptr;
    QCheckBox* underline = nullptr;
    QComboBox* colours = nullptr;
    QLabel* sample = nullptr;
    QDialogButtonBox* buttons = nullptr;

private:
    void ShowSample();

    uint8_t m_charset = 0;
};

// Runs the font dialog modally over `parent` from `initial`; nullopt when
// the user cancels.
std::optional<richedit::CharFormatRecord> ChooseChatFont(QWidget* parent, const richedit::CharFormatRecord& initial);
