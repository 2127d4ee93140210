#include "history/recorded_passes.h"

#include <sqlite3.h>

#include <algorithm>
#include <bitset>
#include <limits>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "changes/value_change.h"
#include "history/history_problem.h"
#include "history/history_rows.h"
#include "history/history_schema.h"
#include "history/sqlite_database.h"
#include "results/row_status.h"
#include "sitelist/split_text.h"
#include "text/codepage.h"

namespace tarvelo {
namespace {

using SystemTime = std::chrono::system_clock::time_point;

// The first layouts that count a pass's rows and place a row in its list.
constexpr std::int64_t kFirstVersionWithCounts = 2;
constexpr std::int64_t kFirstVersionWithLists = 3;

std::string CannotRead(HistoryProblem problem, const std::filesystem::path& database, std::string_view sqliteMessage)
{
    return "无法读取历史记录：" + DescribeProblem(problem, database.string(), sqliteMessage) + "。";
}

SystemTime TimeOfMs(std::int64_t milliseconds)
{
    return SystemTime(std::chrono::milliseconds(milliseconds));
}

// A read-only connection for one query, as the history window's reader opens it.
struct Reader {
    SqliteDatabase connection;
    std::int64_t version = 0;
    bool empty = true;  // no file, or a file without the history's tables yet
};

// Opens `database` for reading; the problem when it cannot be read.
std::optional<std::string> OpenReader(const std::filesystem::path& database, Reader& reader)
{
    std::error_code error;
    if (!std::filesystem::exists(database, error))
        return std::nullopt;
    if (const HistoryProblem kind = CheckPathKind(database); kind != HistoryProblem::kNone)
        return CannotRead(kind, database, {});
    const int result =
        reader.connection.Open(database, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, kHistoryBusyTimeoutMs);
    if (result != SQLITE_OK) {
        const SchemaCheck failed = DescribeFailure(reader.connection, result);
        return CannotRead(failed.problem, database, failed.sqliteMessage);
    }
    const SchemaCheck check = CheckForReading(reader.connection, reader.empty);
    if (check.problem != HistoryProblem::kNone) {
        reader.empty = true;
        return CannotRead(check.problem, database, check.sqliteMessage);
    }
    reader.version = check.version;
    return std::nullopt;
}

std::string Failed(Reader& reader, const std::filesystem::path& database, int result)
{
    const SchemaCheck failed = DescribeFailure(reader.connection, result);
    return CannotRead(failed.problem, database, failed.sqliteMessage);
}

std::string ListingSql(std::int64_t version)
{
    const std::string counts =
        version >= kFirstVersionWithCounts ? "rows_finished, rows_complete, rows_blocked, rows_failed" : "0, 0, 0, 0";
    const std::string suspect = version >= kFirstRulesVersion ? "suspect" : "0";
    // One rule set reads a whole pass; its first row that names one says which.
    const std::string rules = version >= kFirstRulesVersion
                                  ? "(SELECT rules FROM site_result WHERE site_result.pass_id "
                                    "= pass.id AND rules IS NOT NULL ORDER BY id LIMIT 1)"
                                  : "NULL";
    return "SELECT id, started_at_ms, ended_at_ms, " + counts + ", " + suspect + ", " + rules
           + " FROM pass ORDER BY started_at_ms DESC, id DESC";
}

int ToInt(std::int64_t value)
{
    return static_cast<int>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<int>::max()));
}

