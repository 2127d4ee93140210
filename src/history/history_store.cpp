/*
 * Runs history recording on a writer thread of its own, so the threads that finish rows never wait
 * for the disk. BeginPass or ContinuePass hands out an id, RecordRow queues that pass's rows and
 * EndPass queues its totals; all of them only append messages to queue_ under mutex_. RunWriter
 * takes the whole queue as one batch when it is due and passes it to Writer::Write outside the
 * lock. A passing problem puts the batch back in front and tries again later; any other problem
 * turns recording off and counts every held row as lost. What went wrong and what became of the
 * rows are gathered per problem, for TakeProblem, TakeNotice and Statistics to hand out.
 */
#include "history/history_store.h"

#include <system_error>
#include <utility>

#include "history/history_rows.h"
#include "history/history_schema.h"
#include "history/history_writer.h"
#include "history/sqlite_database.h"
#include "results/row_status.h"
#include "text/codepage.h"

namespace tarvelo {
namespace {

using namespace std::chrono_literals;

// How long the writer waits before it tries again after a lock, a full disk or a disk
// error; while shutting down it tries more often, for at most kShutdownPatience.
constexpr auto kRetryDelay = 1s;
// While stopping, a failed try is repeated after this shorter pause, until kShutdownPatience after
// the destructor began.
constexpr auto kShutdownRetryDelay = 100ms;
constexpr auto kShutdownPatience = 2s;

// A measure of a row's text for the queue's byte limit, not of what it takes in memory: keywords,
// each cell's text and each cell's detail.
std::size_t ApproximateBytes(const RowSnapshot& row)
{
    std::size_t bytes = row.keywords.size();
    for (int cell = 0; cell < kColumnCount; ++cell)
        bytes += row.cells[cell].size() + row.outcomes[cell].detail.size();
    return bytes;
}

}  // namespace

// Always gives a store: a file that cannot be used shows up later through TakeProblem, not here.
std::unique_ptr<HistoryStore> HistoryStore::Open(std::filesystem::path database, HistoryStoreOptions options)
{
    return std::unique_ptr<HistoryStore>(new HistoryStore(std::move(database), options));
}

HistoryStore::HistoryStore(std::filesystem::path database, HistoryStoreOptions options)
    : path_(std::move(database))
    , options_(options)
    , writer_(std::make_unique<Writer>(path_, [this](std::int64_t rows) { UpgradeStarting(rows); }))
{
    // An existing file is opened at once, so an upgrade it needs happens before the
    // rows come rather than in the middle of a pass; a new file appears only with them.
    std::error_code statusError;
    // Settled() is true at once when nothing is to be opened; otherwise it is true only after the
    // first try has finished.
    openWanted_ = !path_.empty() && std::filesystem::is_regular_file(path_, statusError);
    settled_ = !openWanted_;
    // Without a writer thread every later row is counted as lost, with kOther as its cause.
    try {
        thread_ = std::thread([this] { RunWriter(); });
    } catch (const std::system_error& error) {
        disabled_ = true;
        disabledBy_ = HistoryProblem::kOther;
        writerExited_ = true;
        NoteProblemLocked(HistoryProblem::kOther, error.what());
    }
}

HistoryStore::~HistoryStore()
{
    {
        std::lock_guard lock(mutex_);
        // After Close the deadline stays at Close's time rather than getting the full
        // kShutdownPatience.
        if (!stopping_) {  // not closed already
            stopping_ = true;
            shutdownDeadline_ = Clock::now() + kShutdownPatience;
            retryAt_ = {};
        }
    }
    wakeWriter_.notify_one();
    if (thread_.joinable())
        thread_.join();
}

HistoryStore::PassId HistoryStore::BeginPass(const PassInfo& pass)
{
    std::lock_guard lock(mutex_);
    const PassId id = ++lastPass_;
    // This entry lets RecordRow add up the pass's rows and EndPass send the totals.
    passCounts_[id] = {};
    EnqueueLocked({id, PassStart{pass}, sizeof(Message)});
    return id;
}

void HistoryStore::CountRow(PassEnd& counts, const RowSnapshot& row)
{
    // Every row counts as finished; only kDone, kBlocked and kPartlyFailed rows are counted beyond
    // that.
    const RowEnd end = RowEndOf(row.status);
    ++counts.rowsFinished;
    counts.rowsComplete += end == RowEnd::kDone ? 1 : 0;
    counts.rowsBlocked += end == RowEnd::kBlocked ? 1 : 0;
    counts.rowsFailed += end == RowEnd::kPartlyFailed ? 1 : 0;
}

void HistoryStore::RecordRow(PassId pass, RowSnapshot row, std::chrono::system_clock::time_point finishedAt)
{
    // A list place of -1 stands for a row that has no place in a list.
    RecordRow(pass, -1, std::move(row), finishedAt);
}

void HistoryStore::RecordRow(PassId pass, int listRow, RowSnapshot row,
                             std::chrono::system_clock::time_point finishedAt)
{
    // The size and the counts are worked out before the lock is taken, which keeps the time the
    // lock is held short.
    const std::size_t bytes = sizeof(Message) + ApproximateBytes(row);
    PassEnd rowCounts;
    CountRow(rowCounts, row);

    std::lock_guard lock(mutex_);
    // A row of a pass that is unknown or already ended is still queued, only not counted in any
    // totals.
    if (const auto counts = passCounts_.find(pass); counts != passCounts_.end()) {
        ++counts->second.rowsFinished;
        counts->second.rowsComplete += rowCounts.rowsComplete;
        counts->second.rowsBlocked += rowCounts.rowsBlocked;
        counts->second.rowsFailed += rowCounts.rowsFailed;
    }
    // The rules name is taken now, so a SetRulesName call after this does not change rows that are
    // already queued.
    EnqueueLocked({pass, FinishedRow{std::move(row), finishedAt, listRow < 0 ? -1 : listRow, rulesName_}, bytes});
}

void HistoryStore::SetRulesName(std::string name)
{
    std::lock_guard lock(mutex_);
    rulesName_ = std::move(name);
}

HistoryStore::PassId HistoryStore::ContinuePass(std::int64_t recordedPass, const std::vector<RowSnapshot>& finishedRows)
{
    // The rows finished before the interruption are counted first, so the totals EndPass sends
    // cover the whole pass and not only this run's part of it.
    PassEnd counts;
    for (const RowSnapshot& row : finishedRows)
        CountRow(counts, row);
    std::lock_guard lock(mutex_);
    const PassId id = ++lastPass_;
    passCounts_[id] = counts;
    EnqueueLocked({id, PassContinued{recordedPass}, sizeof(Message)});
    return id;
}

void HistoryStore::EndPass(PassId pass, std::chrono::system_clock::time_point endedAt)
{
    std::lock_guard lock(mutex_);
    // A second EndPass for the same pass, or one for an unknown id, sends nothing.
    const auto counts = passCounts_.find(pass);
    if (counts == passCounts_.end())
        return;
    PassEnd end = counts->second;
    passCounts_.erase(counts);
    end.endedAt = endedAt;
    EnqueueLocked({pass, end, sizeof(Message)});
}

void HistoryStore::EnqueueLocked(Message message)
{
    const bool isRow = std::holds_alternative<FinishedRow>(message.content);
    // The start and end of a pass are dropped without a word; only a row counts as lost, under the
    // cause that stopped or held the writer.
    if (disabled_ || stopping_) {
        if (isRow)
            LoseRowsLocked(disabled_ ? disabledBy_ : holdingProblem_, 1);
        return;
    }
    // Only rows are turned away: a pass's start and end are small, and without them
    // the rows that did fit would lose their pass.
    if (isRow && queuedBytes_ + inFlightBytes_ + message.bytes > options_.maxQueuedBytes) {
        if (holdingProblem_ != HistoryProblem::kNone) {
            LoseRowsLocked(holdingProblem_, 1);
        } else {
            // The writer's try under way tells why it is behind: a lock it waits out, or
            // only a slow disk.
            ++statistics_.rowsNotRecorded;
            // The cause is settled after the writer's next try: kBacklog when that try succeeds,
            // otherwise the problem that try ran into.
            ++unexplainedLosses_;
        }
        return;
    }
    const bool wasEmpty = queue_.empty();
    if (wasEmpty)
        oldestQueuedAt_ = Clock::now();
    const std::size_t eagerBytes = options_.maxQueuedBytes / 4;
    // With that 4,000,000 limit the eager mark is 1,000,000, so a queue at 990,000 that gets a
    // message of 20,000 bytes crosses it and wakes the writer.
    const bool crossedEager = queuedBytes_ < eagerBytes && queuedBytes_ + message.bytes >= eagerBytes;
    queuedBytes_ += message.bytes;
    queuedRows_ += isRow ? 1 : 0;
    queue_.push_back(std::move(message));
    // The writer sleeps until the oldest row is due; it only needs waking when that
    // time is new or when the queue grew big enough to commit at once.
    if (wasEmpty || crossedEager)
        wakeWriter_.notify_one();
}

// Returns true when a try should start now; otherwise it sets wakeAt to when it next could, or to
// the largest time point when nothing is wanted.
bool HistoryStore::AttemptDueLocked(Clock::time_point now, Clock::time_point& wakeAt) const
{
    wakeAt = Clock::time_point::max();
    if (disabled_)
        return false;
    // The file is opened (and so created) only once there is something to write; a try
    // that failed is repeated even with nothing queued, to know when the file is usable.
    const bool needed = !queue_.empty() || flushWanted_ || retrying_ || openWanted_;
    if (!needed)
        return false;
    const bool urgent = flushWanted_ || draining_ || stopping_ || queuedBytes_ >= options_.maxQueuedBytes / 4;
    // A row queued at time t is written at t + commitInterval, unless a flush, draining, stopping
    // or a queue past a quarter of the limit makes it due at once.
    Clock::time_point due = urgent || queue_.empty() ? now : oldestQueuedAt_ + options_.commitInterval;
    // A flush overrides the pause after a failed try; draining and stopping clear retryAt_
    // themselves.
    if (!flushWanted_ && retryAt_ > due)
        due = retryAt_;
    if (now >= due)
        return true;
    wakeAt = due;
    return false;
}

void HistoryStore::RunWriter()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        const Clock::time_point now = Clock::now();
        // Stopping ends the loop once the queue is empty, recording is off, or the deadline has
        // passed; anything still queued then is dropped below.
        if (stopping_ && (queue_.empty() || disabled_ || now >= shutdownDeadline_))
            break;
        Clock::time_point wakeAt;
        if (!AttemptDueLocked(now, wakeAt)) {
            if (stopping_ && shutdownDeadline_ < wakeAt)
                wakeAt = shutdownDeadline_;
            if (wakeAt == Clock::time_point::max())
                wakeWriter_.wait(lock);
            else
                wakeWriter_.wait_until(lock, wakeAt);
            continue;
        }

