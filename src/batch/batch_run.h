#pragma once

#include <cstdio>
#include <functional>

#include "batch/batch_options.h"

namespace tarvelo {

struct BatchStreams {
    std::FILE* out = stdout;  // the CSV of "--csv -", nothing else
    std::FILE* err = stderr;  // progress and messages
    bool errIsTerminal = false;
};

// Runs what `options` ask for and returns the exit status. `stopSignal` is asked a
// few times a second; once it names a signal, no further rows are handed out, the
// rows being looked up are abandoned, what the run has is written, and the status is
// 128 + the signal's number.
int RunBatch(const BatchOptions& options, const std::function<int()>& stopSignal, const BatchStreams& streams);

}  // namespace tarvelo
