/*
 * Builds the results table as CSV or TSV text in UTF-8. VisibleCells converts each row's GBK
 * cells, AppendRecord joins the fields with the separator and ends each record with CRLF, and
 * AppendField quotes only the fields that need it. The CSV starts with a byte order mark and adds
 * one outcome column per look-up. The TSV holds only the visible columns.
 */
#include "results/table_export.h"

#include "text/codepage.h"

namespace tarvelo {

namespace {

std::string OutcomeColumnCaption(Lookup lookup)
{
    std::string caption(LookupCaption(lookup));
    caption += "结果";
    return caption;
}

void AppendField(std::string& out, std::string_view field, std::string_view special)
{
    // A field is quoted only when it holds a special character, and each quote inside it is
    // doubled: a"b,c is written as "a""b,c".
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
    // The set of special characters follows the separator, so a comma does not force quoting in
    // the TSV.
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
    // Reserves room for the outcome fields that the CSV appends after the visible cells.
    fields.reserve(kColumnCount + kLookupCount);
    for (const std::string& cell : row.cells)
        fields.push_back(GbkToUtf8(cell));
    return fields;
}

}  // namespace

const std::vector<std::string_view>& ColumnCaptions()
{
    static const std::vector<std::string_view> captions = {
        "网址", "查询状态", "收录", "反链", "快照", "权重", "流量", "网站ip", "关键字排名"};
    return captions;
}

std::string OutcomeCell(const CellOutcome& outcome)
{
    // Only blocked and failed cells show their detail, and only its first line: "time-out\nmore"
    // gives "time-out". With no newline, find gives npos and substr takes the whole detail; an
    // empty detail falls back to the word.
    if (outcome.outcome == Outcome::kBlocked || outcome.outcome == Outcome::kFailed) {
        const std::string_view firstLine = std::string_view(outcome.detail).substr(0, outcome.detail.find('\n'));
        if (!firstLine.empty())
            return std::string(firstLine);
    }
    return std::string(OutcomeWord(outcome.outcome));
}

std::string ResultsCsv(const std::vector<RowSnapshot>& rows)
{
    // The UTF-8 byte order mark.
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

std::string ResultsTsv(const std::vector<RowSnapshot>& rows)
{
    std::string out;
    // The header holds only the visible captions, matching the rows below it.
    AppendRecord(out, ColumnCaptions(), '\t');
    for (const RowSnapshot& row : rows)
        AppendRecord(out, VisibleCells(row), '\t');
    return out;
}

}  // namespace tarvelo