        // The bytes in flight still count against the limit until the try is over, so rows that
        // come meanwhile cannot get past it.
        std::deque<Message> batch;
        batch.swap(queue_);
        const Clock::time_point oldest = oldestQueuedAt_;
        inFlightBytes_ = std::exchange(queuedBytes_, 0);
        inFlightRows_ = std::exchange(queuedRows_, 0);
        flushWanted_ = false;
        openWanted_ = false;
        // Flush and WaitUntilWritten compare these two counts to know when a try that started
        // after their call has finished.
        ++attemptsStarted_;
        lock.unlock();
        Writer::Result result = writer_->Write(batch);
        lock.lock();
        ++attemptsFinished_;
        settled_ = true;
        // upgrading_ is set during Write by the upgrade callback. The time shows as seconds with
        // one decimal: 12,345 ms gives "12.3".
        if (std::exchange(upgrading_, false) && result.problem == HistoryProblem::kNone) {
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - upgradeStartedAt_);
            notices_.push_back("历史记录：历史数据库已升级到新的格式（用时 " + std::to_string(took.count() / 1000) + "."
                               + std::to_string(took.count() % 1000 / 100) + " 秒）。");
        }
        lastAttemptOk_ = result.problem == HistoryProblem::kNone;
        // retrying_ keeps tries going with nothing queued, so the writer can learn when the file
        // is usable again.
        retrying_ = !lastAttemptOk_ && IsPassing(result.problem);
        const std::size_t bytes = std::exchange(inFlightBytes_, 0);
        const std::size_t rows = std::exchange(inFlightRows_, 0);
        if (unexplainedLosses_ > 0) {
            const HistoryProblem cause = lastAttemptOk_ ? HistoryProblem::kBacklog : result.problem;
            NoteProblemLocked(cause).rowsLost += std::exchange(unexplainedLosses_, 0);
        }
        if (lastAttemptOk_) {
            statistics_.rowsRecorded += rows;
            // A try with an empty batch, such as one that only opens the file, is not counted as a
            // commit.
            statistics_.commits += batch.empty() ? 0 : 1;
            holdingProblem_ = HistoryProblem::kNone;
            retryAt_ = {};
        } else if (IsPassing(result.problem)) {
            // Back in front of whatever came meanwhile, so rows keep their order and a
            // pass's start still comes before its rows.
            if (!batch.empty()) {
                // The failed batch goes back first and the messages queued meanwhile follow it,
                // with the oldest time of the batch kept.
                for (Message& later : queue_)
                    batch.push_back(std::move(later));
                queue_ = std::move(batch);
                oldestQueuedAt_ = oldest;
            }
            queuedBytes_ += bytes;
            queuedRows_ += rows;
            holdingProblem_ = result.problem;
            NoteProblemLocked(result.problem, std::move(result.sqliteMessage));
            const bool soon = stopping_ || draining_;
            retryAt_ = Clock::now() + (soon ? Clock::duration(kShutdownRetryDelay) : Clock::duration(kRetryDelay));
        } else {
            NoteProblemLocked(result.problem, std::move(result.sqliteMessage));
            disabled_ = true;
            disabledBy_ = result.problem;
            holdingProblem_ = HistoryProblem::kNone;
            // A lasting problem loses the rows of this batch and everything still queued, and
            // EnqueueLocked turns away every later row.
            LoseRowsLocked(result.problem, rows);
            DropQueueLocked(result.problem);
        }
        attemptDone_.notify_all();
    }
    // What is still queued could not be written in time.
    const HistoryProblem cause = holdingProblem_ != HistoryProblem::kNone ? holdingProblem_ : HistoryProblem::kBacklog;
    if (unexplainedLosses_ > 0)
        NoteProblemLocked(cause).rowsLost += std::exchange(unexplainedLosses_, 0);
    DropQueueLocked(cause);
    writerExited_ = true;
    settled_ = true;
    upgrading_ = false;
    attemptDone_.notify_all();
    lock.unlock();
    // The connection is closed outside the lock, so callers are not kept waiting on it.
    writer_->Close();
}

