/*
 * Checks RowStore, the grid of site rows that listeners, generation-stamped writers and readers
 * share. Inserts and clears are each bracketed by an about-to call and a done call to the
 * listener, and each starts a new generation, so any write or read that carries an older
 * generation is dropped or reads empty. Cell writes are coalesced instead: one notification is
 * made, and no more until TakeChangedRows drains the pending rows. Beside the plain cell texts the
 * store keeps a typed status, a ranking and the keywords each row was inserted with. These match
 * the cell text only while they are written through their own calls. Further tests cover
 * out-of-range indices, concurrent writers and GBK-aware prefix reads.
 */
#include "sitelist/row_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/bounded_wait.h"

namespace tarvelo {
namespace {

// Keeps the structural calls as text, in order, so a test can compare the whole sequence at once.
// Cell notifications are only counted, because coalescing is checked by their number.
class RecordingListener : public RowStoreListener {
public:
    // The range is inclusive, so inserting three rows at 0 is recorded as 0-2.
    void RowsAboutToBeInserted(int first, int last) override
    {
        events.push_back("about-to-insert " + std::to_string(first) + "-" + std::to_string(last));
    }
    void RowsInserted() override { events.emplace_back("inserted"); }
    void RowsAboutToBeCleared() override { events.emplace_back("about-to-clear"); }
    void RowsCleared() override { events.emplace_back("cleared"); }
    void CellsChanged() override { ++cellNotifications; }

