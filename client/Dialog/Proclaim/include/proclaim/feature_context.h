// What the announcement and SMS dialogs take from the rest of the client:
// the signed-in user's settings, the message boxes they show, the log line
// they write, and the dialog units they are laid out in. Each dialog reads the user through a source function, so
// the program points it at the application and tests at their own settings.
// UI thread.
#pragma once

#include <QRect>
#include <QString>

#include <functional>
#include <string>

class CUserSet;
class QFont;
class QWidget;

// The signed-in user's settings; null while nobody is signed in.
using UserSetSource = std::function<const CUserSet*()>;
// The settings of the messaging layer's context (the application's).
const CUserSet* CurrentUserSet();

// The buttons of a message box and what the user answered.
enum class BoxButtons { Ok, YesNo };
enum class BoxAnswer { Ok, Yes, No };

// Every message box of these dialogs goes through here: a desktop message
// box without an icon, notices and questions alike, unless a hook is set (tests set one to read and answer them). The box
// opens over its parent, moved clear of the main window when it would lie
// under it (controls/window_placer.h).
using MessageBoxHook =
    std::function<BoxAnswer(QWidget* parent, const QString& caption, const QString& text, BoxButtons buttons)>;
void SetFeatureMessageBoxHook(MessageBoxHook hook);
BoxAnswer ShowFeatureMessage(QWidget* parent, const QString& caption, const QString& text,
                             BoxButtons buttons = BoxButtons::Ok);

// Dialog units to pixels for a dialog's face: a quarter of its digit width
// across and an eighth of its line height down, never less than those of
// the 8-point face the layouts were drawn in (1.5 and 1.625 pixels). A
// control placed in them holds the text it was sized for whatever face the
// desktop gives.
class FeatureDialogUnits {
public:
    explicit FeatureDialogUnits(const QFont& font);
    QRect operator()(int x, int y, int w, int h) const;

private:
    double m_x = 1.5;
    double m_y = 1.625;
};

// One line in the client log (level 1, kind 1).
void FeatureLog(const char* source, const std::wstring& text);
