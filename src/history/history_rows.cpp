/*
 * Converts a row's results between RowSnapshot and the compact columns of the history table, and
 * reads rows back in every layout version. Outcomes are packed three bits per cell into one
 * integer. Each cell's detail is split by FormOfDetail into a form, with the domain and short
 * numbers replaced by markers, and a list of those numbers. The form is stored once in detail_form
 * and referred to by id, and DetailForms looks ids up and caches them both ways. A ranking becomes
 * one character per keyword. ReadRowColumns reads the columns RowColumnsSql lists, choosing the
 * old or the compact layout by version, and passes every detail it returns through MaskedDetail.
 */
#include "history/history_rows.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>

#include "history/history_schema.h"
#include "history/ranking_text.h"
#include "sitelist/split_text.h"
#include "text/codepage.h"
#include "text/mask_secrets.h"

namespace tarvelo {
namespace {

// Markers inside a form: the domain, a number, and (first) a detail kept as it is
// because it holds a marker itself.
constexpr char kDomainMark = '\x01';
constexpr char kNumberMark = '\x02';
constexpr char kVerbatimMark = '\x03';
// FormOfDetail finds any marker with one range check, from kDomainMark to kVerbatimMark, which
// works only while the three are consecutive.
static_assert(kDomainMark + 1 == kNumberMark && kNumberMark + 1 == kVerbatimMark, "the markers are one range");
// Longer runs of digits, and runs with a leading zero, stay in the form: they would not
// come back the same from a number.
constexpr std::size_t kLongestNumber = 9;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Cells from 1 on take consecutive three-bit fields, with cell 1 in the lowest bits.
constexpr int kOutcomeBits = 3;
constexpr std::int64_t kOutcomeMask = (1 << kOutcomeBits) - 1;

}  // namespace

// Cell 0, the site, has no outcome and is skipped. Example: outcome 2 in cell 1 and outcome 1 in
// cell 2 pack to 2 | (1 << 3) = 10.
std::int64_t PackOutcomes(const RowSnapshot& row)
{
    std::int64_t packed = 0;
    for (int cell = 1; cell < kColumnCount; ++cell)
        packed |= static_cast<std::int64_t>(row.outcomes[cell].outcome) << ((cell - 1) * kOutcomeBits);
    return packed;
}

// A field value above kUnreadable reads as kNotRun rather than being cast to an undeclared
// enumerator.
void UnpackOutcomes(std::int64_t packed, RowSnapshot& row)
{
    for (int cell = 1; cell < kColumnCount; ++cell) {
        const std::int64_t value = (packed >> ((cell - 1) * kOutcomeBits)) & kOutcomeMask;
        row.outcomes[cell].outcome =
            value <= static_cast<std::int64_t>(Outcome::kUnreadable) ? static_cast<Outcome>(value) : Outcome::kNotRun;
    }
}

DetailForm FormOfDetail(std::string_view detail, std::string_view domainUtf8)
{
    DetailForm split;
    FormOfDetail(detail, domainUtf8, split);
    return split;
}

// split is cleared first so that one DetailForm can be reused across cells and keep its allocated
// room. A detail that already holds a marker byte is stored whole after kVerbatimMark, since its
// markers could not be told from real ones. Example: 'example.com timed out after 30 s' with
// domain 'example.com' gives the domain mark, ' timed out after ', the number mark and ' s', with
// numbers '30'.
void FormOfDetail(std::string_view detail, std::string_view domainUtf8, DetailForm& split)
{
    split.form.clear();
    split.numbers.clear();
    if (std::any_of(detail.begin(), detail.end(), [](char c) { return c >= kDomainMark && c <= kVerbatimMark; })) {
        split.form = kVerbatimMark;
        split.form += detail;
        return;
    }
    // Runs of plain text are copied whole, up to the next digit or the next place the
    // domain begins; a domain inside a run of digits is not one (the digits stay a run).
    constexpr std::size_t kNone = std::string_view::npos;
    // domain holds the next place the domain starts at or after position, or kNone. It is searched
    // again once position has passed it, as when a run of digits covered it.
    std::size_t domain = domainUtf8.empty() ? kNone : detail.find(domainUtf8);
    std::size_t position = 0;
    while (position < detail.size()) {
        if (domain != kNone && domain < position)
            domain = detail.find(domainUtf8, position);
        if (domain == position) {
            split.form += kDomainMark;
            position += domainUtf8.size();
            domain = detail.find(domainUtf8, position);
            continue;
        }
        // A text run stops just before the next place the domain begins, so that place becomes a
        // marker on the next turn of the loop.
        if (!IsDigit(detail[position])) {
            std::size_t end = position + 1;
            while (end < detail.size() && end != domain && !IsDigit(detail[end]))
                ++end;
            split.form.append(detail.substr(position, end - position));
            position = end;
            continue;
        }
        std::size_t end = position;
        while (end < detail.size() && IsDigit(detail[end]))
            ++end;
        const std::string_view digits = detail.substr(position, end - position);
        // Only runs whose number text comes back identical become markers: at most 9 digits, with
        // no leading zero unless the run is the single digit '0'. '404' becomes a marker with
        // number 404, while '0042' and '1234567890' stay in the form. Numbers are joined with
        // commas in the order they are found.
        if (digits.size() <= kLongestNumber && (digits.size() == 1 || digits[0] != '0')) {
            split.form += kNumberMark;
            if (!split.numbers.empty())
                split.numbers += ',';
            split.numbers += digits;
        } else {
            split.form += digits;
        }
        position = end;
    }
}

// Reverses FormOfDetail: each number mark takes the next comma-separated number in turn, and extra
// numbers are ignored. It returns nullopt when a mark finds no number left; for example, a form
// with two marks and numbers '5' fails at the second mark.
std::optional<std::string> DetailOfForm(std::string_view form, std::string_view numbers, std::string_view domainUtf8)
{
    if (!form.empty() && form[0] == kVerbatimMark)
        return std::string(form.substr(1));
    std::string detail;
    for (char c : form) {
        if (c == kDomainMark) {
            detail += domainUtf8;
        } else if (c == kNumberMark) {
            const std::size_t comma = numbers.find(',');
            const std::string_view number = numbers.substr(0, comma);
            if (number.empty())
                return std::nullopt;
            detail += number;
            numbers = comma == std::string_view::npos ? std::string_view() : numbers.substr(comma + 1);
        } else {
            detail += c;
        }
    }
    return detail;
}

// Looks the form up in the cache first, then in detail_form, and inserts it when it is absent; a
// new form's id is the inserted rowid. Both statements are prepared once, on first use, and reset
// before each use. On success the form is cached both ways, so FormOf needs no query for that id.
// A SQLite failure is returned, and nothing is cached.
int DetailForms::IdOf(const std::string& form, std::int64_t& id)
{
    if (const auto found = byText_.find(form); found != byText_.end()) {
        id = found->second;
        return SQLITE_OK;
    }
    int result = SQLITE_OK;
    if (!find_.IsPrepared())
        result = database_.Prepare("SELECT id FROM detail_form WHERE form = ?1", find_);
    if (result == SQLITE_OK && !add_.IsPrepared())
        result = database_.Prepare("INSERT INTO detail_form (form) VALUES (?1)", add_);
    if (result != SQLITE_OK)
        return result;
    find_.Reset();
    find_.Bind(1, form);
    result = find_.Step();
    if (result == SQLITE_ROW) {
        id = find_.Int64(0);
    } else if (result == SQLITE_DONE) {
        add_.Reset();
        add_.Bind(1, form);
        result = add_.Step();
        if (result != SQLITE_DONE)
            return result;
        id = database_.LastInsertRowId();
    } else {
        return result;
    }
    // Resetting after the row is read ends the statement instead of leaving its read open.
    find_.Reset();
    byText_.emplace(form, id);
    byId_.emplace(id, form);
    return SQLITE_OK;
}

// Reads a form by id through the cache. It returns nullopt when the statement cannot be prepared
// or no row has that id, and DecodeDetails then treats the row's details as unreadable. Only byId_
// is filled here.
std::optional<std::string> DetailForms::FormOf(std::int64_t id)
{
    if (const auto found = byId_.find(id); found != byId_.end())
        return found->second;
    if (!read_.IsPrepared() && database_.Prepare("SELECT form FROM detail_form WHERE id = ?1", read_) != SQLITE_OK)
        return std::nullopt;
    read_.Reset();
    read_.Bind(1, id);
    if (read_.Step() != SQLITE_ROW)
        return std::nullopt;
    std::string form = read_.Text(0);
    read_.Reset();
    byId_.emplace(id, form);
    return form;
}

// Writes one entry per cell from 1 on, separated by ';', so each cell is known by its position and
// an empty detail leaves an empty entry. An entry is the form's id, followed by ':' and the
// numbers when there are any. Example: an empty cell 1, form 7 with numbers '30' and form 2 with
// none give ';7:30;2'. A failing idOf stops the encoding, leaves encoded partial and returns its
// code.
int EncodeDetails(std::string_view domainUtf8, const std::array<std::string_view, kColumnCount>& details,
                  const FormIdOf& idOf, std::string& encoded)
{
    encoded.clear();
    DetailForm split;  // one for every cell, its texts' room kept
    for (int cell = 1; cell < kColumnCount; ++cell) {
        if (cell > 1)
            encoded += ';';
        const std::string_view detail = details[cell];
        if (detail.empty())
            continue;
        FormOfDetail(detail, domainUtf8, split);
        std::int64_t id = 0;
        if (const int result = idOf(split.form, id); result != SQLITE_OK)
            return result;
        // 24 characters hold any int64 in decimal, which needs at most 20 with its sign.
        std::array<char, 24> digits{};
        const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), id);
        encoded.append(digits.data(), written.ptr);
        if (!split.numbers.empty()) {
            encoded += ':';
            encoded += split.numbers;
        }
    }
    return SQLITE_OK;
}