bool HistoryStore::Flush()
{
    std::unique_lock lock(mutex_);
    if (!disabled_ && !writerExited_) {
        // A try already under way may have taken its batch before this call, so the wait is for
        // the try after it, which covers everything queued now.
        const std::uint64_t wanted = attemptsStarted_ + 1;
        flushWanted_ = true;
        wakeWriter_.notify_one();
        attemptDone_.wait(lock, [&] { return attemptsFinished_ >= wanted || disabled_ || writerExited_; });
    }
    // True only when recording is on, the last try succeeded and no row was lost during this
    // store's life.
    return !disabled_ && lastAttemptOk_ && statistics_.rowsNotRecorded == 0;
}

std::size_t HistoryStore::RowsHeld() const
{
    std::lock_guard lock(mutex_);
    return queuedRows_ + inFlightRows_;
}

std::optional<std::string> HistoryStore::HoldingReason() const
{
    std::lock_guard lock(mutex_);
    if (holdingProblem_ == HistoryProblem::kNone)
        return std::nullopt;
    std::string sqliteMessage;
    // NoteProblemLocked keeps one record per problem, so at most one record matches here.
    for (const ProblemRecord& record : problems_) {
        if (record.problem == holdingProblem_)
            sqliteMessage = record.sqliteMessage;
    }
    return DescribeProblem(holdingProblem_, path_.string(), sqliteMessage);
}