    std::vector<std::string> events;
    std::atomic<int> cellNotifications{0};
};

// For a one-row store, row 5, column 9 and index -1 all lie out of range. Each write is ignored
// and each read gives an empty string, so row 0 still equals a default SiteRow.
TEST(RowStore, OutOfRangeReadsEmptyAndWritesNothing)
{
    RowStore store;
    store.InsertRow(0);
    store.WriteCell(5, 0, "x");
    store.WriteCell(0, 9, "x");
    store.WriteCell(-1, 0, "x");
    EXPECT_EQ(store.ReadCell(5, 0), "");
    EXPECT_EQ(store.ReadCell(0, -1), "");
    EXPECT_EQ(store.Row(0), SiteRow{});
}

// An index past the end is clamped: with two rows present, InsertRow(99) appends and returns 2.
// The current row follows its row down when a row goes in above it (0 becomes 1). An out-of-range
// SetCurrentRow clears it to -1.
TEST(RowStore, InsertAtTopShiftsRowsAndCurrentRow)
{
    RowStore store;
    store.InsertRow(0);
    store.WriteCell(0, kColumnSite, "a");
    store.SetCurrentRow(0);
    EXPECT_EQ(store.InsertRow(0), 0);
    EXPECT_EQ(store.InsertRow(99), 2);
    EXPECT_EQ(store.ReadCell(1, kColumnSite), "a");
    EXPECT_EQ(store.CurrentRow(), 1);
    store.SetCurrentRow(7);
    EXPECT_EQ(store.CurrentRow(), -1);
}

// A generation taken before ClearRows no longer matches after it. A write carrying it returns
// false and changes nothing, even though a row 0 exists again, and a read carrying it gives an
// empty string.
TEST(RowStore, WritesOfAnOldGenerationAreDropped)
{
    RowStore store;
    store.InsertRow(0);
    const RowStore::Generation handedOut = store.CurrentGeneration();
    EXPECT_TRUE(store.WriteCell(handedOut, 0, kColumnStatus, "busy"));

    store.ClearRows();
    // The clear itself must start a new generation, not only the insertion after it.
    EXPECT_NE(store.CurrentGeneration(), handedOut);
    store.InsertRow(0);
    store.WriteCell(0, kColumnSite, "other.com");
    EXPECT_FALSE(store.WriteCell(handedOut, 0, kColumnInclusion, "123"));
    EXPECT_EQ(store.ReadCell(0, kColumnInclusion), "");
    EXPECT_EQ(store.ReadCell(handedOut, 0, kColumnSite), "");
    // Clearing also drops the current row.
    EXPECT_EQ(store.CurrentRow(), -1);
}

// Insert and clear each give an about-to call followed by a done call, and the four arrive in the
// order the operations ran.
TEST(RowStore, ListenerBracketsStructureChangesAndCoalescesCellChanges)
{
    RowStore store;
    RecordingListener listener;
    store.SetListener(&listener);
    store.InsertRows(0, std::vector<SiteRow>(3));
    store.ClearRows();
    EXPECT_EQ(listener.events,
              (std::vector<std::string>{"about-to-insert 0-2", "inserted", "about-to-clear", "cleared"}));

    store.InsertRows(0, std::vector<SiteRow>(4));
    // Drains whatever rows are pending so far, so the checks below start with nothing pending.
    store.TakeChangedRows();
    listener.cellNotifications = 0;
    // Writes to rows 3, 1 and 3 make a single CellsChanged call, since no further call is made
    // while rows are still pending. TakeChangedRows then returns each row once, in ascending
    // order, and empties the set.
    store.WriteCell(3, 1, "x");
    store.WriteCell(1, 1, "y");
    store.WriteCell(3, 2, "z");
    EXPECT_EQ(listener.cellNotifications, 1);
    EXPECT_EQ(store.TakeChangedRows(), (std::vector<int>{1, 3}));
    EXPECT_TRUE(store.TakeChangedRows().empty());
    // With the set drained, the next write notifies again, which brings the count to 2.
    store.WriteCell(0, 1, "again");
    EXPECT_EQ(listener.cellNotifications, 2);
    // Detached here because the listener, declared after the store, is destroyed before it.
    store.SetListener(nullptr);
}

// Clears the store in the gap between the announcement of an insertion and the insertion,
// as a clear from another thread could.
class ClearingListener : public RowStoreListener {
public:
    explicit ClearingListener(RowStore& store) : store_(store) {}
    void RowsAboutToBeInserted(int, int) override
    {
        // Only the first announcement clears, so exactly one clear happens however many insertions
        // are announced.
        if (!cleared_) {
            cleared_ = true;
            store_.ClearRows();
        }
    }
    void RowsInserted() override {}
    void RowsAboutToBeCleared() override {}
    void RowsCleared() override {}
    void CellsChanged() override {}

private:
    RowStore& store_;
    bool cleared_ = false;
};

// The five rows shrink to none between the announcement and the insertion. The requested index 5
// is clamped again against the rows now present, so the row lands at 0 and InsertRows returns 0.
// The clear also took the current row and the row 4 change pending from the write, leaving nothing
// to take.
TEST(RowStore, InsertionAfterTheRowsShrankLandsInsideThem)
{
    RowStore store;
    store.InsertRows(0, std::vector<SiteRow>(5));
    store.SetCurrentRow(4);
    store.WriteCell(4, kColumnSite, "old");
    ClearingListener listener(store);
    store.SetListener(&listener);

    SiteRow row;
    row[kColumnSite] = "new";
    EXPECT_EQ(store.InsertRows(5, {row}), 0);
    store.SetListener(nullptr);

    ASSERT_EQ(store.RowCount(), 1);
    EXPECT_EQ(store.ReadCell(0, kColumnSite), "new");
    EXPECT_EQ(store.CurrentRow(), -1);
    EXPECT_TRUE(store.TakeChangedRows().empty());
}

// Four threads each write 2000 cells over 50 rows and every column; each writes 64 copies of its
// own letter, a to d. Any cell that is not empty must be one letter 64 times, because a mix of
// letters would show two writes interleaved inside one cell.
TEST(RowStore, ConcurrentWritersKeepEveryCellWhole)
{
    RowStore store;
    store.InsertRows(0, std::vector<SiteRow>(50));
    std::vector<std::thread> writers;
    writers.reserve(4);
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&store, t] {
            const std::string text(64, static_cast<char>('a' + t));
            for (int i = 0; i < 2000; ++i)
                store.WriteCell(i % 50, i % kColumnCount, text);
        });
    }
    // Waits on the writers with a 20-second bound.
    test::JoinWithin(writers, std::chrono::seconds(20), "the threads writing cells");
    for (int row = 0; row < 50; ++row) {
        for (const std::string& cell : store.Row(row)) {
            if (cell.empty())
                continue;
            EXPECT_EQ(cell, std::string(64, cell[0]));
        }
    }
}

}  // namespace
}  // namespace tarvelo