int EncodeDetails(const RowSnapshot& row, DetailForms& forms, std::string& encoded)
{
    std::array<std::string_view, kColumnCount> details;
    for (int cell = 1; cell < kColumnCount; ++cell)
        details[cell] = row.outcomes[cell].detail;
    // The domain is the site cell converted to UTF-8, the same text the details are matched
    // against when they are split.
    return EncodeDetails(
        GbkToUtf8(row.cells[kColumnSite]), details,
        [&forms](const std::string& form, std::int64_t& id) { return forms.IdOf(form, id); }, encoded);
}

// Takes entries in cell order, each up to the next ';', and missing trailing entries read as
// empty. Each cell's detail is cleared first, so an empty entry leaves no detail. It returns false
// on an id that is not a whole number, an unknown id or a form whose numbers run short. Cells
// before the failure keep their new details, and cells after it are left as they were.
bool DecodeDetails(std::string_view encoded, DetailForms& forms, RowSnapshot& row)
{
    const std::string domain = GbkToUtf8(row.cells[kColumnSite]);
    for (int cell = 1; cell < kColumnCount; ++cell) {
        const std::size_t end = encoded.find(';');
        const std::string_view entry = encoded.substr(0, end);
        encoded = end == std::string_view::npos ? std::string_view() : encoded.substr(end + 1);
        row.outcomes[cell].detail.clear();
        if (entry.empty())
            continue;
        const std::size_t colon = entry.find(':');
        const std::string_view idText = entry.substr(0, colon);
        std::int64_t id = 0;
        const auto [stop, error] = std::from_chars(idText.data(), idText.data() + idText.size(), id);
        if (error != std::errc() || stop != idText.data() + idText.size())
            return false;
        const std::optional<std::string> form = forms.FormOf(id);
        if (!form)
            return false;
        const std::string_view numbers = colon == std::string_view::npos ? std::string_view() : entry.substr(colon + 1);
        std::optional<std::string> detail = DetailOfForm(*form, numbers, domain);
        if (!detail)
            return false;
        row.outcomes[cell].detail = std::move(*detail);
    }
    return true;
}

