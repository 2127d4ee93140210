#include "sitelist/row_store.h"

#include <algorithm>

namespace tarvelo {

void RowStore::SetListener(RowStoreListener* listener)
{
    std::lock_guard lock(mutex_);
    listener_ = listener;
}

std::string RowStore::ReadCell(int row, int column) const
{
    std::lock_guard lock(mutex_);
    if (row < 0 || row >= static_cast<int>(rows_.size()) || column < 0 || column >= kColumnCount)
        return {};
    return rows_[row][column];
}

std::string RowStore::ReadCell(Generation generation, int row, int column) const
{
    std::lock_guard lock(mutex_);
    if (generation != generation_ || row < 0 || row >= static_cast<int>(rows_.size())
        || column < 0 || column >= kColumnCount)
        return {};
    return rows_[row][column];
}

bool RowStore::WriteLocked(int row, int column, std::string&& text, bool& notify)
{
    if (row < 0 || row >= static_cast<int>(rows_.size()) || column < 0 || column >= kColumnCount)
        return false;
    rows_[row][column] = std::move(text);
    if (!changed_[row]) {
        changed_[row] = 1;
        changedRows_.push_back(row);
    }
    if (!changeReported_) {
        changeReported_ = true;
        notify = listener_ != nullptr;
    }
    return true;
}

void RowStore::WriteCell(int row, int column, std::string text)
{
    bool notify = false;
    RowStoreListener* listener;
    {
        std::lock_guard lock(mutex_);
        WriteLocked(row, column, std::move(text), notify);
        listener = listener_;
    }
    // Outside the lock: the listener may read the store at once.
    if (notify)
        listener->CellsChanged();
}

bool RowStore::WriteCell(Generation generation, int row, int column, std::string text)
{
    bool notify = false;
    bool written = false;
    RowStoreListener* listener;
    {
        std::lock_guard lock(mutex_);
        if (generation == generation_)
            written = WriteLocked(row, column, std::move(text), notify);
        listener = listener_;
    }
    if (notify)
        listener->CellsChanged();
    return written;
}

int RowStore::RowCount() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(rows_.size());
}

SiteRow RowStore::Row(int row) const
{
    std::lock_guard lock(mutex_);
    if (row < 0 || row >= static_cast<int>(rows_.size()))
        return {};
    return rows_[row];
}

int RowStore::InsertRow(int position)
{
    return InsertRows(position, std::vector<SiteRow>(1));
}

int RowStore::InsertRows(int position, std::vector<SiteRow> rows)
{
    RowStoreListener* listener;
    {
        std::lock_guard lock(mutex_);
        position = std::clamp(position, 0, static_cast<int>(rows_.size()));
        listener = listener_;
    }
    if (rows.empty())
        return position;
    const int count = static_cast<int>(rows.size());
    if (listener)
        listener->RowsAboutToBeInserted(position, position + count - 1);
    {
        std::lock_guard lock(mutex_);
        // The lock was let go while the listener was told, so a clear made against the
        // one-thread rule may have shortened the rows meanwhile: clamp again.
        position = std::min(position, static_cast<int>(rows_.size()));
        rows_.insert(rows_.begin() + position, std::make_move_iterator(rows.begin()),
                     std::make_move_iterator(rows.end()));
        // Positions below the insertion moved: shift the pending change marks with them.
        changed_.insert(changed_.begin() + position, count, 0);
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
    {
        std::lock_guard lock(mutex_);
        rows_.clear();
        changed_.clear();
        changedRows_.clear();
        currentRow_ = -1;
        ++generation_;
    }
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
    currentRow_ = (row >= 0 && row < static_cast<int>(rows_.size())) ? row : -1;
}

std::vector<int> RowStore::TakeChangedRows()
{
    std::lock_guard lock(mutex_);
    std::vector<int> taken;
    taken.swap(changedRows_);
    for (int row : taken)
        changed_[row] = 0;
    std::sort(taken.begin(), taken.end());
    changeReported_ = false;
    return taken;
}

}  // namespace tarvelo