namespace tarvelo {
namespace {

// WriteStatus stores the typed status, its text in the status column and the outcome beside it.
// Snapshot returns all three together.
TEST(RowStoreStatus, KeepsTheStatusBesideTheTextItShows)
{
    RowStore store;
    store.InsertRows(0, std::vector<SiteListEntry>(2));
    const RowStore::Generation generation = store.CurrentGeneration();
    EXPECT_EQ(store.ReadStatus(generation, 0), StatusCell{});

    const StatusCell unfit = StatusCellOf(RowStatus::kUnfitSite, "含有“/”");
    ASSERT_TRUE(store.WriteStatus(generation, 0, unfit, CellOutcome{Outcome::kFailed, "why"}));
    EXPECT_EQ(store.ReadStatus(generation, 0), unfit);
    EXPECT_EQ(store.ReadCell(0, kColumnStatus), unfit.text);
    const RowSnapshot snapshot = store.Snapshot(0);
    EXPECT_EQ(snapshot.status, RowStatus::kUnfitSite);
    EXPECT_EQ(snapshot.cells[kColumnStatus], unfit.text);
    EXPECT_EQ(snapshot.outcomes[kColumnStatus].detail, "why");

    // A text merely written there says nothing, however it reads.
    store.WriteCell(0, kColumnStatus, StatusCellOf(RowStatus::kDone).text);
    EXPECT_EQ(store.Snapshot(0).status, RowStatus::kNone);
    // A generation-carrying WriteCell over a status set by WriteStatus keeps the new text but
    // resets the status to kNone.
    ASSERT_TRUE(store.WriteStatus(generation, 1, StatusCellOf(RowStatus::kDone)));
    store.WriteCell(generation, 1, kColumnStatus, "x", CellOutcome{});
    EXPECT_EQ(store.ReadStatus(generation, 1), (StatusCell{RowStatus::kNone, "x"}));

    // Inserting a row also starts a new generation. The generation taken above now writes nothing
    // and reads an empty StatusCell, and the new row 0 carries no status.
    store.InsertRow(0);
    EXPECT_FALSE(store.WriteStatus(generation, 0, StatusCellOf(RowStatus::kDone)));
    EXPECT_EQ(store.ReadStatus(generation, 1), StatusCell{}) << "an old generation reads nothing";
    EXPECT_EQ(store.Snapshot(0).status, RowStatus::kNone);
}

// WriteRanking keeps the Ranking itself, puts its RankingText in the keyword-ranking column and
// records the outcome. The keywords read back unchanged.
TEST(RowStoreRanking, KeepsTheRankingBesideTheTextMadeFromIt)
{
    RowStore store;
    store.InsertRows(0, std::vector<SiteListEntry>{{"a.com", "seo,web", ""}});
    const RowStore::Generation generation = store.CurrentGeneration();
    EXPECT_FALSE(store.Snapshot(0).ranking.has_value());

    const Ranking ranking = {{"seo", RankState::kPage, 3}, {"web", RankState::kBlocked, 0}};
    ASSERT_TRUE(store.WriteRanking(generation, 0, ranking, CellOutcome{Outcome::kBlocked, "why"}));
    RowSnapshot snapshot = store.Snapshot(0);
    ASSERT_TRUE(snapshot.ranking.has_value());
    EXPECT_EQ(*snapshot.ranking, ranking);
    EXPECT_EQ(snapshot.cells[kColumnKeywordRanking], RankingText(ranking));
    EXPECT_EQ(snapshot.outcomes[kColumnKeywordRanking].outcome, Outcome::kBlocked);
    EXPECT_EQ(store.ReadKeywords(0), "seo,web");

    // A text written there is only a text; the kept keywords carry no ranking either.
    store.WriteCell(generation, 0, kColumnKeywordRanking, "x", CellOutcome{});
    EXPECT_FALSE(store.Snapshot(0).ranking.has_value());
    // A ranking that ShowKeywords then replaces leaves no ranking behind, and the cell shows the
    // kept keywords again.
    ASSERT_TRUE(store.WriteRanking(generation, 0, ranking, CellOutcome{}));
    ASSERT_TRUE(store.ShowKeywords(generation, 0));
    snapshot = store.Snapshot(0);
    EXPECT_FALSE(snapshot.ranking.has_value());
    EXPECT_EQ(snapshot.cells[kColumnKeywordRanking], "seo,web");

    // After this insertion the original row is row 1, and the generation has moved on.
    store.InsertRow(0);
    EXPECT_FALSE(store.WriteRanking(generation, 1, ranking, CellOutcome{})) << "an old generation writes nothing";
    EXPECT_FALSE(store.Snapshot(1).ranking.has_value());
}

// The keyword-ranking column starts out showing the keywords the row was inserted with. A result
// written there changes only the shown text, and its outcome is recorded.
TEST(RowStoreKeywords, CellEightShowsTheKeywordsUntilARankingWritesIt)
{
    RowStore store;
    store.InsertRows(0, std::vector<SiteListEntry>{{"a.com", "seo,k2"}});
    const RowStore::Generation generation = store.CurrentGeneration();
    EXPECT_EQ(store.ReadCell(0, kColumnKeywordRanking), "seo,k2");

    ASSERT_TRUE(store.WriteCell(generation, 0, kColumnKeywordRanking, "seo-result", {Outcome::kAnswered, "ok"}));
    EXPECT_EQ(store.ReadCell(0, kColumnKeywordRanking), "seo-result");
    EXPECT_EQ(store.ReadKeywords(0), "seo,k2") << "a result never replaces the kept field";
    EXPECT_EQ(store.ReadOutcome(0, kColumnKeywordRanking), (CellOutcome{Outcome::kAnswered, "ok"}));

    const RowSnapshot snapshot = store.Snapshot(0);
    EXPECT_EQ(snapshot.cells[kColumnKeywordRanking], "seo-result");
    EXPECT_EQ(snapshot.keywords, "seo,k2");

    // ShowKeywords brings the kept keywords back into the cell but leaves the last result's
    // outcome in place.
    ASSERT_TRUE(store.ShowKeywords(generation, 0));
    EXPECT_EQ(store.ReadCell(0, kColumnKeywordRanking), "seo,k2");
    EXPECT_EQ(store.ReadOutcome(0, kColumnKeywordRanking).outcome, Outcome::kAnswered);
}

// After a clear and a new insertion, every call that carries the old generation reads empty or
// returns false, and the new row's inclusion cell stays untouched.
TEST(RowStoreKeywords, OldGenerationReadsAndWritesNothing)
{
    RowStore store;
    store.InsertRows(0, std::vector<SiteListEntry>{{"a.com", "seo"}});
    const RowStore::Generation old = store.CurrentGeneration();
    store.ClearRows();
    store.InsertRows(0, std::vector<SiteListEntry>{{"b.com", "other"}});
    EXPECT_EQ(store.ReadKeywords(old, 0), "");
    EXPECT_FALSE(store.WriteCell(old, 0, kColumnInclusion, "1", {Outcome::kAnswered, ""}));
    EXPECT_FALSE(store.ShowKeywords(old, 0));
    EXPECT_EQ(store.Snapshot(old, 0).cells[kColumnSite], "");
    EXPECT_EQ(store.ReadCell(0, kColumnInclusion), "");
}

// A lookup's outcome is the worst one across its columns, with kBlocked worse than kFailed and
// kFailed worse than kAnswered. Answered with Failed gives Failed with detail f, and Blocked with
// Failed gives Blocked with detail b. A lookup whose columns hold no outcome gives kNotRun.
TEST(RowStoreKeywords, LookUpOutcomeIsTheWorstOfItsCells)
{
    RowSnapshot row;
    row.outcomes[kColumnInclusion] = {Outcome::kAnswered, "a"};
    row.outcomes[kColumnBacklinks] = {Outcome::kFailed, "f"};
    row.outcomes[kColumnWeight] = {Outcome::kBlocked, "b"};
    row.outcomes[kColumnTraffic] = {Outcome::kFailed, "f2"};
    EXPECT_EQ(LookupOutcomeOf(row, Lookup::kInclusionBacklinks), (CellOutcome{Outcome::kFailed, "f"}));
    EXPECT_EQ(LookupOutcomeOf(row, Lookup::kWeightTraffic), (CellOutcome{Outcome::kBlocked, "b"}));
    EXPECT_EQ(LookupOutcomeOf(row, Lookup::kSiteIp).outcome, Outcome::kNotRun);
}

}  // namespace
}  // namespace tarvelo

