#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "history/sqlite_database.h"
#include "sitelist/row_store.h"

namespace tarvelo {

// How a row is kept in site_result from layout 4 on: its nine cells as texts, the eight
// outcomes packed in one number and the details as "forms". A detail's form is its text
// with the row's domain and its plain numbers taken out (a time in milliseconds, a port,
// an HTTP status), so the many rows sharing a wording share one row of detail_form and
// keep only the form's id and the numbers. Every detail comes back exactly as recorded.

// The outcomes of cells 1 to 8, three bits each.
std::int64_t PackOutcomes(const RowSnapshot& row);
void UnpackOutcomes(std::int64_t packed, RowSnapshot& row);

// A detail split into its form and its numbers; `domainUtf8` is the row's domain.
struct DetailForm {
    std::string form;
    std::string numbers;  // "136" or "15000,80"; empty when it has none
};
DetailForm FormOfDetail(std::string_view detail, std::string_view domainUtf8);
// The same into `split`, whose texts are replaced.
void FormOfDetail(std::string_view detail, std::string_view domainUtf8, DetailForm& split);
std::optional<std::string> DetailOfForm(std::string_view form, std::string_view numbers, std::string_view domainUtf8);

// The forms of one connection, by id and by text, read from and added to detail_form.
class DetailForms {
public:
    explicit DetailForms(SqliteDatabase& database) : database_(database) {}

    // The form's id, adding it to the table when it is new (inside the caller's
    // transaction). SQLITE_OK or an error code.
    int IdOf(const std::string& form, std::int64_t& id);
    // The form of `id`, or nothing when the file has no such form.
    std::optional<std::string> FormOf(std::int64_t id);
    // After a rollback the ids added since may be gone again.
    void Forget() { byText_.clear(), byId_.clear(); }

private:
    SqliteDatabase& database_;
    SqliteStatement find_;
    SqliteStatement add_;
    SqliteStatement read_;
    std::map<std::string, std::int64_t, std::less<>> byText_;
    std::map<std::int64_t, std::string> byId_;
};

// The details of cells 1 to 8 as site_result keeps them: one entry per cell, separated
// by ';', each empty (no detail) or "<form id>" or "<form id>:<numbers>".
int EncodeDetails(const RowSnapshot& row, DetailForms& forms, std::string& encoded);
// The same from UTF-8 texts as they are in the file (the domain and cells 1 to 8's
// details), with each form's id from `idOf`: SQLITE_OK or an error code.
using FormIdOf = std::function<int(const std::string& form, std::int64_t& id)>;
int EncodeDetails(std::string_view domainUtf8, const std::array<std::string_view, kColumnCount>& details,
                  const FormIdOf& idOf, std::string& encoded);
// Fills the details of `row` (whose domain cell is set) from `encoded`; false when the
// text does not read.
bool DecodeDetails(std::string_view encoded, DetailForms& forms, RowSnapshot& row);

// A ranking as site_result's column "ranks" keeps it from layout 5 on: one character per
// keyword ("1" to "9" and "A" for the page, "n" not ranked, "f" failed, "b" blocked), in
// the order of the row's keyword field, after a "u" when it holds each keyword once only
// (as read back from an older text). Nothing when the row has no ranking as such, or one
// whose keywords are not the field's.
std::optional<std::string> EncodeRanks(const RowSnapshot& row);
// The ranking `encoded` says over `keywordField` (GBK); nothing when it does not read.
std::optional<Ranking> DecodeRanks(std::string_view encoded, std::string_view keywordField);

// A detail with any URL password masked (MaskUrlPasswords); a text without an '@'
// holds no user part of a URL and is passed on as it is, without the scan.
std::string MaskedDetail(std::string text);

// What a reader selects of a row in the layout `version`, after any columns of its own:
// "keywords, domain" and the rest, read back by ReadRowColumns from column `first` on.
std::string RowColumnsSql(std::int64_t version);
bool ReadRowColumns(const SqliteStatement& statement, int first, std::int64_t version, DetailForms& forms,
                    RowSnapshot& row);

}  // namespace tarvelo
