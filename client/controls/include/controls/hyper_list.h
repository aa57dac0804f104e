// The announcement list: 125-pixel cards with the sender's avatar and name,
// the publishing and closing times, title and content (bold while unread),
// a "查看" link and, on the user's own announcements, a "删除" link. Link
// clicks go to the owner as messages. Rows own their records: clearing the
// list frees both together.
#pragma once

#include "controls/control_support.h"

#include <QImage>
#include <QListWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

constexpr uint32_t WM_PROCLAIM_VIEW = 5056;     // 0x13C0 (row, const std::wstring* id), sent
constexpr uint32_t WM_PROCLAIM_DELETE = 5057;   // 0x13C1 (row, const std::wstring* id), sent; own entries only

struct ProclaimListItem {
    std::wstring id, sender, published, deadline, title, content, readState;
};

// ---- Decisions (no screen needed) ----

// Seconds since 1970 (UTC) as decimal text, shown in local time as
// "YYYY-MM-DD hh:mm:ss"; text that is no number reads as 0.
QString FormatProclaimTime(const std::wstring& seconds);
// What a screen reader reads for a painted card: the sender's display name
// (nameFor, else the sender's id), the times, the title and the content.
QString ProclaimAccessibleText(const ProclaimListItem& record,
                               const std::function<QString(const std::wstring&)>& nameFor);

// The link rectangles of a card: view, and delete (empty for others' cards).
struct ProclaimLinks {
    QRect view;
    QRect remove;
};
ProclaimLinks LayoutProclaimLinks(const QRect& card, bool own);

// The scrolls a wheel turn makes: `lines` per notch from the platform's
// setting, -1 meaning a page per wheel message.
struct WheelScrolls {
    int count = 0;
    bool page = false;
    bool up = false;
};
WheelScrolls WheelScrollsFor(int delta, int lines);

// ---- Widget (UI thread) ----

struct HyperListStyle {
    int cardHeight = 125;
    QColor senderName = QColor(0, 0, 255);
    QColor times = QColor(128, 128, 128);
    QColor link = QColor(0, 0, 255);
    QColor separator = QColor(217, 217, 217);
};
const HyperListStyle& DefaultHyperListStyle();

class CHyperListBox : public QListWidget {
public:
    explicit CHyperListBox(QWidget* parent = nullptr, const HyperListStyle& style = DefaultHyperListStyle());
    ~CHyperListBox() override;

    std::wstring ownId;                                   // the signed-in account
    std::function<QString(const std::wstring&)> nameFor;  // display name of a sender (own: the nickname or account)
    std::function<QImage(const std::wstring&)> avatarFor; // a sender's avatar; null: the gender's picture
    std::function<std::wstring(const std::wstring&)> genderFor; // "F" draws picture 136 instead of 135
    int wheelLines = -2;                                  // -2: the platform's setting

    void AddProclaimItem(const std::wstring& id, const std::wstring& sender, const std::wstring& published,
                         const std::wstring& deadline, const std::wstring& title, const std::wstring& content,
                         const std::wstring& readState, bool atTop);
    // Frees every entry with its record and the hit zones; the known ids stay.
    // Entries go with their records: an entry left without one would be
    // drawn, and its links clicked, from freed memory.
    void DeleteAllItemData();
    bool HasProclaimId(const std::wstring& id) const;
    // The senders' names are read again (a directory that arrived or a
    // renamed user): the cards and what a screen reader reads follow.
    void RefreshNames();
    const ProclaimListItem* Record(int row) const;
    // The owner changes an entry's read state through this one.
    ProclaimListItem* Record(int row);
    int LastIndex() const { return m_lastIndex; }

protected:
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    class Delegate;
    friend class Delegate;
    struct Zone {
        int kind;   // 1 view, 2 delete
        QRect rect;
        const ProclaimListItem* record;
    };
    void SetZone(int kind, const QRect& rect, const ProclaimListItem* record) const;
    int HitKind(const QPoint& pos) const;

    const HyperListStyle& m_style;
    mutable std::vector<Zone> m_zones;
    std::vector<std::wstring> m_knownIds;
    std::vector<std::unique_ptr<ProclaimListItem>> m_records;
    int m_lastIndex = -1;
};
