/*
 * Implements RowStore's reads and writes, each under the one mutex. Every write goes through
 * ChangeRow. ChangeRow checks the generation, the row and the column, runs a lambda on the
 * StoredRow, marks the row changed, and calls the listener after the lock is released. The
 * listener is called only when changeReported_ was not yet set. Reads map a column through CellOf:
 * column 0 is the site, column 8 shows the keywords until a ranking or text is shown there, and
 * other cells come from the lazily allocated Results or read empty.
 */
#include "sitelist/row_store.h"

#include <algorithm>

#include "text/gbk_characters.h"

namespace tarvelo {

CellOutcome LookupOutcomeOf(const RowSnapshot& row, Lookup lookup)
{
    const ColumnSpan span = LookupColumns(lookup);
    CellOutcome worst = row.outcomes[static_cast<std::size_t>(span.first)];
    for (int column = span.first + 1; column <= span.last; ++column) {
        const CellOutcome& cell = row.outcomes[static_cast<std::size_t>(column)];
        // A cell replaces the current worst only when it is strictly worse, so on a tie the
        // earlier column's detail is kept.
        if (WorseOutcome(worst.outcome, cell.outcome) != worst.outcome)
            worst = cell;
    }
    return worst;
}

namespace {

bool ValidColumn(int column)
{
    return column >= 0 && column < kColumnCount;
}

const std::string& EmptyText()
{
    // A static string, so CellOf can return a reference for rows that have no Results.
    static const std::string empty;
    return empty;
}

}  // namespace

void RowStore::SetListener(RowStoreListener* listener)
{
    std::lock_guard lock(mutex_);
    listener_ = listener;
}

bool RowStore::ValidLocked(const Generation* generation, int row) const
{
    // A null generation skips the generation check. Otherwise it must equal the current one, or
    // the row counts as gone.
    return (generation == nullptr || *generation == generation_) && row >= 0 && row < static_cast<int>(rows_.size());
}

const std::string& RowStore::CellOf(const StoredRow& stored, int column)
{
    if (column == kColumnSite)
        return stored.site;
    // Cell 8 shows the keywords unless Results exists and rankingShown is set.
    if (column == kColumnKeywordRanking && !(stored.results && stored.results->rankingShown))
        return stored.keywords;
    return stored.results ? stored.results->cells[static_cast<std::size_t>(column)] : EmptyText();
}

RowSnapshot RowStore::SnapshotOf(const StoredRow& stored)
{
    RowSnapshot snapshot;
    for (int column = 0; column < kColumnCount; ++column)
        snapshot.cells[static_cast<std::size_t>(column)] = CellOf(stored, column);
    if (stored.results) {
        snapshot.outcomes = stored.results->outcomes;
        snapshot.status = stored.results->status;
        if (stored.results->rankingShown)
            snapshot.ranking = stored.results->ranking;
    }
    snapshot.keywords = stored.keywords;
    return snapshot;
}

void RowStore::MarkChangedLocked(int row, bool& notify)
{
    // The per-row flag keeps each row in changedRows_ only once between takes.
    if (!changed_[static_cast<std::size_t>(row)]) {
        changed_[static_cast<std::size_t>(row)] = 1;
        changedRows_.push_back(row);
    }
    if (!changeReported_) {
        changeReported_ = true;
        // Notifying is requested once per burst, and not at all when no listener is set.
        notify = listener_ != nullptr;
    }
}

void RowStore::Notify(bool notify)
{
    // Outside the lock: the listener may read the store at once. The listener is set
    // before any worker runs and removed after the last, so reading it here is safe.
    if (!notify)
        return;
    RowStoreListener* listener;
    {
        std::lock_guard lock(mutex_);
        // The listener is read again under the lock, since SetListener may have changed it.
        listener = listener_;
    }
    if (listener)
        listener->CellsChanged();
}

template <typename Change>
bool RowStore::ChangeRow(const Generation* generation, int row, int column, Change&& change)
{
    bool notify = false;
    {
        std::lock_guard lock(mutex_);
        // A stale generation or an out-of-range row or column returns false, and nothing is
        // changed or marked.
        if (!ValidLocked(generation, row) || !ValidColumn(column))
            return false;
        StoredRow& stored = rows_[static_cast<std::size_t>(row)];
        // The change runs under the lock, so readers never see a half-written row.
        change(stored);
        MarkChangedLocked(row, notify);
    }
    Notify(notify);
    return true;
}

namespace {

template <typename Results>
Results& ResultsOf(std::unique_ptr<Results>& results)
{
    // Results is allocated on the first write to a row.
    if (!results)
        results = std::make_unique<Results>();
    return *results;
}

// A text written into the status or the ranking cell says nothing more than itself.
template <typename Results>
void ForgetMeaning(Results& results, int column)
{
    if (column == kColumnStatus)
        results.status = RowStatus::kNone;
    if (column == kColumnKeywordRanking) {
        // Plain text in cell 8 is shown instead of the keywords but carries no Ranking.
        results.rankingShown = true;
        results.ranking.reset();
    }
}

}  // namespace

std::string RowStore::ReadCell(int row, int column) const
{
    std::lock_guard lock(mutex_);
    if (!ValidLocked(nullptr, row) || !ValidColumn(column))
        return {};
    return CellOf(rows_[static_cast<std::size_t>(row)], column);
}

std::string RowStore::ReadCellPrefix(int row, int column, std::size_t maxBytes, bool* cut) const
{
    std::lock_guard lock(mutex_);
    // The flag is cleared first, so it also reads false for an invalid row.
    if (cut != nullptr)
        *cut = false;
    if (!ValidLocked(nullptr, row) || !ValidColumn(column))
        return {};
    const std::string& cell = CellOf(rows_[static_cast<std::size_t>(row)], column);
    if (cell.size() <= maxBytes)
        return cell;
    // Walked from the start: only there is it known where characters begin.
    std::size_t end = 0;
    while (end < cell.size()) {
        const std::size_t length = GbkCharacterLength(cell, end);
        // The walk stops before a character that would cross maxBytes. For example, with maxBytes
        // 5 and a cell of "ab" followed by two 2-byte characters (6 bytes), the result is the
        // first 4 bytes with cut set. With maxBytes 0, a non-empty cell gives empty text with cut
        // set.
        if (end + length > maxBytes)
            break;
        end += length;
    }
    if (cut != nullptr)
        *cut = true;
    return cell.substr(0, end);
}

std::string RowStore::ReadCell(Generation generation, int row, int column) const
{
    std::lock_guard lock(mutex_);
    if (!ValidLocked(&generation, row) || !ValidColumn(column))
        return {};
    return CellOf(rows_[static_cast<std::size_t>(row)], column);
}

void RowStore::WriteCell(int row, int column, std::string text)
{
    WriteText(nullptr, row, column, std::move(text));
}

bool RowStore::WriteCell(Generation generation, int row, int column, std::string text)
{
    return WriteText(&generation, row, column, std::move(text));
}

bool RowStore::WriteText(const Generation* generation, int row, int column, std::string&& text)
{
    return ChangeRow(generation, row, column, [&](StoredRow& stored) {
        // The site is stored outside Results, so writing it never allocates one.
        if (column == kColumnSite) {
            stored.site = std::move(text);
            return;
        }
        Results& results = ResultsOf(stored.results);
        results.cells[static_cast<std::size_t>(column)] = std::move(text);
        ForgetMeaning(results, column);
    });
}

bool RowStore::WriteCell(Generation generation, int row, int column, std::string text, CellOutcome outcome)
{
    // The site has no outcome slot, so writes to it are refused here.
    if (column == kColumnSite)
        return false;
    return ChangeRow(&generation, row, column, [&](StoredRow& stored) {
        Results& results = ResultsOf(stored.results);
        results.cells[static_cast<std::size_t>(column)] = std::move(text);
        results.outcomes[static_cast<std::size_t>(column)] = std::move(outcome);
        ForgetMeaning(results, column);
    });
}

bool RowStore::WriteRanking(Generation generation, int row, Ranking ranking, CellOutcome outcome)
{
    // The text is formatted before the lock is taken, so the mutex is not held while formatting.
    std::string text = RankingText(ranking);
    return ChangeRow(&generation, row, kColumnKeywordRanking, [&](StoredRow& stored) {
        Results& results = ResultsOf(stored.results);
        results.cells[kColumnKeywordRanking] = std::move(text);
        results.outcomes[kColumnKeywordRanking] = std::move(outcome);
        results.ranking = std::move(ranking);
        results.rankingShown = true;
    });
}

StatusCell RowStore::ReadStatus(Generation generation, int row) const
{
    std::lock_guard lock(mutex_);
    if (!ValidLocked(&generation, row))
        return {};
    const StoredRow& stored = rows_[static_cast<std::size_t>(row)];
    // A row without Results reads as RowStatus::kNone with empty text.
    return stored.results ? StatusCell{stored.results->status, stored.results->cells[kColumnStatus]} : StatusCell{};
}

bool RowStore::WriteStatus(Generation generation, int row, StatusCell cell)
{
    // The cell's outcome is left as it was.
    return ChangeRow(&generation, row, kColumnStatus, [&](StoredRow& stored) {
        Results& results = ResultsOf(stored.results);
        results.cells[kColumnStatus] = std::move(cell.text);
        results.status = cell.status;
    });
}

bool RowStore::WriteStatus(Generation generation, int row, StatusCell cell, CellOutcome outcome)
{
    return ChangeRow(&generation, row, kColumnStatus, [&](StoredRow& stored) {
        Results& results = ResultsOf(stored.results);
        results.cells[kColumnStatus] = std::move(cell.text);
        results.outcomes[kColumnStatus] = std::move(outcome);
        results.status = cell.status;
    });
}

std::string RowStore::ReadLineTail(int row) const
{
    std::lock_guard lock(mutex_);
    if (!ValidLocked(nullptr, row))
        return {};
    const StoredRow& stored = rows_[static_cast<std::size_t>(row)];
    // Most rows have no tail and read as empty.
    return stored.tail ? *stored.tail : std::string();
}

std::string RowStore::ReadKeywords(int row) const
{
    std::lock_guard lock(mutex_);
    return ValidLocked(nullptr, row) ? rows_[static_cast<std::size_t>(row)].keywords : std::string();
}

std::string RowStore::ReadKeywords(Generation generation, int row) const
{
    std::lock_guard lock(mutex_);
    return ValidLocked(&generation, row) ? rows_[static_cast<std::size_t>(row)].keywords : std::string();
}

bool RowStore::ShowKeywords(Generation generation, int row)
{
    return ChangeRow(&generation, row, kColumnKeywordRanking, [](StoredRow& stored) {
        // With no Results, the keywords already show. The row is still marked changed and the call
        // returns true.
        if (stored.results) {
            stored.results->rankingShown = false;
            stored.results->cells[kColumnKeywordRanking].clear();
            stored.results->ranking.reset();
        }
    });
}

CellOutcome RowStore::ReadOutcome(int row, int column) const
{
    return OutcomeOf(nullptr, row, column);
}

CellOutcome RowStore::ReadOutcome(Generation generation, int row, int column) const
{
    return OutcomeOf(&generation, row, column);
}

CellOutcome RowStore::OutcomeOf(const Generation* generation, int row, int column) const
{
    std::lock_guard lock(mutex_);
    if (!ValidLocked(generation, row) || !ValidColumn(column))
        return {};
    const StoredRow& stored = rows_[static_cast<std::size_t>(row)];
    // A row without Results gives a default CellOutcome for every column.
    return stored.results ? stored.results->outcomes[static_cast<std::size_t>(column)] : CellOutcome{};
}

RowSnapshot RowStore::Snapshot(int row) const
{
    std::lock_guard lock(mutex_);
    return ValidLocked(nullptr, row) ? SnapshotOf(rows_[static_cast<std::size_t>(row)]) : RowSnapshot{};
}

RowSnapshot RowStore::Snapshot(Generation generation, int row) const
{
    std::lock_guard lock(mutex_);
    return ValidLocked(&generation, row) ? SnapshotOf(rows_[static_cast<std::size_t>(row)]) : RowSnapshot{};
}

int RowStore::RowCount() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(rows_.size());
}

SiteRow RowStore::Row(int row) const
{
    std::lock_guard lock(mutex_);
    if (!ValidLocked(nullptr, row))
        return {};
    SiteRow cells;
    const StoredRow& stored = rows_[static_cast<std::size_t>(row)];
    for (int column = 0; column < kColumnCount; ++column)
        cells[static_cast<std::size_t>(column)] = CellOf(stored, column);
    return cells;
}

}  // namespace tarvelo