// The counts a pass gets at its end, from its rows: for one cut short, which never got
// them, and for the first layout, which kept none.
int CountRows(SqliteDatabase& connection, SqliteStatement& count, PassListing& pass)
{
    if (!count.IsPrepared()) {
        const int result = connection.Prepare(
            "SELECT count(*), coalesce(sum(status = ?2), 0), "
            "coalesce(sum(status = ?3), 0), coalesce(sum(status = ?4), 0) "
            "FROM site_result WHERE pass_id = ?1",
            count);
        if (result != SQLITE_OK)
            return result;
    }
    count.Reset();
    count.Bind(1, pass.id);
    const std::string done = GbkToUtf8(StatusCellOf(RowStatus::kDone).text);
    const std::string blocked = GbkToUtf8(StatusCellOf(RowStatus::kBlocked).text);
    const std::string failed = GbkToUtf8(StatusCellOf(RowStatus::kPartlyFailed).text);
    count.Bind(2, std::string_view(done));
    count.Bind(3, std::string_view(blocked));
    count.Bind(4, std::string_view(failed));
    const int result = count.Step();
    if (result != SQLITE_ROW)
        return result;
    pass.rowsFinished = ToInt(count.Int64(0));
    pass.rowsComplete = ToInt(count.Int64(1));
    pass.rowsBlocked = ToInt(count.Int64(2));
    pass.rowsFailed = ToInt(count.Int64(3));
    return SQLITE_OK;
}

// What is still wanted of one site while the history is read newest first.
struct Wanted {
    std::string domainGbk;
    EarlierAnswers* answers = nullptr;
    std::bitset<kMetricCount> cells;    // found, by Metric
    std::vector<std::string> keywords;  // GBK: the newest row's field, once known
    std::vector<bool> keywordFound;     // by keywords
    bool keywordsKnown = false;
    bool complete = false;
};

constexpr std::size_t kCellMetrics = kMetricCount - 1;  // every metric but the ranking

// Takes what `row` answers that `site` still lacks; true once it lacks nothing.
bool TakeAnswers(const RowSnapshot& row, SystemTime finishedAt, Wanted& site)
{
    for (const Metric metric : kAllMetrics) {
        const auto index = static_cast<std::size_t>(metric);
        if (metric == Metric::kRanking || site.cells[index])
            continue;
        if (row.outcomes[static_cast<std::size_t>(MetricColumn(metric))].outcome != Outcome::kAnswered)
            continue;
        site.cells[index] = true;
        site.answers->cells[index] = EarlierCell{row.cells[static_cast<std::size_t>(MetricColumn(metric))], finishedAt};
    }
    if (!site.keywordsKnown) {
        for (std::string& keyword : SplitText(row.keywords, ",")) {
            if (std::find(site.keywords.begin(), site.keywords.end(), keyword) == site.keywords.end())
                site.keywords.push_back(std::move(keyword));
        }
        site.keywordFound.assign(site.keywords.size(), false);
        site.keywordsKnown = true;
    }
    if (row.ranking) {
        for (const KeywordRank& rank : *row.ranking) {
            if (!RankPageValue(rank))
                continue;
            const bool taken =
                std::any_of(site.answers->ranks.begin(), site.answers->ranks.end(),
                            [&](const EarlierRank& known) { return known.rank.keyword == rank.keyword; });
            if (taken)
                continue;
            site.answers->ranks.push_back({rank, finishedAt});
            const auto wanted = std::find(site.keywords.begin(), site.keywords.end(), rank.keyword);
            if (wanted != site.keywords.end())
                site.keywordFound[static_cast<std::size_t>(wanted - site.keywords.begin())] = true;
        }
    }
    const std::size_t cellsFound = site.cells.count();
    return cellsFound == kCellMetrics
           && std::all_of(site.keywordFound.begin(), site.keywordFound.end(), [](bool found) { return found; });
}

std::string EarlierRowsSql(std::int64_t version)
{
    // Newest first by rowid, which the writer hands out in the order rows finish: the
    // scan needs no sort and may stop early. A row counts when it finished before the
    // pass began (a carried-on pass keeps its first start, so its new rows would
    // otherwise be their own earlier answers) and its pass, if any, started before. The
    // "+" keeps SQLite off the index by pass, which would read every row and sort them.
    return "SELECT finished_at_ms, " + RowColumnsSql(version)
           + " FROM site_result WHERE finished_at_ms < ?1"
             " AND (+pass_id IS NULL OR +pass_id IN (SELECT id FROM pass WHERE started_at_ms < ?1))"
             " ORDER BY id DESC";
}

