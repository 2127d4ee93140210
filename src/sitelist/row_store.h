#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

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

    // As above, but only while `generation` is still the current one. WriteCell
    // returns false when the write was dropped.
    std::string ReadCell(Generation generation, int row, int column) const;
    bool WriteCell(Generation generation, int row, int column, std::string text);

    int RowCount() const;
    SiteRow Row(int row) const;

    // Inserts an empty row at `position` (clamped to 0..RowCount()) and returns where it went.
    int InsertRow(int position);
    // Inserts `rows` as one block whose first element lands at `position` (clamped
    // likewise) and returns where it went.
    int InsertRows(int position, std::vector<SiteRow> rows);
    void ClearRows();

    Generation CurrentGeneration() const;

    // The selected row, or -1.
    int CurrentRow() const;
    void SetCurrentRow(int row);

    // Rows whose cells changed since the last call, ascending, each once.
    std::vector<int> TakeChangedRows();

private:
    bool WriteLocked(int row, int column, std::string&& text, bool& notify);

    mutable std::mutex mutex_;
    std::vector<SiteRow> rows_;
    Generation generation_ = 0;
    int currentRow_ = -1;
    std::vector<char> changed_;  // per row: changed since the last TakeChangedRows()
    std::vector<int> changedRows_;
    bool changeReported_ = false;
    RowStoreListener* listener_ = nullptr;
};

}  // namespace tarvelo
