#include "history/history_upgrades.h"

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "history/history_rows.h"
#include "history/history_schema.h"
#include "history/ranking_text.h"
#include "results/row_status.h"
#include "text/codepage.h"

namespace tarvelo {
namespace {

// Version 1 counted nothing per pass: the counts are made from the rows it kept, once
// they are in the compact table (CountRowsOfVersion1).
constexpr const char* kMigrateFrom1 = R"sql(
ALTER TABLE pass ADD COLUMN rows_finished INTEGER NOT NULL DEFAULT 0;
ALTER TABLE pass ADD COLUMN rows_complete INTEGER NOT NULL DEFAULT 0;
ALTER TABLE pass ADD COLUMN rows_blocked INTEGER NOT NULL DEFAULT 0;
ALTER TABLE pass ADD COLUMN rows_failed INTEGER NOT NULL DEFAULT 0;
PRAGMA user_version = 2;
)sql";
// One pass over the rows, grouped by pass: a count per pass and per status, each its own
// subquery over the whole table, made the upgrade quadratic in the rows.
constexpr std::string_view kCountRowsOfVersion1 = R"sql(
UPDATE pass SET
    rows_finished = counted.finished,
    rows_complete = counted.complete,
    rows_blocked = counted.blocked,
    rows_failed = counted.failed
FROM (SELECT pass_id, count(*) AS finished, sum(status = ?1) AS complete, sum(status = ?2) AS blocked,
             sum(status = ?3) AS failed
      FROM site_result WHERE pass_id IS NOT NULL GROUP BY pass_id) AS counted
WHERE pass.id = counted.pass_id
)sql";

// Version 2 knew no list per pass: its passes stay without one, and cannot be
// continued. Adding a column only changes a table's definition. The indexes of rows
// come with the compact table that replaces this one (from version 3).
constexpr const char* kMigrateFrom2 = R"sql(
ALTER TABLE pass ADD COLUMN list_file TEXT;
ALTER TABLE pass ADD COLUMN list_key TEXT;
ALTER TABLE site_result ADD COLUMN list_row INTEGER;
CREATE INDEX pass_by_list ON pass (list_file, id);
PRAGMA user_version = 3;
)sql";

// Layout 3 kept every outcome as a word and every detail in full, about 500 bytes a
// row of them: the rows move to the compact table in one pass, in the order they were
// recorded, keeping their ids.
std::string CompactTable()
{
    return std::string(kCreateDetailForm) + "CREATE TABLE site_result_compact " + std::string(kSiteResultColumns);
}
constexpr const char* kReplaceWithCompact = R"sql(
DROP TABLE site_result;
ALTER TABLE site_result_compact RENAME TO site_result;
CREATE INDEX site_result_by_domain ON site_result (domain, finished_at_ms);
CREATE INDEX site_result_by_pass ON site_result (pass_id);
PRAGMA user_version = 4;
)sql";

}  // namespace

int MigrateFrom1(SqliteDatabase& database)
{
    return database.Execute(kMigrateFrom1);
}

int MigrateFrom2(SqliteDatabase& database)
{
    return database.Execute(kMigrateFrom2);
}

// The counts are made once the rows are in the compact table, which is read in a third
// of the time the first layout's would take.
int CountRowsOfVersion1(SqliteDatabase& database)
{
    SqliteStatement count;
    int result = database.Prepare(kCountRowsOfVersion1, count);
    if (result != SQLITE_OK)
        return result;
    // The words as that layout kept them, UTF-8.
    const std::string done = GbkToUtf8(StatusCellOf(RowStatus::kDone).text);
    const std::string blocked = GbkToUtf8(StatusCellOf(RowStatus::kBlocked).text);
    const std::string failed = GbkToUtf8(StatusCellOf(RowStatus::kPartlyFailed).text);
    count.Bind(1, std::string_view(done));
    count.Bind(2, std::string_view(blocked));
    count.Bind(3, std::string_view(failed));
    result = count.Step();
    return result == SQLITE_DONE ? SQLITE_OK : result;
}

namespace {

// What the upgrade's own SQL functions share while the rows are copied: the forms met
// so far, numbered from 1 in the order met, as detail_form would number them.
struct Compacting {
    std::unordered_map<std::string, std::int64_t> ids;
    std::vector<std::string> forms;
    RowSnapshot row;
    std::array<std::string, kColumnCount> masked;
    std::string encoded;
    bool heldUserPart = false;  // a detail held an '@'
};

std::string_view TextOf(sqlite3_value* value)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value))) : std::string_view();
}

