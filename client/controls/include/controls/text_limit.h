// A limit on what the user adds to a text document, for the plain text
// edits that have no limit of their own (QLineEdit has its maxLength; the
// rich edit, CVisRichEditCtrl::SetTextLimit). What one change adds past the
// limit is taken back out of what that change added, at its own place and
// in its own undo step, so a key typed into a full text does nothing and a
// paste keeps what fits; what the text held is never taken away. A text set
// longer than the limit (stored before) stays whole; once the user shortens
// it, the limit holds again.
#pragma once

class QTextDocument;

namespace ctl {

// Lasts as long as the document.
void LimitAddedText(QTextDocument* document, int limit);

} // namespace ctl
