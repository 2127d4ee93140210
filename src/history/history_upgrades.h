#pragma once

#include <string_view>

#include "history/sqlite_database.h"

namespace tarvelo {

// The forms' table and the rows' columns of the current layout, for a new file's tables
// and the ones the upgrade from layout 3 fills.
inline constexpr std::string_view kCreateDetailForm = R"sql(
CREATE TABLE detail_form (id INTEGER PRIMARY KEY, form TEXT NOT NULL UNIQUE);
)sql";
inline constexpr std::string_view kSiteResultColumns = R"sql((
    id INTEGER PRIMARY KEY,
    pass_id INTEGER REFERENCES pass (id),
    finished_at_ms INTEGER NOT NULL,
    domain TEXT NOT NULL,
    keywords TEXT NOT NULL,
    list_row INTEGER,
    status TEXT NOT NULL, inclusion TEXT NOT NULL, backlinks TEXT NOT NULL, snapshot TEXT NOT NULL,
    weight TEXT NOT NULL, traffic TEXT NOT NULL, site_ip TEXT NOT NULL, ranking TEXT NOT NULL,
    outcomes INTEGER NOT NULL,
    details TEXT NOT NULL,
    ranks TEXT,
    rules TEXT
);
)sql";

// The steps that bring an older layout one version up, inside the caller's write
// transaction; each gives SQLITE_OK or an error code.
int MigrateFrom1(SqliteDatabase& database);  // to 2
int MigrateFrom2(SqliteDatabase& database);  // to 3
int MigrateFrom3(SqliteDatabase& database);  // to 4, the compact rows
int MigrateFrom4(SqliteDatabase& database);  // to 5, the rankings as such
int MigrateFrom5(SqliteDatabase& database);  // to 6, page rules, suspect and carried-on passes
// A file that came from layout 1 gets its passes' counts from its rows, after its
// last step.
int CountRowsOfVersion1(SqliteDatabase& database);

}  // namespace tarvelo
