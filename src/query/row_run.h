#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "query/lookup_switches.h"
#include "query/lookups.h"
#include "results/outcome.h"
#include "sitelist/row_store.h"
#include "web/shared_cookie_text.h"

namespace tarvelo {

class Politeness;
class RowPoliteness;

// Test seam: called on the worker's thread before each look-up it runs.
using LookupHook = std::function<void(int row, Lookup lookup)>;
// Whether a look-up still has to run for a row, judged on the row as it stood before
// its run; for a retry, which runs only what is missing.
using LookupFilter = std::function<bool(const RowSnapshot& before, Lookup lookup)>;

// What every row run of an engine shares; it outlives the runs.
struct RowRunServices {
    const LookupSwitches& switches;
    SharedCookieText& rankCookies;
    const LookupHook& hook;
};

// How a row's run ended when it ran to the end.
struct RowRunEnd {
    CellOutcome outcome;
    bool written = false;  // false when the list changed under the run
};

// Marks a handed-out row "正在查找". Gives the status the row goes back to if its run is
// abandoned, or nothing when the list was cleared or reloaded and nothing was written.
std::optional<StatusCell> MarkRowSearching(RowStore& store, RowStore::Generation generation, int row);

// The look-ups of one row, on the calling thread: checks that the site can go into a
// URL, runs each ticked look-up through the row's politeness and cancel, and writes the
// row's end status with its outcome.
class RowRun {
public:
    // `row` says where it writes and when it must give up; `politeness` may be null.
    // `filter`, when set, skips the look-ups it refuses.
    RowRun(const RowRunServices& services, const RowRef& row, std::shared_ptr<Politeness> politeness,
           LookupFilter filter = {}, std::shared_ptr<const PageReading> reading = {});

    // Runs the row. When its run is abandoned (list cleared, stop, engine closing), the
    // row's status goes back to `statusBefore` if given, the cells already written stay,
    // and nothing is returned; nothing too when the end could not be written at all.
    std::optional<RowRunEnd> Run(const std::optional<StatusCell>& statusBefore);

private:
    // A row whose domain cannot go into a URL: the status it ends with and its outcome.
    struct UnfitRow {
        StatusCell status;
        CellOutcome outcome;
    };
    std::optional<UnfitRow> CheckSite() const;
    // The row's outcome over its look-ups; nothing when its work was abandoned.
    std::optional<CellOutcome> RunLookups();
    Outcome RunLookup(Lookup lookup, RowPoliteness& row);

    const RowRunServices& services_;
    RowRef ref_;
    std::shared_ptr<Politeness> politeness_;
    LookupFilter filter_;
    std::shared_ptr<const PageReading> reading_;
};

}  // namespace tarvelo
