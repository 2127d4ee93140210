#include "batch/batch_run.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "batch/batch_alerts.h"
#include "batch/batch_check_pages.h"
#include "batch/batch_files.h"
#include "batch/batch_progress.h"
#include "batch/batch_report.h"
#include "files/atomic_file.h"
#include "files/run_directory.h"
#include "history/history_prune.h"
#include "history/pass_continuation.h"
#include "query/lookups.h"
#include "query/page_rules_file.h"
#include "session/query_session.h"
#include "settings/settings_file.h"
#include "sitelist/own_files.h"
#include "sitelist/row_store.h"
#include "sitelist/site_list_file.h"
#include "sitelist/split_text.h"
#include "sitelist/table_export.h"
#include "text/codepage.h"

namespace tarvelo {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How often the run looks at the engine, the signals and the history's problems.
constexpr auto kTick = std::chrono::milliseconds(100);
// The engine cuts transfers within a tenth of a second of a stop; this is only the
// bound on waiting for a row that does not let go.
constexpr auto kStopPatience = std::chrono::seconds(5);
// After a signal the user wants the program gone: rows the history still holds wait
// for the database only briefly then.
constexpr auto kHistoryPatienceAfterSignal = std::chrono::seconds(2);
// Rows still held after this long are worth a line, even when no problem is known yet;
// a lock is known as one after the database's own second of waiting for it.
constexpr auto kHistoryQuietWait = std::chrono::seconds(2);
// The comparison with the history waits for its rows a few seconds, and a webhook takes
// two tries of ten seconds at most; past this the run ends without them.
constexpr auto kAlertPatience = std::chrono::seconds(60);

std::string SignalName(int signal)
{
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "信号 " + std::to_string(signal);
}

class BatchRun final : private SessionObserver {
public:
    BatchRun(const BatchOptions& options, const std::function<int()>& stopSignal, const BatchStreams& streams,
             std::vector<OwnFile> ownFiles)
        : options_(options)
        , stopSignal_(stopSignal)
        , streams_(streams)
        , ownFiles_(std::move(ownFiles))
        , report_(streams.err, streams.errIsTerminal)
    {
    }

    int Run(const std::filesystem::path& list, std::vector<SiteListEntry> sites, const std::filesystem::path& database,
            const Settings& settings, PageRules rules);

private:
    // With --resume: puts back what the list's last pass finished before it was cut
    // short and readies its continuation; the rows it finished, or nothing. Nothing at
    // all when another process carries that pass on already.
    std::optional<std::vector<bool>> PrepareResume();
    PassEnd RunPhase(RunKind kind, std::string label, int total, std::vector<bool> finished = {});
    void CheckStop(bool phaseRunning);
    std::uint64_t FinishHistory();
    void WaitForAlerts();
    // Whether every pass of the run was compared with the history.
    bool Compared() const;
    bool WriteCsv(const std::vector<RowSnapshot>& rows);
    void Say(const std::string& line) { report_.Note("tarvelo-batch: " + line); }

    // The session's events, on the run's own thread.
    void RowFinished(int, const RowSnapshot& row) override { report_.RowFinished(row, SteadyClock::now()); }
    void PassEnded(PassEnd end) override
    {
        phaseEnd_ = end;
        if (end != PassEnd::kCutShort)
            ++passesEnded_;
    }
    void ChangesFound(const PassChanges& changes) override;
    void WebhookDone(const WebhookResult& result) override { Say(PrintableText(WebhookLine(result, webhook_))); }
    // The history's messages name themselves.
    void HistoryLine(const std::string& line) override { Say(line); }

    const BatchOptions& options_;
    const std::function<int()>& stopSignal_;
    const BatchStreams& streams_;
    const std::vector<OwnFile> ownFiles_;
    ProgressReport report_;
    int signal_ = 0;
    bool phaseStopped_ = false;
    PassEnd phaseEnd_ = PassEnd::kCompleted;
    std::string webhook_;
    int passesEnded_ = 0;
    int passesCompared_ = 0;
    int alertsFired_ = 0;
    int alertsHeld_ = 0;
    // The last suspect pass's judgement, for the summary.
    std::optional<PassSuspicion> suspect_;
    bool comparisonFailed_ = false;
    bool changesSettled_ = false;