// tarvelo_pack_outcomes(status_outcome, ..., ranking_outcome): the packed outcomes.
void PackOutcomeNames(sqlite3_context* context, int /*count*/, sqlite3_value** values)
{
    Compacting& compacting = *static_cast<Compacting*>(sqlite3_user_data(context));
    for (int cell = 1; cell < kColumnCount; ++cell)
        compacting.row.outcomes[cell].outcome = OutcomeFromName(TextOf(values[cell - 1]));
    sqlite3_result_int64(context, PackOutcomes(compacting.row));
}

// tarvelo_compact_details(domain, status_detail, ..., ranking_detail): the details as
// the compact layout keeps them.
void CompactDetails(sqlite3_context* context, int /*count*/, sqlite3_value** values)
{
    Compacting& compacting = *static_cast<Compacting*>(sqlite3_user_data(context));
    try {
        std::array<std::string_view, kColumnCount> details;
        for (int cell = 1; cell < kColumnCount; ++cell) {
            details[cell] = TextOf(values[cell]);
            // Passwords libcurl's words held before they were masked do not move along.
            if (details[cell].find('@') != std::string_view::npos) {
                compacting.heldUserPart = true;
                compacting.masked[cell] = MaskedDetail(std::string(details[cell]));
                details[cell] = compacting.masked[cell];
            }
        }
        const auto idOf = [&compacting](const std::string& form, std::int64_t& id) {
            const auto [found, added] =
                compacting.ids.try_emplace(form, static_cast<std::int64_t>(compacting.forms.size()) + 1);
            if (added)
                compacting.forms.push_back(form);
            id = found->second;
            return SQLITE_OK;
        };
        EncodeDetails(TextOf(values[0]), details, idOf, compacting.encoded);
        sqlite3_result_text64(context, compacting.encoded.data(), compacting.encoded.size(), SQLITE_TRANSIENT,
                              SQLITE_UTF8);
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(context);
    }
}

std::string CompactCopySql()
{
    std::string columns = "id, pass_id, finished_at_ms, list_row, keywords, domain";
    std::string outcomes;
    std::string details = "domain";
    for (int cell = 1; cell < kColumnCount; ++cell) {
        const std::string name(kHistoryCellColumns[cell]);
        columns += ", " + name;
        outcomes += (cell > 1 ? ", " : "") + name + "_outcome";
        details += ", " + name + "_detail";
    }
    return "INSERT INTO site_result_compact (" + columns + ", outcomes, details, ranks) SELECT " + columns
           + ", tarvelo_pack_outcomes(" + outcomes + "), tarvelo_compact_details(" + details
           + "), tarvelo_ranks_of_words(keywords, ranking, ranking_outcome) FROM site_result ORDER BY id";
}

// The column "ranks" of a row whose ranking ran, read back from its text (UTF-8 in the
// file); NULL when it did not run or its text does not read as a ranking.
void ResultRanks(sqlite3_context* context, sqlite3_value* keywords, sqlite3_value* ranking, Outcome outcome)
{
    if (outcome == Outcome::kNotRun) {
        sqlite3_result_null(context);
        return;
    }
    RowSnapshot row;
    // UTF-8 throughout: the column says keywords by their place in the field only.
    row.keywords = TextOf(keywords);
    row.ranking = RankingOfUtf8Text(row.keywords, TextOf(ranking));
    const std::optional<std::string> ranks = EncodeRanks(row);
    if (ranks)
        sqlite3_result_text(context, ranks->data(), static_cast<int>(ranks->size()), SQLITE_TRANSIENT);
    else
        sqlite3_result_null(context);
}

// tarvelo_ranks(keywords, ranking, outcomes), over the compact rows.
void RanksOfCompactRow(sqlite3_context* context, int /*count*/, sqlite3_value** values)
{
    RowSnapshot row;
    UnpackOutcomes(sqlite3_value_int64(values[2]), row);
    ResultRanks(context, values[0], values[1], row.outcomes[kColumnKeywordRanking].outcome);
}

// tarvelo_ranks_of_words(keywords, ranking, ranking_outcome), while layout 3's rows are
// copied.
void RanksOfWordsRow(sqlite3_context* context, int /*count*/, sqlite3_value** values)
{
    ResultRanks(context, values[0], values[1], OutcomeFromName(TextOf(values[2])));
}

}  // namespace

