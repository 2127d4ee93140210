#include "sitelist/row_store.h"

#include <algorithm>

namespace tarvelo {

// The list's structure: rows inserted and cleared, the selection, the change marks.

int RowStore::InsertRow(int position)
{
    return InsertRows(position, std::vector<SiteListEntry>(1));
}

int RowStore::InsertRows(int position, std::vector<SiteRow> rows)
{
    return InsertConverted(position, rows, [](SiteRow& row) {
        StoredRow stored;
        stored.site = std::move(row[kColumnSite]);
        stored.keywords = std::move(row[kColumnKeywordRanking]);
        for (int column = kColumnStatus; column < kColumnKeywordRanking; ++column) {
            if (row[static_cast<std::size_t>(column)].empty())
                continue;
            if (!stored.results)
                stored.results = std::make_unique<Results>();
            stored.results->cells[static_cast<std::size_t>(column)] = std::move(row[static_cast<std::size_t>(column)]);
        }
        return stored;
    });
}

int RowStore::InsertRows(int position, std::vector<SiteListEntry> entries)
{
    return InsertConverted(position, entries, [](SiteListEntry& entry) {
        return StoredRow{std::move(entry.domain), std::move(entry.keywords), nullptr,
                         entry.tail.empty() ? nullptr : std::make_unique<std::string>(std::move(entry.tail))};
    });
}

template <typename Rows, typename Convert>
int RowStore::InsertConverted(int position, Rows&& rows, Convert&& convert)
{
    RowStoreListener* listener;
    {
        std::lock_guard lock(mutex_);
        position = std::clamp(position, 0, static_cast<int>(rows_.size()));
        listener = listener_;
    }
    if (rows.empty())
        return position;
    std::vector<StoredRow> block;
    block.reserve(rows.size());
    for (auto& row : rows)
        block.push_back(convert(row));
    const int count = static_cast<int>(block.size());
    if (listener)
        listener->RowsAboutToBeInserted(position, position + count - 1);
    {
        std::lock_guard lock(mutex_);
        // The lock was let go while the listener was told, so a clear made against the
        // one-thread rule may have shortened the rows meanwhile: clamp again.
        position = std::min(position, static_cast<int>(rows_.size()));
        rows_.insert(rows_.begin() + position, std::make_move_iterator(block.begin()),
                     std::make_move_iterator(block.end()));
        // Positions below the insertion moved: shift the pending change marks with them.
        changed_.insert(changed_.begin() + position, static_cast<std::size_t>(count), 0);
        for (int& changedRow : changedRows_) {
            if (changedRow >= position)
                changedRow += count;
        }
        if (currentRow_ >= position)
            currentRow_ += count;
        // Rows moved, so a position handed to a worker before now may name another site.
        ++generation_;
    }
    if (listener)
        listener->RowsInserted();
    return position;
}

void RowStore::ClearRows()
{
    RowStoreListener* listener;
    {
        std::lock_guard lock(mutex_);
        listener = listener_;
    }
    if (listener)
        listener->RowsAboutToBeCleared();
    std::vector<StoredRow> cleared;
    {
        std::lock_guard lock(mutex_);
        cleared.swap(rows_);
        changed_.clear();
        changedRows_.clear();
        currentRow_ = -1;
        ++generation_;
    }
    // The rows are freed outside the lock, so workers never wait behind a long list.
    cleared.clear();
    if (listener)
        listener->RowsCleared();
}

RowStore::Generation RowStore::CurrentGeneration() const
{
    std::lock_guard lock(mutex_);
    return generation_;
}

int RowStore::CurrentRow() const
{
    std::lock_guard lock(mutex_);
    return currentRow_;
}

void RowStore::SetCurrentRow(int row)
{
    std::lock_guard lock(mutex_);
    currentRow_ = ValidLocked(nullptr, row) ? row : -1;
}

std::vector<int> RowStore::TakeChangedRows()
{
    std::lock_guard lock(mutex_);
    std::vector<int> taken;
    taken.swap(changedRows_);
    for (int row : taken)
        changed_[static_cast<std::size_t>(row)] = 0;
    std::sort(taken.begin(), taken.end());
    changeReported_ = false;
    return taken;
}

}  // namespace tarvelo
