// What the tip list window shows and decides: up to five rows of pending
// tips, where the window goes beside the taskbar, and what a click on a row,
// a close mark or a link does. The widget only paints and forwards events.
#pragma once

#include "common/tip_layout.h"
#include "tip_app_core.h"

#include <string>
#include <vector>

// One row: the tip's key and text and an owned copy of its icon.
struct TipRow {
    std::wstring key;
    std::wstring tipstr;
    IconHandle icon = 0;
};

// UI thread only.
class TipListModel {
public:
    static constexpr int kMaxRows = tiplayout::kMaxRows;
    static constexpr int kRowHeight = tiplayout::kRowHeight;
    static constexpr int kLinkArea = 24;
    static constexpr int kExtraHeight = tiplayout::kExtraHeight;

    explicit TipListModel(TipAppCore& core) : m_core(core) {}
    ~TipListModel() { FreeRows(); }
    TipListModel(const TipListModel&) = delete;
    TipListModel& operator=(const TipListModel&) = delete;

    // Rows from the store (oldest first, at most five); 0 and nothing changed
    // when no tip is pending, else 1.
    int Refill();
    void FreeRows();
    const std::vector<TipRow>& Rows() const { return m_rows; }
    int RowCount() const { return m_rowCount; }
    int WindowHeight() const { return tiplayout::WindowHeight(m_rowCount); }

    using Side = tiplayout::Side;
    static Side TaskbarSide(const TipRect& work, int screenHeight) { return tiplayout::TaskbarSide(work, screenHeight); }
    // Where the window of this size goes for the anchor point given by the
    // tray notification.
    static TipRect Place(const TipRect& work, int screenHeight, int anchorX, int anchorY, int width, int height)
    {
        return tiplayout::Place(work, screenHeight, anchorX, anchorY, width, height);
    }

    // Close mark of row `index`: removes that row and its tip, refills.
    // True when no row remains (the window hides and the tray is refreshed).
    bool RemoveRow(int index);
    // A click on a row: its return text goes out, then it is removed as by
    // its close mark. True when no row remains.
    bool OpenRow(int index);
    // The two links: the answer goes out, the rows and the store are emptied
    // and the flicker stops.
    void IgnoreAll();
    void ShowAll();

    // The row under the mouse (-1: none).
    int HoveredRow() const { return m_hovered; }
    void SetHoveredRow(int row) { m_hovered = row; }

private:
    void AnswerAll(bool show);

    TipAppCore& m_core;
    std::vector<TipRow> m_rows;
    int m_rowCount = 0;
    int m_hovered = -1;
};
