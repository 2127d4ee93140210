#include "query/row_run.h"

#include <chrono>
#include <exception>
#include <string_view>
#include <utility>

#include "query/politeness.h"
#include "text/codepage.h"
#include "web/fetch_cancel.h"

namespace tarvelo {

namespace {

// The status a row ends with when all its look-ups ran.
RowStatus StatusOfRowOutcome(Outcome outcome)
{
    return outcome == Outcome::kBlocked ? RowStatus::kBlocked
           : IsProblem(outcome)         ? RowStatus::kPartlyFailed
                                        : RowStatus::kDone;
}

// The first line of a detail, for the row's summary.
std::string_view FirstLine(std::string_view detail)
{
    return detail.substr(0, detail.find('\n'));
}

// Cuts a worker's transfers short once its row's work is no longer wanted.
class RowCancel : public FetchCancel {
public:
    explicit RowCancel(const RowRef& ref) : ref_(ref) {}
    bool Cancelled() const override { return !ref_.Live(); }

private:
    const RowRef& ref_;
};

}  // namespace

std::optional<StatusCell> MarkRowSearching(RowStore& store, RowStore::Generation generation, int row)
{
    // A "正在查找" found there belonged to another worker, which writes its own end;
    // putting it back after that worker has ended would leave the row searching for ever.
    StatusCell statusBefore = store.ReadStatus(generation, row);
    if (statusBefore.status == RowStatus::kSearching)
        statusBefore = {};
    if (!store.WriteStatus(generation, row, StatusCellOf(RowStatus::kSearching)))
        return std::nullopt;
    return statusBefore;
}

RowRun::RowRun(const RowRunServices& services, const RowRef& row, std::shared_ptr<Politeness> politeness,
               LookupFilter filter, std::shared_ptr<const PageReading> reading)
    : services_(services)
    , ref_(row)
    , politeness_(std::move(politeness))
    , filter_(std::move(filter))
    , reading_(reading ? std::move(reading) : std::make_shared<const PageReading>())
{
}

std::optional<RowRunEnd> RowRun::Run(const std::optional<StatusCell>& statusBefore)
{
    std::optional<CellOutcome> rowOutcome;
    StatusCell status;
    try {
        if (std::optional<UnfitRow> unfit = CheckSite()) {
            rowOutcome = std::move(unfit->outcome);
            status = std::move(unfit->status);
        } else {
            rowOutcome = RunLookups();
        }
    } catch (const std::exception& error) {
        // Out of memory on a huge page, say: the row ends as failed, never as done.
        rowOutcome = CellOutcome{Outcome::kFailed, std::string("失败：查询中出错（") + error.what() + "）"};
    }
    // Abandoned at shutdown, the row must not go on showing "正在查找" with nothing
    // looking it up; after a clear the write is dropped anyway.
    try {
        if (rowOutcome) {
            if (status.status == RowStatus::kNone)
                status = StatusCellOf(StatusOfRowOutcome(rowOutcome->outcome));
            const bool written = ref_.store.WriteStatus(ref_.generation, ref_.row, std::move(status), *rowOutcome);
            return RowRunEnd{std::move(*rowOutcome), written};
        }
        if (statusBefore)
            ref_.store.WriteStatus(ref_.generation, ref_.row, *statusBefore);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::optional<RowRun::UnfitRow> RowRun::CheckSite() const
{
    // The domain goes into every URL as it stands, so one that would change a URL's
    // meaning is never sent anywhere.
    const std::string reason = UnfitSiteReason(ref_.Read(kColumnSite));
    if (reason.empty())
        return std::nullopt;
    return UnfitRow{StatusCellOf(RowStatus::kUnfitSite, reason),
                    CellOutcome{Outcome::kFailed, "失败：没有查询，请在“编辑网址”里改正这一行的网址"}};
}

std::optional<CellOutcome> RowRun::RunLookups()
{
    const RowRef& ref = ref_;
    const RowCancel cancel(ref);

    // The row keeps the politeness it started with, and one proxy for all its requests.
    Politeness* politeness = politeness_.get();
    const CancelCheck cancelled = [&ref] { return !ref.Live(); };
    std::optional<ProxyAssignment> proxy;
    if (politeness && !politeness->Proxies().Empty()) {
        proxy = politeness->Proxies().AssignForRow(cancelled);
        if (!proxy)
            return std::nullopt;  // stopped while every proxy rested
    }
    Clock* clock = politeness ? &politeness->TheClock() : nullptr;
    const PauseNotice paused = [&ref, clock](Clock::TimePoint until) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(until - clock->Now()).count();
        ref.store.WriteStatus(
            ref.generation, ref.row, StatusCellOf(RowStatus::kSearching),
            CellOutcome{Outcome::kNotRun, "等待：服务拦截了请求，暂停约 " + std::to_string(seconds) + " 秒后再发送"});
    };
    RowPoliteness row(politeness, std::move(proxy), &cancel, cancelled, paused);
    // A retry runs only what is missing; answers it has keep their cells and cost nothing.
    const RowSnapshot before = ref.store.Snapshot(ref.generation, ref.row);
    Outcome worst = Outcome::kAnswered;
    for (const Lookup lookup : kAllLookups) {
        if (!ref.Live())
            return std::nullopt;
        // Each switch is read only when its step is reached, so a box changed during a
        // pass affects every step not yet begun.
        if (!services_.switches[lookup].load())
            continue;
        if (filter_ && !filter_(before, lookup))
            continue;
        if (services_.hook)
            services_.hook(ref.row, lookup);
        const Outcome outcome = RunLookup(lookup, row);
        if (IsProblem(outcome))
            worst = WorseOutcome(worst, outcome);
    }
    if (!ref.Live())
        return std::nullopt;
    if (worst == Outcome::kAnswered)
        return CellOutcome{Outcome::kAnswered, "完成：每个查询都读到了页面"};
    // Name every look-up that did not get its page, with its first line.
    const RowSnapshot after = ref.store.Snapshot(ref.generation, ref.row);
    std::string detail;
    for (const Lookup lookup : kAllLookups) {
        const CellOutcome outcome = LookupOutcomeOf(after, lookup);
        if (!IsProblem(outcome.outcome))
            continue;
        if (!detail.empty())
            detail += '\n';
        detail += LookupCaption(lookup);
        detail += "：";
        detail += FirstLine(outcome.detail);
    }
    return CellOutcome{worst, std::move(detail)};
}

Outcome RowRun::RunLookup(Lookup lookup, RowPoliteness& row)
{
    switch (lookup) {
    case Lookup::kInclusionBacklinks:
        return LookupInclusionBacklinks(ref_, row, *reading_);
    case Lookup::kSnapshotDate:
        return LookupSnapshotDate(ref_, row, *reading_);
    case Lookup::kWeightTraffic:
        return LookupWeightTraffic(ref_, row, services_.rankCookies, *reading_);
    case Lookup::kSiteIp:
        return LookupSiteIp(ref_, row, *reading_);
    case Lookup::kKeywordRanking:
        return LookupKeywordRanking(ref_, row, *reading_);
    }
    return Outcome::kNotRun;
}

}  // namespace tarvelo