std::string ListRowSql(std::int64_t version)
{
    return version >= kFirstVersionWithLists ? "list_row" : "NULL";
}

// One pass's rows, taken in the order they finished. A row run again within the pass:
// its last result stands, at its first place.
class PassRows {
public:
    // The row at `placeColumn` (its place in the list) and the columns after it.
    void Take(const SqliteStatement& select, int placeColumn, std::int64_t version, DetailForms& forms)
    {
        RowSnapshot row;
        ReadRowColumns(select, placeColumn + 1, version, forms, row);
        const std::int64_t place =
            select.IsNull(placeColumn) ? std::numeric_limits<std::int64_t>::max() : select.Int64(placeColumn);
        const auto [found, added] = indexOf_.try_emplace(row.cells[kColumnSite], rows_.size());
        if (added) {
            rows_.push_back(std::move(row));
            places_.push_back(place);
        } else {
            rows_[found->second] = std::move(row);
        }
    }

    std::vector<RowSnapshot> InListOrder()
    {
        std::vector<std::size_t> order(rows_.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return places_[a] < places_[b]; });
        std::vector<RowSnapshot> sorted;
        sorted.reserve(order.size());
        for (const std::size_t i : order)
            sorted.push_back(std::move(rows_[i]));
        return sorted;
    }

private:
    std::vector<RowSnapshot> rows_;
    std::vector<std::int64_t> places_;                         // by rows_
    std::map<std::string, std::size_t, std::less<>> indexOf_;  // by domain (GBK): where in rows_
};

}  // namespace

PassListingRead ReadPassListing(const std::filesystem::path& database)
{
    PassListingRead read;
    Reader reader;
    read.problem = OpenReader(database, reader);
    if (read.problem || reader.empty)
        return read;
    SqliteStatement select;
    int result = reader.connection.Prepare(ListingSql(reader.version), select);
    if (result == SQLITE_OK) {
        while ((result = select.Step()) == SQLITE_ROW) {
            PassListing& pass = read.passes.emplace_back();
            pass.id = select.Int64(0);
            pass.startedAt = TimeOfMs(select.Int64(1));
            if (!select.IsNull(2))
                pass.endedAt = TimeOfMs(select.Int64(2));
            pass.rowsFinished = ToInt(select.Int64(3));
            pass.rowsComplete = ToInt(select.Int64(4));
            pass.rowsBlocked = ToInt(select.Int64(5));
            pass.rowsFailed = ToInt(select.Int64(6));
            pass.suspect = select.Int64(7) != 0;
            if (!select.IsNull(8))
                pass.rules = select.Text(8);
        }
    }
    SqliteStatement count;
    for (PassListing& pass : read.passes) {
        if (result != SQLITE_DONE)
            break;
        if (!pass.endedAt || reader.version < kFirstVersionWithCounts) {
            const int counted = CountRows(reader.connection, count, pass);
            if (counted != SQLITE_OK)
                result = counted;
        }
    }
    if (result != SQLITE_DONE) {
        read.passes.clear();
        read.problem = Failed(reader, database, result);
    }
    return read;
}

PassRowsRead ReadPassRows(const std::filesystem::path& database, std::int64_t id)
{
    PassRowsRead read;
    Reader reader;
    read.problem = OpenReader(database, reader);
    if (read.problem || reader.empty)
        return read;
    SqliteStatement select;
    int result = reader.connection.Prepare("SELECT " + ListRowSql(reader.version) + ", " + RowColumnsSql(reader.version)
                                               + " FROM site_result WHERE pass_id = ?1 ORDER BY id",
                                           select);
    PassRows rows;
    if (result == SQLITE_OK) {
        DetailForms forms(reader.connection);
        select.Bind(1, id);
        while ((result = select.Step()) == SQLITE_ROW)
            rows.Take(select, 0, reader.version, forms);
    }
    if (result != SQLITE_DONE) {
        read.problem = Failed(reader, database, result);
        return read;
    }
    read.rows = rows.InListOrder();
    return read;
}

