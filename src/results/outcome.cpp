/*
 * Maps the Outcome and Lookup enumerations to severities, column spans, captions and words.
 * Severity is the single ranking behind WorseOutcome. OutcomeName and OutcomeFromName form the
 * round trip used in files and databases, and kNotRun is the fallback in both directions.
 */
#include "results/outcome.h"

namespace tarvelo {

namespace {

// Higher is worse.
int Severity(Outcome outcome)
{
    switch (outcome) {
    case Outcome::kAnswered:
        return 0;
    case Outcome::kAbsent:
        return 1;
    case Outcome::kNotRun:
        return 2;
    case Outcome::kFailed:
        return 3;
    case Outcome::kUnreadable:
        return 4;
    case Outcome::kBlocked:
        return 5;
    }
    // A value outside the enumeration ranks as kNotRun.
    return 2;
}

}  // namespace

ColumnSpan LookupColumns(Lookup lookup)
{
    switch (lookup) {
    case Lookup::kInclusionBacklinks:
        return {2, 3};
    case Lookup::kSnapshotDate:
        return {4, 4};
    case Lookup::kWeightTraffic:
        return {5, 6};
    case Lookup::kSiteIp:
        return {7, 7};
    case Lookup::kKeywordRanking:
        return {8, 8};
    }
    // For an unknown look-up, first is greater than last, so a loop from first to last runs zero
    // times.
    return {2, 1};
}

std::string_view LookupCaption(Lookup lookup)
{
    switch (lookup) {
    case Lookup::kInclusionBacklinks:
        return "收录反链";
    case Lookup::kSnapshotDate:
        return "快照";
    case Lookup::kWeightTraffic:
        return "权重流量";
    case Lookup::kSiteIp:
        return "网站ip";
    case Lookup::kKeywordRanking:
        return "关键字排名";
    }
    return {};
}

bool IsProblem(Outcome outcome)
{
    return outcome == Outcome::kFailed || outcome == Outcome::kBlocked || outcome == Outcome::kUnreadable;
}

Outcome WorseOutcome(Outcome a, Outcome b)
{
    // On equal severity `a` is kept. WorseOutcome(kFailed, kBlocked) compares 5 > 3 and gives
    // kBlocked.
    return Severity(b) > Severity(a) ? b : a;
}

std::string_view OutcomeWord(Outcome outcome)
{
    switch (outcome) {
    case Outcome::kAnswered:
        return "成功";
    case Outcome::kAbsent:
        return "无结果";
    case Outcome::kBlocked:
        return "被拦截";
    case Outcome::kFailed:
        return "失败";
    case Outcome::kUnreadable:
        return "页面无法识别";
    case Outcome::kNotRun:
        // kNotRun takes the same word as any value outside the enumeration.
        break;
    }
    return "未查询";
}

std::string_view OutcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::kAnswered:
        return "answered";
    case Outcome::kAbsent:
        return "absent";
    case Outcome::kBlocked:
        return "blocked";
    case Outcome::kFailed:
        return "failed";
    case Outcome::kUnreadable:
        return "unreadable";
    case Outcome::kNotRun:
        break;
    }
    return "not_run";
}

Outcome OutcomeFromName(std::string_view name)
{
    // kNotRun is left out of the search: "not_run" and every unknown name both end at the fallback
    // below.
    for (Outcome outcome :
         {Outcome::kAnswered, Outcome::kAbsent, Outcome::kBlocked, Outcome::kFailed, Outcome::kUnreadable}) {
        if (OutcomeName(outcome) == name)
            return outcome;
    }
    return Outcome::kNotRun;
}

}  // namespace tarvelo