    // The session goes first: its end waits for the workers, which write into the rows.
    RowStore store_;
    std::unique_ptr<QuerySession> session_;
};

int BatchRun::Run(const std::filesystem::path& list, std::vector<SiteListEntry> sites,
                  const std::filesystem::path& database, const Settings& settings, PageRules rules)
{
    AddSiteListRows(store_, std::move(sites));
    if (database.empty() && options_.recordHistory)
        Say("找不到数据目录，这次不记录历史（可用 --db 指定数据库）");
    session_ = std::make_unique<QuerySession>(store_, QuerySession::Options{list, database, kStopPatience});
    session_->ApplySettings(settings);
    session_->SetPageRules(std::move(rules), KeptPagesOfDataFolder());
    webhook_ = settings.alerts.webhook;
    if (options_.alertExit && !AnyAlertRule(settings.alerts))
        Say("--alert-exit：设置的 [alerts] 里没有打开任何提醒规则，不会有提醒");
    session_->SetLookups(options_.lookups);
    session_->SetObserver(this);

    const int rowCount = store_.RowCount();
    std::optional<std::vector<bool>> resumed = options_.resume ? PrepareResume() : std::vector<bool>();
    // Two runs carrying one pass on would each record the rows the other asks too.
    if (!resumed)
        return kExitNotAllDone;
    std::vector<bool> finished = std::move(*resumed);
    const int rest = rowCount - static_cast<int>(std::count(finished.begin(), finished.end(), true));
    const RunKind first = finished.empty() ? RunKind::kQueryAll : RunKind::kCarryOn;
    PassEnd end = RunPhase(first, "", rest, std::move(finished));
    if (end != PassEnd::kCutShort && options_.retryFailed && signal_ == 0) {
        if (session_->Tally().done < rowCount)
            end = RunPhase(RunKind::kRetryFailed, "重查", session_->RowsARetryTakes());
    }

    // A signal in the last moments still counts, as it would have a moment earlier.
    CheckStop(false);
    const std::vector<RowSnapshot> rows = session_->Snapshots();
    const SessionTally tally = TallyRows(rows);
    const bool csvWritten = !options_.csv || WriteCsv(rows);
    if (end != PassEnd::kCutShort)
        WaitForAlerts();
    // Before the history closes.
    const bool compared = Compared();
    if (options_.alertExit && !session_->History())
        Say("--alert-exit：没有历史记录可比较，不知道有没有提醒");
    const std::uint64_t rowsNotRecorded = FinishHistory();
    // After the run, so this run's own pass is never what goes.
    if (end != PassEnd::kCutShort) {
        if (const std::optional<PruneResult> pruned = session_->PruneHistory()) {
            if (pruned->problem)
                Say(*pruned->problem);
            else if (pruned->passes > 0 || pruned->rows > 0)
                Say("历史记录：" + DescribePrune(*pruned, settings.history.keepDays));
        }
    }

    // Once the history holds this run's rows, so the report has them.
    bool reportWritten = true;
    if (options_.report) {
        std::vector<std::string> domains;
        domains.reserve(rows.size());
        for (const RowSnapshot& row : rows)
            domains.push_back(row.cells[kColumnSite]);
        const BatchReport made = WriteBatchReport(options_, database, domains, ownFiles_);
        Say(made.line);
        reportWritten = made.written;
    }

    std::string summary = "共 " + std::to_string(tally.rows) + " 个网址：完成 " + std::to_string(tally.done)
                          + "，部分失败 " + std::to_string(tally.failed) + "，被拦截 " + std::to_string(tally.blocked)
                          + "，未查完 " + std::to_string(tally.unfinished);
    if (rowsNotRecorded > 0)
        summary += "，" + std::to_string(rowsNotRecorded) + " 行结果没有记入历史";
    if (alertsFired_ > 0)
        summary += "，提醒 " + std::to_string(alertsFired_) + " 条";
    if (alertsHeld_ > 0)
        summary += "，暂缓提醒 " + std::to_string(alertsHeld_) + " 条";
    if (suspect_)
        summary += "；" + SuspectPassText(*suspect_);
    if (signal_ != 0)
        summary += "（被 " + SignalName(signal_) + " 中断）";
    report_.Note(summary);

    const int status =
        BatchExitStatus({.signal = signal_,
                         .allKept = tally.done == tally.rows && csvWritten && reportWritten && rowsNotRecorded == 0,
                         .alertExit = options_.alertExit,
                         .alerts = alertsFired_,
                         .compared = compared,
                         .suspect = suspect_.has_value()});
    if (end == PassEnd::kCutShort) {
        // Workers that would not let go still hold the session and its history: leave
        // without waiting for them. The CSV and what the history could commit are written;
        // a stream that will not flush now has no later chance either.
        static_cast<void>(std::fflush(nullptr));
        std::_Exit(status);
    }
    return status;
}

std::optional<std::vector<bool>> BatchRun::PrepareResume()
{
    const std::string fresh = "，从头查询全部网址";
    if (!session_->History()) {
        Say("--resume：没有历史记录可查，不知道上次查完了哪些网址" + fresh);
        return std::vector<bool>();
    }
    const Continuation plan = session_->PlanCarryOn();
    switch (plan.verdict) {
    case Continuation::Verdict::kUnreadable:
        Say("--resume：" + plan.problem + "不知道上次查完了哪些网址" + fresh);
        return std::vector<bool>();
    case Continuation::Verdict::kNothing:
        if (plan.recordedPass == 0)
            Say("--resume：历史记录里没有这个网址列表的查询，没有可接着查的" + fresh);
        else
            Say("--resume：这个网址列表上一次的查询（" + LocalTime(plan.startedAt) + " 开始）已经查完，没有可接着查的"
                + fresh);
        return std::vector<bool>();
    case Continuation::Verdict::kListChanged:
        Say("--resume：这个网址列表上一次的查询（" + LocalTime(plan.startedAt)
            + " 开始）被中断了，但网址列表之后改动过，不能接着查" + fresh);
        return std::vector<bool>();
    case Continuation::Verdict::kContinue:
        break;
    }
    const PassClaim claim = session_->ClaimCarryOn(plan);
    switch (claim.result) {
    case PassClaim::Result::kTakenByOther:
        Say("--resume：这次查询已由另一个进程接着查（进程 " + std::to_string(claim.carrier) + "）");
        return std::nullopt;
    case PassClaim::Result::kGone:
        Say("--resume：这个网址列表上一次的查询在读取历史记录时已经查完或有了新的查询，没有可接着查的" + fresh);
        return std::vector<bool>();
    case PassClaim::Result::kProblem:
        Say("--resume：没能在历史记录里记下由这个进程接着查：" + claim.problem + fresh);
        return std::vector<bool>();
    case PassClaim::Result::kTaken:
    case PassClaim::Result::kUnmarked:
        break;
    }
    if (!session_->CarryOn(plan)) {
        session_->ReleaseCarryOn(plan);
        Say("--resume：网址列表在读取历史记录时变了，不能接着查" + fresh);
        return std::vector<bool>();
    }
    std::string lookups;
    for (const Lookup lookup : plan.lookups)
        lookups += (lookups.empty() ? "" : ",") + std::string(LookupCaption(lookup));
    const int rest = plan.rowCount - static_cast<int>(plan.rows.size());
    std::string line = "--resume：接着查 " + LocalTime(plan.startedAt) + " 开始、被中断的查询："
                       + std::to_string(plan.rows.size()) + " 个网址已查完（结果取自历史记录），还要查 "
                       + std::to_string(rest) + " 个";
    if (session_->Lookups() != options_.lookups)
        line += "；沿用那次勾选的查询：" + (lookups.empty() ? std::string("（无）") : lookups);
    Say(line);
    return plan.FinishedRows();
}

PassEnd BatchRun::RunPhase(RunKind kind, std::string label, int total, std::vector<bool> finished)
{
    CheckStop(false);
    if (signal_ != 0)
        return PassEnd::kStopped;
    phaseStopped_ = false;
    report_.BeginPhase(std::move(label), total, SteadyClock::now());
    session_->Start(kind, options_.threads, std::move(finished));
    for (;;) {
        const bool over = session_->Pump(kTick);
        report_.Tick(SteadyClock::now());
        session_->TellHistory(HistoryLines::kDuringTheRun);
        if (over)
            break;
        CheckStop(true);
    }
    report_.EndPhase(SteadyClock::now());
    if (phaseEnd_ == PassEnd::kCutShort)
        Say("仍有网址没能在 " + std::to_string(kStopPatience.count()) + " 秒内停下，不再等它们");
    return phaseEnd_;
}

void BatchRun::CheckStop(bool phaseRunning)
{
    if (signal_ == 0 && stopSignal_) {
        signal_ = stopSignal_();
        if (signal_ != 0)
            Say("收到 " + SignalName(signal_) + "：不再派发网址，结束正在查的网址后写出已有的结果");
    }
    if (signal_ == 0 || !phaseRunning || phaseStopped_)
        return;
    session_->Stop();
    phaseStopped_ = true;
}

void BatchRun::ChangesFound(const PassChanges& changes)
{
    if (changes.problem) {
        comparisonFailed_ = true;
        Say("没能与历史记录比较这次查询：" + *changes.problem);
        return;
    }
    ++passesCompared_;
    alertsFired_ += static_cast<int>(changes.alerts.alerts.size());
    // A domain comes from the list and may hold anything; a line stays one line.
    for (const Alert& alert : changes.alerts.alerts)
        report_.Note(PrintableText(AlertLine(alert)));
    if (changes.alerts.suspicion.suspect) {
        suspect_ = changes.alerts.suspicion;
        alertsHeld_ += static_cast<int>(changes.alerts.held.size());
        Say(SuspectPassText(changes.alerts.suspicion) + "，关键字排名的提醒暂缓，不发送");
        for (const Alert& alert : changes.alerts.held)
            report_.Note(PrintableText(HeldAlertLine(alert)));
    }
    for (const UncheckedSite& site : changes.alerts.unchecked)
        report_.Note(PrintableText(UncheckedLine(site)));
}

// The passes' comparison with the history and the POST of their alerts run on the
// session's own thread; their lines come before the summary.
void BatchRun::WaitForAlerts()
{
    const auto giveUp = SteadyClock::now() + kAlertPatience;
    while (!session_->WaitForChanges(kTick)) {
        CheckStop(false);
        if (signal_ != 0) {
            Say("收到 " + SignalName(signal_) + "：不再等与历史记录的比较和提醒");
            return;
        }
        if (SteadyClock::now() >= giveUp) {
            Say("与历史记录的比较和提醒的发送 " + std::to_string(kAlertPatience.count()) + " 秒内没有完成，不再等");
            return;
        }
    }
    changesSettled_ = true;
}

bool BatchRun::Compared() const
{
    return session_->History() != nullptr && changesSettled_ && !comparisonFailed_ && passesCompared_ >= passesEnded_;
}

// Gives the rows the history still holds their bounded time to reach the file, then
// closes it. Returns how many rows of this run the history never recorded.
std::uint64_t BatchRun::FinishHistory()
{
    const auto patience = signal_ != 0
                              ? std::min<SteadyClock::duration>(kHistoryPatienceAfterSignal, options_.historyPatience)
                              : SteadyClock::duration(options_.historyPatience);
    bool told = false;
    return session_->FinishHistory(patience, kTick, [&](const HeldRows& held) {
        if (signal_ == 0 && stopSignal_) {
            signal_ = stopSignal_();
            if (signal_ != 0) {
                Say("收到 " + SignalName(signal_) + "：不再等历史数据库，还没写入的结果不记入历史");
                return false;
            }
        }
        if (!told && (held.reason || held.waited >= kHistoryQuietWait)) {
            told = true;
            const auto seconds = std::chrono::ceil<std::chrono::seconds>(held.left).count();
            Say("还有 " + std::to_string(held.rows) + " 行结果没有写入历史" + (held.reason ? "：" + *held.reason : "")
                + "。最多再等 " + std::to_string(seconds) + " 秒，到时仍写不进去的结果不记入历史");
        }
        return true;
    });
}

bool BatchRun::WriteCsv(const std::vector<RowSnapshot>& rows)
{
    const std::string bytes = ResultsCsv(rows);
    if (*options_.csv == "-") {
        // A short write sets the stream's error, which is checked just below.
        static_cast<void>(std::fwrite(bytes.data(), 1, bytes.size(), streams_.out));
        const bool failed = std::fflush(streams_.out) != 0 || std::ferror(streams_.out);
        if (failed)
            Say(std::string("CSV 没能写到标准输出：") + std::strerror(errno));
        return !failed;
    }
    // Asked again: the history may have been created under the CSV's name meanwhile.
    if (const std::optional<std::string> problem = OutputTargetProblem(*options_.csv, ownFiles_)) {
        Say("CSV 没能写到“" + *options_.csv + "”，原有文件没有改动：" + *problem);
        return false;
    }
    const FileWriteResult written = WriteFileAtomically(*options_.csv, bytes);
    if (!written.ok)
        Say("CSV 没能写到“" + *options_.csv + "”，原有文件没有改动：" + written.error);
    return written.ok;
}

}  // namespace

