#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "results/outcome.h"
#include "results/ranking.h"
#include "results/row_status.h"

namespace tarvelo {

// The nine columns of a site row, by position.
enum ColumnIndex : int {
    kColumnSite = 0,            // 网址
    kColumnStatus = 1,          // 查询状态
    kColumnInclusion = 2,       // 收录
    kColumnBacklinks = 3,       // 反链
    kColumnSnapshot = 4,        // 快照
    kColumnWeight = 5,          // 权重
    kColumnTraffic = 6,         // 流量
    kColumnSiteIp = 7,          // 网站ip
    kColumnKeywordRanking = 8,  // 关键字排名
};
inline constexpr int kColumnCount = 9;

// Every cell holds GBK bytes.
using SiteRow = std::array<std::string, kColumnCount>;

// One line of the site list: the domain and the keyword field, GBK, and what followed
// them on the line from the second "|" on (empty when there was none). The list shows
// only the first two fields; the tail is kept so the editor writes the line back whole.
struct SiteListEntry {
    std::string domain;
    std::string keywords;
    std::string tail;
};

// One row as the store holds it, for copies, exports and the history.
struct RowSnapshot {
    SiteRow cells;                                   // the texts the list shows
    std::array<CellOutcome, kColumnCount> outcomes;  // per cell; [1] is the row's, [0] unused
    std::string keywords;                            // the keyword field the row was loaded with
    RowStatus status = RowStatus::kNone;             // what cells[1] says
    std::optional<Ranking> ranking;                  // what cells[8] says, when a ranking wrote it
};

// A look-up's outcome over its cells: the worst of them, with that cell's detail.
CellOutcome LookupOutcomeOf(const RowSnapshot& row, Lookup lookup);

// Told about changes to a RowStore. Structural changes (insert, clear) are reported on
// the thread that makes them, before and after, so a view model can bracket them.
// Cell changes may come from any thread; CellsChanged() is called once when the first
// changed row appears after the last TakeChangedRows(), so a burst of writes from many
// workers costs the listener one call.
class RowStoreListener {
public:
    virtual ~RowStoreListener() = default;
    virtual void RowsAboutToBeInserted(int first, int last) = 0;
    virtual void RowsInserted() = 0;
    virtual void RowsAboutToBeCleared() = 0;
    virtual void RowsCleared() = 0;
    virtual void CellsChanged() = 0;
};

// The list's rows: the one store of the sites, shared by the window and the workers.
// Rows are addressed by 0-based position, top row 0. Cells may be read and written from
// any thread; structural changes (insert, clear) come from one thread, the owner's (the
// thread of the view that listens), so that the listener's brackets stay true.
//
// Clearing the rows, or inserting any, starts a new generation. A worker keeps the
// generation it was handed its row in and writes through the generation-checked
// overloads, so results meant for a row that was cleared away never land on whatever row
// later takes its place.
class RowStore {
public:
    using Generation = std::uint64_t;

    RowStore() = default;
    RowStore(const RowStore&) = delete;
    RowStore& operator=(const RowStore&) = delete;

    // Set before use, from the thread that owns the view; nullptr removes it.
    void SetListener(RowStoreListener* listener);

    // Out-of-range rows or columns read as the empty text and are never written.
    std::string ReadCell(int row, int column) const;
    void WriteCell(int row, int column, std::string text);
    // At most the first `maxBytes` bytes of the cell, cut where a GBK character begins,
    // so a view never copies (under the lock) more than it can show. `cut` tells
    // whether the cell holds more.
    std::string ReadCellPrefix(int row, int column, std::size_t maxBytes, bool* cut = nullptr) const;

    // As above, but only while `generation` is still the current one. WriteCell
    // returns false when the write was dropped.
    std::string ReadCell(Generation generation, int row, int column) const;
    bool WriteCell(Generation generation, int row, int column, std::string text);
    // A result and its outcome, written as one.
    bool WriteCell(Generation generation, int row, int column, std::string text, CellOutcome outcome);

