/*
 * Decides whether a cut-short pass over a site list can be carried on, and puts its finished rows
 * back. PassListFile gives the path name a pass is stored under, and SiteListKey hashes the
 * current rows so that PlanContinuation can compare them with the key recorded when the pass
 * began. PlanContinuation then checks each recorded row against the current row at its place. The
 * resulting Continuation feeds FinishedRows, FinishedSnapshots and RestoreFinishedRows, the last
 * of which writes the recorded cells and outcomes back into the store.
 */
#include "history/pass_continuation.h"

#include <cstdio>
#include <system_error>

namespace tarvelo {
namespace {

// FNV-1a, 64 bits: a change to the list must change the key, and nobody crafts lists
// to collide with their own earlier ones.
class KeyHash {
public:
    // The length goes in first, so different splits differ: "ab" then "c" hashes unlike "a" then
    // "bc".
    void Add(std::string_view bytes)
    {
        AddLength(bytes.size());
        for (const char byte : bytes)
            AddByte(static_cast<unsigned char>(byte));
    }
    void AddLength(std::size_t length)
    {
        // Always eight bytes, lowest first, so the hash of a length does not depend on the width
        // of size_t.
        for (int shift = 0; shift < 64; shift += 8)
            AddByte(static_cast<unsigned char>((static_cast<std::uint64_t>(length) >> shift) & 0xffu));
    }
    std::uint64_t Value() const { return hash_; }

private:
    void AddByte(unsigned char byte)
    {
        // The FNV-1a order: xor the byte in, then multiply by the 64-bit FNV prime.
        hash_ ^= byte;
        hash_ *= 0x100000001b3ull;
    }

    std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

}  // namespace

std::string PassListFile(const std::filesystem::path& listFile)
{
    std::error_code error;
    // weakly_canonical resolves links in the part of the path that exists; when it fails, a
    // normalized absolute path is used, then the path as given, so some name is always returned.
    std::filesystem::path resolved = std::filesystem::weakly_canonical(listFile, error);
    if (error)
        resolved = std::filesystem::absolute(listFile, error).lexically_normal();
    if (error)
        resolved = listFile;
    return resolved.string();
}

std::string SiteListKey(const RowStore& rows)
{
    KeyHash hash;
    const int count = rows.RowCount();
    // The count is hashed ahead of the rows and also written before the colon, so 3 rows give "3:"
    // followed by 16 hex digits.
    hash.AddLength(static_cast<std::size_t>(count));
    for (int row = 0; row < count; ++row) {
        hash.Add(rows.ReadCell(row, kColumnSite));
        hash.Add(rows.ReadKeywords(row));
    }
    char hex[17];
    // Sixteen hex digits always fit, so the count it returns says nothing new.
    static_cast<void>(std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash.Value())));
    return std::to_string(count) + ":" + hex;
}

std::vector<bool> Continuation::FinishedRows() const
{
    // Each place in `rows` was checked to be below rowCount by PlanContinuation before being kept,
    // so the index stays in range.
    std::vector<bool> finished(static_cast<std::size_t>(rowCount), false);
    for (const PassRow& row : rows)
        finished[static_cast<std::size_t>(row.listRow)] = true;
    return finished;
}

std::vector<RowSnapshot> Continuation::FinishedSnapshots() const
{
    std::vector<RowSnapshot> snapshots;
    snapshots.reserve(rows.size());
    for (const PassRow& row : rows)
        snapshots.push_back(row.row);
    return snapshots;
}

Continuation PlanContinuation(const std::filesystem::path& database, const std::filesystem::path& listFile,
                              const RowStore& rows)
{
    Continuation plan;
    LastPassRead read = ReadLastPass(database, PassListFile(listFile));
    if (read.problem) {
        plan.verdict = Continuation::Verdict::kUnreadable;
        plan.problem = std::move(*read.problem);
        return plan;
    }
    // With no pass recorded, the verdict stays kNothing and recordedPass stays 0.
    if (!read.pass)
        return plan;
    RecordedPass& pass = *read.pass;
    plan.recordedPass = pass.id;
    plan.startedAt = pass.startedAt;
    // An ended pass still reports its id and start time, with the kNothing verdict.
    if (!pass.cutShort)
        return plan;
    plan.lookups = std::move(pass.lookups);
    plan.rowCount = rows.RowCount();
    // Set before the checks so that every early return below reports the list as changed.
    plan.verdict = Continuation::Verdict::kListChanged;
    // The key compares the whole list at once; each recorded row is still compared on its own
    // below.
    if (pass.listKey != SiteListKey(rows))
        return plan;

    // A row recorded twice (it should not be) counts once, as the later record.
    std::vector<int> placeOf(static_cast<std::size_t>(plan.rowCount), -1);
    for (PassRow& recorded : pass.rows) {
        const int place = recorded.listRow;
        if (place >= plan.rowCount || recorded.row.cells[kColumnSite] != rows.ReadCell(place, kColumnSite)
            || recorded.row.keywords != rows.ReadKeywords(place))
            return plan;
        // Example: records for places 4, 2 and 4 put place 4 at index 0 and place 2 at index 1,
        // and the third record replaces index 0.
        int& index = placeOf[static_cast<std::size_t>(place)];
        if (index >= 0) {
            plan.rows[static_cast<std::size_t>(index)] = std::move(recorded);
        } else {
            index = static_cast<int>(plan.rows.size());
            plan.rows.push_back(std::move(recorded));
        }
    }
    plan.verdict = Continuation::Verdict::kContinue;
    return plan;
}

bool RestoreFinishedRows(RowStore& store, const Continuation& continuation)
{
    // Every read and write names the generation taken here, so all of them address the list as it
    // stood when the restore began.
    const RowStore::Generation generation = store.CurrentGeneration();
    for (const PassRow& recorded : continuation.rows) {
        const RowSnapshot& row = recorded.row;
        if (store.ReadCell(generation, recorded.listRow, kColumnSite) != row.cells[kColumnSite])
            return false;
        // The status goes first, from the status cell's text and its outcome; the loop below
        // covers the columns from kColumnInclusion up.
        if (!store.WriteStatus(generation, recorded.listRow, StatusCell{row.status, row.cells[kColumnStatus]},
                               row.outcomes[kColumnStatus]))
            return false;
        for (int column = kColumnInclusion; column < kColumnCount; ++column) {
            const CellOutcome& outcome = row.outcomes[static_cast<std::size_t>(column)];
            const std::string& text = row.cells[static_cast<std::size_t>(column)];
            // Cell 8 shows the keywords until a ranking writes it: a ranking that did not
            // run leaves it so.
            if (column == kColumnKeywordRanking && outcome.outcome == Outcome::kNotRun && text == row.keywords)
                continue;
            // A ranking goes back as such when it words to the text recorded.
            if (column == kColumnKeywordRanking && row.ranking && RankingText(*row.ranking) == text) {
                if (!store.WriteRanking(generation, recorded.listRow, *row.ranking, outcome))
                    return false;
                continue;
            }
            // Any other cell goes back as plain text with its outcome; a failed write stops the
            // restore.
            if (!store.WriteCell(generation, recorded.listRow, column, text, outcome))
                return false;
        }
    }
    return true;
}

}  // namespace tarvelo