namespace tarvelo {
namespace {

// ReadCellPrefix copies at most limit bytes, stops before any two-byte character that would not
// fit, and sets the flag when something was left out. The site text is six bytes: a, two two-byte
// characters and b. Limit 2 gives only a, because the next character needs bytes 2 and 3. Limit 3
// adds one character, and limits 6 and 100 take everything uncut. An empty column read with limit
// 4 comes back empty and uncut.
TEST(RowStorePrefix, CopiesOnlyWholeCharactersUpToTheLimit)
{
    RowStore store;
    // 中 is D6 D0 in GBK; "a" one byte.
    store.InsertRows(0, std::vector<SiteListEntry>{{"a\xd6\xd0\xd6\xd0"
                                                    "b",
                                                    std::string(10, 'k')}});
    struct Case {
        int column;
        std::size_t limit;
        std::string expected;
        bool cut;
    };
    for (const Case& c :
         {Case{kColumnSite, 0, "", true}, Case{kColumnSite, 2, "a", true}, Case{kColumnSite, 3, "a\xd6\xd0", true},
          Case{kColumnSite, 6,
               "a\xd6\xd0\xd6\xd0"
               "b",
               false},
          Case{kColumnSite, 100,
               "a\xd6\xd0\xd6\xd0"
               "b",
               false},
          Case{kColumnKeywordRanking, 4, "kkkk", true}, Case{kColumnInclusion, 4, "", false}}) {
        // The flag starts opposite to the expected value, so the check proves that the call wrote
        // it.
        bool cut = !c.cut;
        EXPECT_EQ(store.ReadCellPrefix(0, c.column, c.limit, &cut), c.expected) << c.column << "/" << c.limit;
        EXPECT_EQ(cut, c.cut) << c.column << "/" << c.limit;
    }
    // A row out of range gives an empty prefix, and the call also works without a flag pointer.
    EXPECT_EQ(store.ReadCellPrefix(5, kColumnSite, 10), "");
}

}  // namespace
}  // namespace tarvelo