    // The keyword field the row was loaded with. Cell 8 shows it until a ranking writes
    // its result there; searches and the editor always read this one.
    std::string ReadKeywords(int row) const;
    std::string ReadKeywords(Generation generation, int row) const;
    // A finished ranking and its outcome: cell 8 shows RankingText(ranking). A text
    // written into cell 8 through WriteCell carries no ranking.
    bool WriteRanking(Generation generation, int row, Ranking ranking, CellOutcome outcome);
    // Lets cell 8 show the kept keywords again, as if no ranking had written it.
    bool ShowKeywords(Generation generation, int row);

    // What followed the keyword field on the row's line, from its second "|" on.
    std::string ReadLineTail(int row) const;

    // The status cell with the status it shows. A text written into cell 1 through
    // WriteCell or InsertRows counts as RowStatus::kNone.
    StatusCell ReadStatus(Generation generation, int row) const;
    bool WriteStatus(Generation generation, int row, StatusCell cell);
    bool WriteStatus(Generation generation, int row, StatusCell cell, CellOutcome outcome);

    CellOutcome ReadOutcome(int row, int column) const;
    CellOutcome ReadOutcome(Generation generation, int row, int column) const;
    // A row outside the list gives an empty snapshot.
    RowSnapshot Snapshot(int row) const;
    RowSnapshot Snapshot(Generation generation, int row) const;

    int RowCount() const;
    SiteRow Row(int row) const;

    // Inserts an empty row at `position` (clamped to 0..RowCount()) and returns where it went.
    int InsertRow(int position);
    // Inserts `rows` as one block whose first element lands at `position` (clamped
    // likewise) and returns where it went.
    int InsertRows(int position, std::vector<SiteRow> rows);
    // The same for rows as a site list gives them, without empty cells to carry.
    int InsertRows(int position, std::vector<SiteListEntry> entries);
    void ClearRows();

    Generation CurrentGeneration() const;

    // The selected row, or -1.
    int CurrentRow() const;
    void SetCurrentRow(int row);

    // Rows whose cells changed since the last call, ascending, each once.
    std::vector<int> TakeChangedRows();

private:
    // What a look-up wrote into a row; most rows of a long list never get one, so it is
    // allocated on the first write.
    struct Results {
        std::array<std::string, kColumnCount> cells;  // [0] unused, [8] only when shown
        std::array<CellOutcome, kColumnCount> outcomes;
        RowStatus status = RowStatus::kNone;  // what cells[1] says
        std::optional<Ranking> ranking;       // what cells[8] says, when a ranking wrote it
        bool rankingShown = false;            // cell 8 shows cells[8] rather than the keywords
    };
    struct StoredRow {
        std::string site;
        std::string keywords;
        std::unique_ptr<Results> results;
        // Allocated only for the rare line with a third field.
        std::unique_ptr<std::string> tail;
    };

    template <typename Change>
    bool ChangeRow(const Generation* generation, int row, int column, Change&& change);
    template <typename Rows, typename Convert>
    int InsertConverted(int position, Rows&& rows, Convert&& convert);
    bool ValidLocked(const Generation* generation, int row) const;
    bool WriteText(const Generation* generation, int row, int column, std::string&& text);
    CellOutcome OutcomeOf(const Generation* generation, int row, int column) const;
    static const std::string& CellOf(const StoredRow& stored, int column);
    static RowSnapshot SnapshotOf(const StoredRow& stored);
    void MarkChangedLocked(int row, bool& notify);
    void Notify(bool notify);

    mutable std::mutex mutex_;
    std::vector<StoredRow> rows_;
    Generation generation_ = 0;
    int currentRow_ = -1;
    std::vector<char> changed_;  // per row: changed since the last TakeChangedRows()
    std::vector<int> changedRows_;
    bool changeReported_ = false;
    RowStoreListener* listener_ = nullptr;
};

}  // namespace tarvelo