bool HistoryStore::WaitUntilWritten(std::chrono::milliseconds limit)
{
    const Clock::time_point deadline = Clock::now() + limit;
    std::unique_lock lock(mutex_);
    const auto nothingHeld = [this] {
        return disabled_ || writerExited_ || (queue_.empty() && attemptsStarted_ == attemptsFinished_);
    };
    if (nothingHeld())
        return true;
    // The writer no longer waits out its usual pause between tries.
    draining_ = true;
    retryAt_ = {};
    wakeWriter_.notify_one();
    // Gives false when the time runs out first; draining_ stays set, so the writer keeps skipping
    // its pauses.
    return attemptDone_.wait_until(lock, deadline, nothingHeld);
}

std::uint64_t HistoryStore::Close()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // With the deadline set to now, the writer stops at its next check: a try under way is
        // finished, but rows still queued are not tried again and count as not recorded.
        shutdownDeadline_ = Clock::now();
        retryAt_ = {};
    }
    wakeWriter_.notify_one();
    if (thread_.joinable())
        thread_.join();
    std::lock_guard lock(mutex_);
    return statistics_.rowsNotRecorded;
}

HistoryStore::ProblemRecord& HistoryStore::NoteProblemLocked(HistoryProblem problem, std::string sqliteMessage)
{
    // One record per problem: a later empty message leaves the earlier SQLite words in place.
    for (ProblemRecord& record : problems_) {
        if (record.problem == problem) {
            if (!sqliteMessage.empty())
                record.sqliteMessage = std::move(sqliteMessage);
            return record;
        }
    }
    return problems_.emplace_back(ProblemRecord{problem, std::move(sqliteMessage)});
}

