#include "controls/text_limit.h"

#include <QObject>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace ctl {

namespace {

// What the document's last change added (its place and length), noted as
// the change is made and trimmed once the document has taken it whole.
class AddedTextLimit : public QObject {
public:
    AddedTextLimit(QTextDocument* document, int limit)
        : QObject(document)
        , m_document(document)
        , m_limit(limit)
    {
        connect(document, &QTextDocument::contentsChange, this, [this](int position, int, int added) {
            if (!m_trimming) {
                m_position = position;
                m_added = added;
            }
        });
        connect(document, &QTextDocument::contentsChanged, this, [this] { Trim(); });
    }

private:
    void Trim()
    {
        const int added = std::exchange(m_added, 0);
        const int length = m_document->characterCount() - 1;
        if (m_trimming || added <= 0 || length <= m_limit)
            return;
        // A text longer than the limit before this change (set so) keeps
        // what it held: only what this change added goes.
        // The change's end as the text has it (a whole new text is told
        // with its closing paragraph mark).
        const int end = std::min(m_position + added, length);
        const int start = std::max(m_position, end - (length - m_limit));
        if (start >= end)
            return;
        QTextCursor cursor(m_document);
        cursor.setPosition(start);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        m_trimming = true;
        cursor.joinPreviousEditBlock();
        cursor.removeSelectedText();
        cursor.endEditBlock();
        m_trimming = false;
    }

    QTextDocument* m_document;
    const int m_limit;
    int m_position = 0;
    int m_added = 0;
    bool m_trimming = false;
};

} // namespace

void LimitAddedText(QTextDocument* document, int limit)
{
    if (document)
        new AddedTextLimit(document, limit);
}

} // namespace ctl
