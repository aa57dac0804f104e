/*
 * Keeps the list's rows as a snapshot of the oldest tips in the store. A click on a row changes
 * the store, refreshes the tray and rebuilds the rows, so tips beyond the row limit move up as
 * earlier ones go. Tips that arrive in between show up only at the next Refill.
 */
#include "tip_list_model.h"

#include <algorithm>

int TipListModel::Refill()
{
    TipStore& store = m_core.Store();
    const std::vector<std::wstring> keys = store.Keys();
    const int rows = static_cast<int>(std::min<size_t>(keys.size(), kMaxRows));
    if (rows == 0)
        return 0;
    m_rowCount = rows;
    FreeRows();
    for (int i = 0; i < rows; ++i) {
        auto entry = store.TextAndIcon(keys[i]);
        // The dispatch thread may have removed this tip since Keys returned.
        if (!entry)
            continue;
        // The row needs its own copy, as the store can destroy the tip's icon while the row is
        // still shown.
        IconHandle icon = m_core.Icons().Copy(entry->second ? entry->second : m_core.NormalIcon());
        m_rows.push_back({keys[i], entry->first, icon});
    }
    m_hovered = -1;
    return 1;
}

void TipListModel::FreeRows()
{
    while (!m_rows.empty()) {
        if (m_rows.back().icon)
            m_core.Icons().Destroy(m_rows.back().icon);
        m_rows.pop_back();
    }
    m_hovered = -1;
}

bool TipListModel::RemoveRow(int index)
{
    // A bad index changes nothing and only reports whether the list is already empty.
    if (index < 0 || index >= static_cast<int>(m_rows.size()))
        return m_rows.empty();
    m_core.Store().Remove(m_rows[static_cast<size_t>(index)].key);
    // The removed tip's icon is gone with it: the flicker goes on with the
    // icon of the tip that is now the oldest.
    m_core.RefreshTray();
    // Refill leaves the old rows standing when the store is empty, so they are freed here.
    if (Refill() == 0) {
        FreeRows();
        m_rowCount = 0;
        return true;
    }
    return false;
}

bool TipListModel::OpenRow(int index)
{
    if (index < 0 || index >= static_cast<int>(m_rows.size()))
        return m_rows.empty();
    m_core.SendTipReturn(m_rows[static_cast<size_t>(index)].key);
    return RemoveRow(index);
}

void TipListModel::AnswerAll(bool show)
{
    FreeRows();
    m_rowCount = 0;
    m_core.SendTipAll(show);
    // This also drops pending tips that had no row, and does so even if the answer could not be
    // sent.
    m_core.Store().Clear();
    m_core.RefreshTray();
}

void TipListModel::IgnoreAll()
{
    AnswerAll(false);
}

void TipListModel::ShowAll()
{
    AnswerAll(true);
}
