#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvelo {

// What a look-up learned for one of its cells. Only kAnswered and kAbsent say anything
// about the site; kBlocked and kFailed say that nobody could check.
enum class Outcome : std::uint8_t {
    kNotRun = 0,  // no look-up has written the cell since the row was loaded
    kAnswered,    // the page came and the value was cut out of it
    kAbsent,      // the page came and was read, and the value is genuinely not there
    kBlocked,     // the service sent a verification, captcha or refusal page instead
    kFailed,      // no usable page: no connection, a time-out, an error status, ...
    kUnreadable,  // a page came whole but lacks the structure the look-up's rules read
};

// Whether nobody could check the cell: a failure, a block or a page that could not be
// read. Such a cell is asked again and never compared.
bool IsProblem(Outcome outcome);

// An outcome with the words a user can act on. The detail is UTF-8, for people: it is
// shown in tooltips and written to exports and the history as it stands.
struct CellOutcome {
    Outcome outcome = Outcome::kNotRun;
    std::string detail;

    friend bool operator==(const CellOutcome&, const CellOutcome&) = default;
};

// The five look-ups of a row, in the order a worker runs them.
enum class Lookup : std::uint8_t {
    kInclusionBacklinks = 0,  // 收录反链: cells 2, 3
    kSnapshotDate,            // 快照: cell 4
    kWeightTraffic,           // 权重流量: cells 5, 6
    kSiteIp,                  // 网站ip: cell 7
    kKeywordRanking,          // 关键字排名: cell 8
};
inline constexpr int kLookupCount = 5;
inline constexpr std::array<Lookup, kLookupCount> kAllLookups = {Lookup::kInclusionBacklinks, Lookup::kSnapshotDate,
                                                                 Lookup::kWeightTraffic, Lookup::kSiteIp,
                                                                 Lookup::kKeywordRanking};

// The first and last column a look-up writes.
struct ColumnSpan {
    int first;
    int last;
};
ColumnSpan LookupColumns(Lookup lookup);

// The check box caption of a look-up, UTF-8 ("收录反链", ...).
std::string_view LookupCaption(Lookup lookup);

// The worse of two outcomes, for a look-up or a row made of several cells: blocked over
// unreadable over failed over not run over absent over answered.
Outcome WorseOutcome(Outcome a, Outcome b);

// A one-word name of the outcome in Chinese, UTF-8: "成功", "无结果", "被拦截", "失败",
// "页面无法识别", "未查询".
std::string_view OutcomeWord(Outcome outcome);

// A stable ASCII name for files and databases: "answered", "absent", "blocked", "failed",
// "unreadable", "not_run". OutcomeFromName gives kNotRun for a name it does not know.
std::string_view OutcomeName(Outcome outcome);
Outcome OutcomeFromName(std::string_view name);

}  // namespace tarvelo