int MigrateFrom3(SqliteDatabase& database)
{
    int result = database.Execute(CompactTable().c_str());
    if (result != SQLITE_OK)
        return result;
    // The rows move inside SQLite, only their outcomes and details passing through the
    // two functions; the texts stay as they were, UTF-8, never through GBK.
    Compacting compacting;
    result = database.CreateFunction("tarvelo_pack_outcomes", kColumnCount - 1, &compacting, PackOutcomeNames);
    if (result == SQLITE_OK)
        result = database.CreateFunction("tarvelo_compact_details", kColumnCount, &compacting, CompactDetails);
    if (result == SQLITE_OK)
        result = database.CreateFunction("tarvelo_ranks_of_words", 3, nullptr, RanksOfWordsRow);
    if (result == SQLITE_OK)
        result = database.Execute(CompactCopySql().c_str());
    database.CreateFunction("tarvelo_ranks_of_words", 3, nullptr, nullptr);
    database.CreateFunction("tarvelo_pack_outcomes", kColumnCount - 1, nullptr, nullptr);
    database.CreateFunction("tarvelo_compact_details", kColumnCount, nullptr, nullptr);
    if (result != SQLITE_OK)
        return result;
    {
        SqliteStatement add;
        result = database.Prepare("INSERT INTO detail_form (id, form) VALUES (?1, ?2)", add);
        for (std::size_t index = 0; result == SQLITE_OK && index < compacting.forms.size(); ++index) {
            add.Reset();
            add.Bind(1, static_cast<std::int64_t>(index) + 1);
            add.Bind(2, compacting.forms[index]);
            result = add.Step();
            if (result == SQLITE_DONE)
                result = SQLITE_OK;
        }
    }
    if (result != SQLITE_OK)
        return result;
    // The old rows' pages are freed, not zeroed one by one: the VACUUM that follows the
    // upgrade leaves no free page in the file. Rows that held a URL's user part may have
    // held a password, which must not stay in free pages should that VACUUM fail: then
    // the old pages are zeroed as they are freed, as SQLite's setting has it.
    if (compacting.heldUserPart)
        return database.Execute(kReplaceWithCompact);
    std::int64_t secureDelete = 1;
    result = database.QueryInt64("PRAGMA secure_delete", secureDelete);
    if (result == SQLITE_OK)
        result = database.Execute("PRAGMA secure_delete = FAST");
    if (result == SQLITE_OK)
        result = database.Execute(kReplaceWithCompact);
    database.Execute(("PRAGMA secure_delete = " + std::to_string(secureDelete)).c_str());
    return result;
}

int MigrateFrom4(SqliteDatabase& database)
{
    std::int64_t hasColumn = 0;
    int result =
        database.QueryInt64("SELECT count(*) FROM pragma_table_info('site_result') WHERE name = 'ranks'", hasColumn);
    if (result != SQLITE_OK)
        return result;
    // A file that came up from layout 3 has the column from its compact table, filled as
    // its rows were copied.
    if (hasColumn != 0)
        return database.Execute("PRAGMA user_version = 5");
    result = database.Execute("ALTER TABLE site_result ADD COLUMN ranks TEXT");
    if (result == SQLITE_OK)
        result = database.CreateFunction("tarvelo_ranks", 3, nullptr, RanksOfCompactRow);
    if (result == SQLITE_OK)
        result = database.Execute("UPDATE site_result SET ranks = tarvelo_ranks(keywords, ranking, outcomes)");
    database.CreateFunction("tarvelo_ranks", 3, nullptr, nullptr);
    if (result != SQLITE_OK)
        return result;
    return database.Execute("PRAGMA user_version = 5");
}

int MigrateFrom5(SqliteDatabase& database)
{
    // A file that came up from layout 3 already has "rules" from its compact table.
    struct Added {
        const char* table;
        const char* column;
        const char* declaration;
    };
    constexpr std::array<Added, 4> kAdded = {{
        {"site_result", "rules", "TEXT"},
        {"pass", "suspect", "INTEGER NOT NULL DEFAULT 0"},
        {"pass", "carried_by_pid", "INTEGER"},
        {"pass", "carried_at_ms", "INTEGER"},
    }};
    for (const Added& added : kAdded) {
        std::int64_t has = 0;
        const std::string count = std::string("SELECT count(*) FROM pragma_table_info('") + added.table
                                  + "') WHERE name = '" + added.column + "'";
        int result = database.QueryInt64(count.c_str(), has);
        if (result == SQLITE_OK && has == 0) {
            const std::string add =
                std::string("ALTER TABLE ") + added.table + " ADD COLUMN " + added.column + " " + added.declaration;
            result = database.Execute(add.c_str());
        }
        if (result != SQLITE_OK)
            return result;
    }
    return database.Execute("PRAGMA user_version = 6");
}

}  // namespace tarvelo