EarlierAnswersRead ReadEarlierAnswers(const std::filesystem::path& database, const std::vector<std::string>& domainsGbk,
                                      std::chrono::system_clock::time_point startedBefore, std::size_t rowLimit)
{
    EarlierAnswersRead read;
    if (domainsGbk.empty())
        return read;
    Reader reader;
    read.problem = OpenReader(database, reader);
    if (read.problem || reader.empty)
        return read;

    // By the domain as the file keeps it (UTF-8), so a row of another site is passed
    // over without converting anything.
    std::map<std::string, Wanted, std::less<>> wanted;
    for (const std::string& domain : domainsGbk) {
        auto [site, added] = wanted.try_emplace(GbkToUtf8(domain));
        if (added)
            site->second.domainGbk = domain;
    }
    std::size_t incomplete = wanted.size();

    SqliteStatement select;
    int result = reader.connection.Prepare(EarlierRowsSql(reader.version), select);
    if (result == SQLITE_OK) {
        DetailForms forms(reader.connection);
        const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(startedBefore.time_since_epoch());
        select.Bind(1, static_cast<std::int64_t>(before.count()));
        std::size_t rowsRead = 0;
        result = SQLITE_DONE;
        // Columns: finished_at_ms, keywords, domain, ...
        constexpr int kDomainColumn = 2;
        while (incomplete > 0 && rowsRead < rowLimit && (result = select.Step()) == SQLITE_ROW) {
            ++rowsRead;
            const auto site = wanted.find(select.Text(kDomainColumn));
            if (site == wanted.end() || site->second.complete)
                continue;
            Wanted& state = site->second;
            if (state.answers == nullptr)
                state.answers = &read.sites[state.domainGbk];
            RowSnapshot row;
            ReadRowColumns(select, 1, reader.version, forms, row);
            if (TakeAnswers(row, TimeOfMs(select.Int64(0)), state)) {
                state.complete = true;
                --incomplete;
            }
        }
        if (result == SQLITE_ROW)
            result = SQLITE_DONE;  // stopped early: every site had all it could get, or the limit
    }
    if (result != SQLITE_DONE) {
        read.sites.clear();
        read.problem = Failed(reader, database, result);
    }
    return read;
}

PassesRowsRead ReadRowsOfPasses(const std::filesystem::path& database, const std::vector<std::int64_t>& ids,
                                const std::vector<std::string>& domainsGbk)
{
    PassesRowsRead read;
    if (ids.empty())
        return read;
    Reader reader;
    read.problem = OpenReader(database, reader);
    if (read.problem || reader.empty)
        return read;
    // By the domain as the file keeps it (UTF-8), so a row of another site is passed
    // over without reading it further.
    std::set<std::string, std::less<>> wanted;
    for (const std::string& domain : domainsGbk)
        wanted.insert(GbkToUtf8(domain));
    // The ids are numbers of our own making: written into the query, they make one read
    // of every row of the span.
    std::string idList;
    for (const std::int64_t id : ids)
        idList += (idList.empty() ? "" : ",") + std::to_string(id);
    SqliteStatement select;
    int result =
        reader.connection.Prepare("SELECT pass_id, " + ListRowSql(reader.version) + ", " + RowColumnsSql(reader.version)
                                      + " FROM site_result WHERE pass_id IN (" + idList + ") ORDER BY id",
                                  select);
    std::map<std::int64_t, PassRows> byPass;
    if (result == SQLITE_OK) {
        DetailForms forms(reader.connection);
        // Columns: pass_id, list_row, keywords, domain, ...
        constexpr int kDomainColumn = 3;
        while ((result = select.Step()) == SQLITE_ROW) {
            if (!wanted.empty() && !wanted.contains(select.Text(kDomainColumn)))
                continue;
            byPass[select.Int64(0)].Take(select, 1, reader.version, forms);
        }
    }
    if (result != SQLITE_DONE) {
        read.problem = Failed(reader, database, result);
        return read;
    }
    for (auto& [id, rows] : byPass)
        read.rowsByPass.emplace(id, rows.InListOrder());
    return read;
}

}  // namespace tarvelo
