#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sitelist/row_store.h"

namespace tarvelo {

// The nine column captions, UTF-8.
const std::vector<std::string_view>& ColumnCaptions();

// What an export's outcome column says for a look-up: "成功", "无结果", "未查询", or for a
// blocked or failed one the first line of its detail ("失败：无法解析主机名 …").
std::string OutcomeCell(const CellOutcome& outcome);

// The rows as a spreadsheet file: UTF-8 with a byte-order mark, so spreadsheet programs
// read the Chinese text right; RFC 4180 (fields quoted when they hold a comma, quote,
// CR or LF, quotes doubled, CR LF after every record); the nine captions and then one
// outcome column per look-up. A cell that begins with =, +, -, @, a tab or a CR (and is
// not a plain number such as -12) gets a leading ', so a spreadsheet shows it as text
// instead of running it as a formula; the store keeps the text as it came.
std::string ResultsCsv(const std::vector<RowSnapshot>& rows);

// Any table of UTF-8 fields, the first record its captions, as a spreadsheet file in
// the form ResultsCsv writes: byte-order mark, RFC 4180 quoting, CR LF, formula guard.
std::string SpreadsheetCsv(const std::vector<std::vector<std::string>>& records);

// The rows as the clipboard carries them for spreadsheets: UTF-8, a header line of the
// nine captions, the nine cells tab-separated, CR LF after every line. A field holding
// a tab, CR, LF or quote is quoted as in CSV, which spreadsheets read back as one cell.
// Cells that a spreadsheet would run as a formula are guarded as in ResultsCsv.
std::string ResultsTsv(const std::vector<RowSnapshot>& rows);

}  // namespace tarvelo
