/*
 * Turns store rows and arbitrary tables into spreadsheet text: CSV with a byte-order mark for
 * files, and tab-separated text for the clipboard. Every record goes through AppendRecord, which
 * joins the fields with the separator and ends each record with CR LF. AppendField first prefixes
 * a formula-like field with ' and then quotes it when it holds the separator, a quote, CR or LF.
 * Row cells are held as GBK and converted to UTF-8 on the way out.
 */
#include "sitelist/table_export.h"

#include "text/codepage.h"

namespace tarvelo {

namespace {

std::string OutcomeColumnCaption(Lookup lookup)
{
    std::string caption(LookupCaption(lookup));
    caption += "结果";
    return caption;
}

// True for an optional sign, then digits with at most one point, with at least one digit: "-12.5"
// and "+.5" pass, while "-", "-." and "1.2.3" do not.
bool IsPlainNumber(std::string_view text)
{
    if (!text.empty() && (text.front() == '-' || text.front() == '+'))
        text.remove_prefix(1);
    bool digit = false;
    bool point = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digit;
}

// A spreadsheet takes a cell that begins with one of these as a formula (or, for tab
// and CR, drops the blank and then takes what follows as one). Page text may begin so,
// and so may a hand-written domain; a leading ' makes the cell plain text. A number
// with a sign is left alone: it reads as the number it is and runs nothing.
bool NeedsFormulaGuard(std::string_view field)
{
    if (field.empty() || std::string_view("=+-@\t\r").find(field.front()) == std::string_view::npos)
        return false;
    return !IsPlainNumber(field);
}

void AppendField(std::string& out, std::string_view unguarded, std::string_view special)
{
    std::string guarded;
    std::string_view field = unguarded;
    // The guard goes on before quoting, so the ' lands inside the quotes: =A1,B becomes "'=A1,B".
    if (NeedsFormulaGuard(unguarded)) {
        guarded = "'" + std::string(unguarded);
        field = guarded;
    }
    if (field.find_first_of(special) == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

template <typename Fields>
void AppendRecord(std::string& out, const Fields& fields, char separator)
{
    // Only the active separator forces quoting, so a comma in a TSV field or a tab in a CSV field
    // is written bare.
    const std::string_view special = separator == ',' ? std::string_view(",\"\r\n") : std::string_view("\t\"\r\n");
    bool first = true;
    for (const auto& field : fields) {
        if (!first)
            out += separator;
        first = false;
        AppendField(out, field, special);
    }
    out += "\r\n";
}

std::vector<std::string> VisibleCells(const RowSnapshot& row)
{
    std::vector<std::string> fields;
    fields.reserve(kColumnCount + kLookupCount);
    for (const std::string& cell : row.cells)
        fields.push_back(GbkToUtf8(cell));
    return fields;
}

}  // namespace

const std::vector<std::string_view>& ColumnCaptions()
{
    static const std::vector<std::string_view> captions = {"网址", "查询状态", "收录",   "反链",      "快照",
                                                           "权重", "流量",     "网站ip", "关键字排名"};
    return captions;
}

std::string OutcomeCell(const CellOutcome& outcome)
{
    if (IsProblem(outcome.outcome)) {
        // find gives npos when there is no newline, and substr then keeps the whole detail; an
        // empty first line falls back to the outcome word.
        const std::string_view firstLine = std::string_view(outcome.detail).substr(0, outcome.detail.find('\n'));
        if (!firstLine.empty())
            return std::string(firstLine);
    }
    return std::string(OutcomeWord(outcome.outcome));
}

std::string ResultsCsv(const std::vector<RowSnapshot>& rows)
{
    std::string out = "\xEF\xBB\xBF";
    std::vector<std::string> header(ColumnCaptions().begin(), ColumnCaptions().end());
    for (Lookup lookup : kAllLookups)
        header.push_back(OutcomeColumnCaption(lookup));
    AppendRecord(out, header, ',');
    for (const RowSnapshot& row : rows) {
        std::vector<std::string> fields = VisibleCells(row);
        for (Lookup lookup : kAllLookups)
            fields.push_back(OutcomeCell(LookupOutcomeOf(row, lookup)));
        AppendRecord(out, fields, ',');
    }
    return out;
}

std::string SpreadsheetCsv(const std::vector<std::vector<std::string>>& records)
{
    std::string out = "\xEF\xBB\xBF";
    for (const std::vector<std::string>& record : records)
        AppendRecord(out, record, ',');
    return out;
}

std::string ResultsTsv(const std::vector<RowSnapshot>& rows)
{
    std::string out;
    // Unlike ResultsCsv, there is no byte-order mark and there are no outcome columns here.
    AppendRecord(out, ColumnCaptions(), '\t');
    for (const RowSnapshot& row : rows)
        AppendRecord(out, VisibleCells(row), '\t');
    return out;
}

}  // namespace tarvelo