void HistoryStore::LoseRowsLocked(HistoryProblem problem, std::uint64_t rows)
{
    if (rows == 0)
        return;
    statistics_.rowsNotRecorded += rows;
    // A loss with no named cause is filed under kOther.
    NoteProblemLocked(problem == HistoryProblem::kNone ? HistoryProblem::kOther : problem).rowsLost += rows;
}

void HistoryStore::DropQueueLocked(HistoryProblem problem)
{
    LoseRowsLocked(problem, queuedRows_);
    queue_.clear();
    queuedBytes_ = 0;
    queuedRows_ = 0;
}

std::optional<std::string> HistoryStore::TakeProblem()
{
    std::lock_guard lock(mutex_);
    for (ProblemRecord& record : problems_) {
        if (record.reported)
            continue;
        // Each record is reported once, and only if it stopped recording, is holding rows right
        // now, or lost any.
        const bool stoppedRecording = disabled_ && record.problem == disabledBy_;
        const bool holdingRows = record.problem == holdingProblem_ && queuedRows_ + inFlightRows_ > 0;
        if (!stoppedRecording && !holdingRows && record.rowsLost == 0)
            continue;
        record.reported = true;
        return ComposeMessageLocked(record);
    }
    return std::nullopt;
}

std::string HistoryStore::ComposeMessageLocked(const ProblemRecord& record) const
{
    std::string text = "历史记录：" + DescribeProblem(record.problem, path_.string(), record.sqliteMessage) + "。";
    // Once closed, nothing comes later: only what became of the rows.
    const bool closed = stopping_ && writerExited_;
    // For the problem that stopped recording, the text tells how many rows were lost and, while
    // the store is still open, that later results will not be recorded either.
    if (disabled_ && record.problem == disabledBy_) {
        if (record.rowsLost > 0)
            text += "已有 " + std::to_string(record.rowsLost) + " 行结果没有记入历史"
                    + (closed ? "。" : "，之后的结果也不会记入。");
        else
            text += closed ? "这次运行的结果没有记入历史。" : "这次运行的结果不会记入历史。";
        // The refusals that leave the file exactly as it was also say so in the message.
        if (record.problem == HistoryProblem::kCorrupt || record.problem == HistoryProblem::kForeignFile
            || record.problem == HistoryProblem::kNewerSchema || record.problem == HistoryProblem::kNotAFile)
            text += "文件保持原样，没有被改动。";
        return text;
    }
    if (record.rowsLost > 0)
        text += "有 " + std::to_string(record.rowsLost) + " 行结果没有记入历史。";
    if (record.problem == holdingProblem_ && queuedRows_ + inFlightRows_ > 0)
        text += "有 " + std::to_string(queuedRows_ + inFlightRows_) + " 行结果暂未写入，程序会自动重试。";
    return text;
}

void HistoryStore::UpgradeStarting(std::int64_t rows)
{
    std::lock_guard lock(mutex_);
    // Called on the writer thread during Write, through the callback given to Writer in the
    // constructor.
    upgrading_ = true;
    upgradeStartedAt_ = Clock::now();
    notices_.push_back("历史记录：正在把历史数据库（" + path_.string() + "）的 " + std::to_string(rows)
                       + " 行结果升级到新的格式，请稍候…");
}

bool HistoryStore::Upgrading() const
{
    std::lock_guard lock(mutex_);
    return upgrading_;
}

bool HistoryStore::Settled() const
{
    std::lock_guard lock(mutex_);
    return settled_;
}

std::optional<std::string> HistoryStore::TakeNotice()
{
    std::lock_guard lock(mutex_);
    if (notices_.empty())
        return std::nullopt;
    std::string notice = std::move(notices_.front());
    notices_.pop_front();
    return notice;
}

HistoryStoreStatistics HistoryStore::Statistics() const
{
    std::lock_guard lock(mutex_);
    return statistics_;
}

}  // namespace tarvelo