std::string MaskedDetail(std::string text)
{
    // Only a text holding '@' can carry a user and password in a URL, so other texts skip the
    // masking.
    if (text.find('@') == std::string::npos)
        return text;
    return MaskUrlPasswords(text);
}

namespace {

// The comma-separated keywords with repeats dropped, each kept at its first place.
std::vector<std::string> KeywordsOnce(std::string_view keywordField)
{
    std::vector<std::string> once;
    for (std::string& keyword : SplitText(keywordField, ",")) {
        if (std::find(once.begin(), once.end(), keyword) == once.end())
            once.push_back(std::move(keyword));
    }
    return once;
}

// True when the ranking's keywords match the list one for one, in the same order and number.
bool SameKeywords(const Ranking& ranking, const std::vector<std::string>& keywords)
{
    return std::equal(ranking.begin(), ranking.end(), keywords.begin(), keywords.end(),
                      [](const KeywordRank& rank, const std::string& keyword) { return rank.keyword == keyword; });
}

}  // namespace

// One character per keyword: '1' to '9' for pages 1 to 9, 'A' for page 10, 'n' not ranked, 'f'
// failed, 'b' blocked. A leading 'u' says the ranking follows the keywords with repeats dropped.
// It returns nullopt when the ranking matches neither keyword list or a page lies outside 1 to 10.
// Example: keywords 'a,b,a', ranked a on page 3 and b not ranked, give 'u3n'.
std::optional<std::string> EncodeRanks(const RowSnapshot& row)
{
    if (!row.ranking)
        return std::nullopt;
    std::string encoded;
    if (!SameKeywords(*row.ranking, SplitText(row.keywords, ","))) {
        if (!SameKeywords(*row.ranking, KeywordsOnce(row.keywords)))
            return std::nullopt;
        encoded += 'u';
    }
    for (const KeywordRank& rank : *row.ranking) {
        switch (rank.state) {
        case RankState::kPage:
            if (rank.page < 1 || rank.page > 10)
                return std::nullopt;
            encoded += rank.page == 10 ? 'A' : static_cast<char>('0' + rank.page);
            break;
        case RankState::kNotRanked:
            encoded += 'n';
            break;
        case RankState::kFailed:
            encoded += 'f';
            break;
        case RankState::kBlocked:
            encoded += 'b';
            break;
        }
    }
    return encoded;
}

