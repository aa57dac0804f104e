// The tip list window: a small borderless window beside the taskbar with up
// to five pending tips and two links, "忽略消息" and "全部显示". It paints
// and forwards events; TipListModel decides. A Qt widget that paints itself,
// where Windows builds the window from a dialog template.
#pragma once

#include "tip_list_model.h"

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QTimer>
#include <QWidget>

struct TipListStyle {
    QColor background{24, 123, 180};
    QColor selectedRow{252, 236, 173};
    QColor hoveredRow{210, 234, 246};
    QColor link{255, 255, 255};
    QColor linkHover{0, 0, 255};
    QColor closeMark{0, 0, 0};
    QColor closeMarkHover{240, 0, 0};
    QColor frame{0, 0, 0};
    const char* fontFamily = "微软雅黑";
    int fontPixels = 12;
    int width = 213; // 142 dialog units of an 8-point "MS Shell Dlg"
    int corner = 5;
    int iconLeft = 8, iconTop = 3, iconSize = 18;
    int textLeft = 34, textTop = 3, textRightGap = 20, textBottom = 21;
    int markRightGap = 18, markTop = 7, markSize = 10, markPen = 2;
    int linkInset = 4, linkHeight = 20, linkChars = 8;
    int watcherMs = 1000;
};

const TipListStyle& DefaultTipListStyle();

class CMsgTipDlg;

// The owner-drawn list of rows. UI thread.
class CMsgTipListBox : public QWidget {
public:
    CMsgTipListBox(CMsgTipDlg& dialog, TipListModel& model);

    // The close mark of a row, in list coordinates.
    QRect CloseMarkRect(int row) const;
    int RowAt(const QPoint& pos) const;
    int SelectedRow() const { return m_selected; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    CMsgTipDlg& m_dialog;
    TipListModel& m_model;
    int m_selected = -1;
    bool m_overMark = false;
};

// UI thread.
class CMsgTipDlg : public QWidget {
public:
    CMsgTipDlg(TipListModel& model, TipAppCore& core);
    ~CMsgTipDlg() override;

    // Shows the window for a tray notification at (x, y) and starts
    // watching the cursor at `cursor`.
    void ShowAt(int x, int y, const QPoint& cursor);
    // Lays the window out for the rows the model holds.
    void Layout();
    void SetBackground(const QImage* image);
    void KeepCursor(const QPoint& cursor) { m_cursor = cursor; }

    // The reactions the events lead to (public for the list and for tests).
    void RemoveRow(int row);
    void OpenRow(int row);
    void ClickAt(const QPoint& pos);
    void ListLeft();
    // The mouse left the window for the widget now under the cursor.
    void LeftWindow(QWidget* underCursor);

    QRect IgnoreLinkRect() const;
    QRect ShowAllLinkRect() const;
    CMsgTipListBox* ListBox() { return m_list; }
    bool Watching() const { return m_watcher.isActive(); }
    void WatchTick(const QPoint& cursor);

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    TipListModel& m_model;
    TipAppCore& m_core;
    CMsgTipListBox* m_list;
    QPoint m_anchor;
    QPoint m_cursor;
    QTimer m_watcher;
    QImage m_background;
    bool m_tracking = false;
    bool m_overIgnore = false, m_overShowAll = false;
};