int RunBatch(const BatchOptions& options, const std::function<int()>& stopSignal, const BatchStreams& streams)
{
    const auto refuse = [&](const std::string& message) {
        const std::string line = "tarvelo-batch: " + message + "\n";
        // The error stream is the last place to say it; the exit code still tells.
        static_cast<void>(std::fwrite(line.data(), 1, line.size(), streams.err));
        return kExitBadUsage;
    };

    if (options.pruneHistoryDays) {
        const std::filesystem::path database = options.database.empty() ? HistoryDatabasePath() : options.database;
        if (database.empty())
            return refuse("找不到数据目录，请用 --db 指定历史数据库");
        // A history that is not there has nothing to trim; saying so beats a quiet "none".
        if (const std::optional<std::string> problem = ListProblem(database))
            return refuse("无法清理历史数据库“" + database.string() + "”：" + *problem);
        const PruneResult pruned = PruneHistory(database, *options.pruneHistoryDays);
        const std::string line = "tarvelo-batch: "
                                 + (pruned.problem ? *pruned.problem
                                                   : "历史记录（" + database.string() + "）："
                                                         + DescribePrune(pruned, *options.pruneHistoryDays))
                                 + "\n";
        static_cast<void>(std::fwrite(line.data(), 1, line.size(), streams.err));  // the exit code still tells
        return pruned.problem ? kExitNotAllDone : kExitAllDone;
    }

    const std::filesystem::path list = options.list.empty() ? SiteListPath() : options.list;
    if (list.empty())
        return refuse("找不到数据目录，请用 --list 指定网址列表");
    if (const std::optional<std::string> problem = ListProblem(list))
        return refuse("无法读取网址列表“" + list.string() + "”：" + *problem);
    SiteListContent sites = ReadSiteList(list);
    if (sites.refusal)
        return refuse("无法读取网址列表“" + list.string() + "”：" + DescribeRefusal(*sites.refusal) + "，什么都没查");
    if (sites.entries.empty())
        return refuse("网址列表“" + list.string() + "”里没有网址，没有什么可查的");

    const std::filesystem::path settingsPath = options.settings.empty() ? SettingsPath() : options.settings;
    std::filesystem::path database;
    if (options.recordHistory)
        database = options.database.empty() ? HistoryDatabasePath() : options.database;
    const std::filesystem::path pagesPath = options.pages.empty() ? PageRulesPath() : options.pages;
    // Without a history of its own this run still leaves the usual one alone.
    std::vector<OwnFile> ownFiles =
        OwnFilesOf(list, options.recordHistory ? database : HistoryDatabasePath(), settingsPath);
    if (!pagesPath.empty())
        ownFiles.push_back({OwnFile::Kind::kPageRules, pagesPath});
    if (!database.empty() && !options.reportOnly) {
        if (const std::optional<std::string> problem = HistoryTargetProblem(database, ownFiles))
            return refuse("历史数据库不能用“" + database.string() + "”：" + *problem);
    }
    if (options.csv && *options.csv != "-") {
        if (const std::optional<std::string> problem = CsvTargetProblem(*options.csv, ownFiles))
            return refuse("CSV 不能写到“" + *options.csv + "”：" + *problem);
    }

    if (options.report) {
        if (const std::optional<std::string> problem = ReportTargetProblem(*options.report, ownFiles))
            return refuse("报告不能写到“" + options.report->string() + "”：" + *problem);
    }
    if (options.reportOnly)
        return ReportOnly(options, database, sites.entries, ownFiles, streams.err);

    // A bad settings file stops the run, as it stops the window's: pacing or proxies
    // read halfway could get the services to block every row. A file named on the
    // command line must be there; the one in the data folder need not.
    Settings settings;
    if (!options.settings.empty()) {
        if (const std::optional<std::string> problem = ListProblem(settingsPath))
            return refuse("无法读取设置文件“" + settingsPath.string() + "”：" + *problem);
    }
    if (!settingsPath.empty()) {
        SettingsResult loaded = LoadSettings(settingsPath);
        if (const auto* error = std::get_if<SettingsError>(&loaded))
            return refuse(error->message);
        settings = std::move(std::get<Settings>(loaded));
    }

    // Like the settings: a rules file named on the command line or in the settings must
    // be there, and one that does not read stops the run before anything is asked.
    const RulesFileChoice rulesFile = ChooseRulesFile(options.pages, settings.pages.file, settingsPath, pagesPath);
    if (rulesFile.named) {
        if (const std::optional<std::string> problem = ListProblem(rulesFile.path))
            return refuse("无法读取规则文件“" + rulesFile.path.string() + "”：" + *problem);
        if (rulesFile.path != pagesPath)
            ownFiles.push_back({OwnFile::Kind::kPageRules, rulesFile.path});
    }
    PageRules rules = BuiltInPageRules();
    if (!rulesFile.path.empty()) {
        PageRulesResult loaded = LoadPageRules(rulesFile.path);
        if (const auto* error = std::get_if<SettingsError>(&loaded))
            return refuse(error->message);
        rules = std::move(std::get<PageRules>(loaded));
    }
    if (options.checkPages)
        return CheckPagesOf(CheckSubject(sites.entries, settings.check), rules, settings, streams);

    BatchRun run(options, stopSignal, streams, ownFiles);
    return run.Run(list, std::move(sites.entries), database, settings, std::move(rules));
}

}  // namespace tarvelo