// Rebuilds the ranking against the row's keyword field. The code count must equal the keyword
// count, and any unknown code rejects the whole value.
std::optional<Ranking> DecodeRanks(std::string_view encoded, std::string_view keywordField)
{
    const bool once = encoded.starts_with('u');
    if (once)
        encoded.remove_prefix(1);
    std::vector<std::string> keywords = once ? KeywordsOnce(keywordField) : SplitText(keywordField, ",");
    if (keywords.size() != encoded.size())
        return std::nullopt;
    Ranking ranking;
    ranking.reserve(keywords.size());
    for (std::size_t index = 0; index < keywords.size(); ++index) {
        KeywordRank rank{std::move(keywords[index]), RankState::kNotRanked, 0};
        const char code = encoded[index];
        if (code >= '1' && code <= '9') {
            rank.state = RankState::kPage;
            rank.page = code - '0';
        } else if (code == 'A') {
            rank.state = RankState::kPage;
            rank.page = 10;
        } else if (code == 'f') {
            rank.state = RankState::kFailed;
        } else if (code == 'b') {
            rank.state = RankState::kBlocked;
        } else if (code != 'n') {
            return std::nullopt;
        }
        ranking.push_back(std::move(rank));
    }
    return ranking;
}

// Layouts before kFirstCompactVersion keep three columns per cell: the text, _outcome and _detail.
// Later layouts keep one text column per cell plus the packed outcomes and encoded details, and
// from kFirstRanksVersion a ranks column as well. The order must match what ReadRowColumns reads.
std::string RowColumnsSql(std::int64_t version)
{
    std::string columns = "keywords, domain";
    for (int cell = 1; cell < kColumnCount; ++cell) {
        const std::string name(kHistoryCellColumns[cell]);
        columns += ", ";
        columns += name;
        if (version < kFirstCompactVersion) {
            columns += ", ";
            columns += name;
            columns += "_outcome, ";
            columns += name;
            columns += "_detail";
        }
    }
    if (version >= kFirstCompactVersion)
        columns += ", outcomes, details";
    if (version >= kFirstRanksVersion)
        columns += ", ranks";
    return columns;
}

namespace {

// What the row's texts say beyond themselves. A file before layout 5 kept the ranking
// only as text: it is read back from it.
void ReadMeaning(RowSnapshot& row, std::int64_t version)
{
    row.status = RowStatusOfText(row.cells[kColumnStatus]);
    // Old files are parsed for a ranking only when the ranking cell's look-up ran. Otherwise
    // row.ranking is left as it was.
    if (version < kFirstRanksVersion && row.outcomes[kColumnKeywordRanking].outcome != Outcome::kNotRun)
        row.ranking = RankingOfText(row.keywords, row.cells[kColumnKeywordRanking]);
}

}  // namespace

// Reads the columns from first on, in RowColumnsSql's order, converting texts back to GBK. It
// returns false only when compact details do not decode; the cells, outcomes and ranking are still
// filled then.
bool ReadRowColumns(const SqliteStatement& statement, int first, std::int64_t version, DetailForms& forms,
                    RowSnapshot& row)
{
    int column = first;
    row.keywords = Utf8ToGbk(statement.Text(column++));
    row.cells[kColumnSite] = Utf8ToGbk(statement.Text(column++));
    if (version < kFirstCompactVersion) {
        for (int cell = 1; cell < kColumnCount; ++cell) {
            row.cells[cell] = Utf8ToGbk(statement.Text(column++));
            row.outcomes[cell].outcome = OutcomeFromName(statement.Text(column++));
            // A file written before libcurl's words were masked may hold a proxy's password.
            row.outcomes[cell].detail = MaskedDetail(statement.Text(column++));
        }
        ReadMeaning(row, version);
        return true;
    }
    for (int cell = 1; cell < kColumnCount; ++cell)
        row.cells[cell] = Utf8ToGbk(statement.Text(column++));
    // Outcomes are unpacked before ReadMeaning, which checks the ranking cell's outcome.
    UnpackOutcomes(statement.Int64(column++), row);
    ReadMeaning(row, version);
    const bool read = DecodeDetails(statement.Text(column++), forms, row);
    // A NULL ranks value leaves the ranking as ReadMeaning set it.
    if (version >= kFirstRanksVersion && !statement.IsNull(column)) {
        // A value that does not read leaves the row without its ranking, not unread.
        row.ranking = DecodeRanks(statement.Text(column), row.keywords);
    }
    // Masking runs after decoding, since the stored forms and numbers hold the details unmasked.
    for (int cell = 1; cell < kColumnCount; ++cell)
        row.outcomes[cell].detail = MaskedDetail(std::move(row.outcomes[cell].detail));
    return read;
}

}  // namespace tarvelo
