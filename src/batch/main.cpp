#include <curl/curl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <new>

#include "batch/batch_options.h"
#include "batch/batch_run.h"
#include "batch/stop_signals.h"
#include "web/curl_handles.h"

#ifdef TARVELO_TESTING_ROUTES
#include "batch/environment_routes.h"
#endif

int main(int argc, char** argv)
{
    // A reader of the CSV that goes away (`| head`) must not end the run unrecorded.
    // Ignoring SIGPIPE cannot fail for a valid signal, so there is nothing to check.
    static_cast<void>(std::signal(SIGPIPE, SIG_IGN));

    const tarvelo::ParsedCommandLine parsed = tarvelo::ParseBatchCommandLine(argc, argv);
    if (!parsed.options) {
        std::FILE* stream = parsed.textIsError ? stderr : stdout;
        // The exit code says what happened even when the text cannot be written.
        static_cast<void>(std::fputs(parsed.text.c_str(), stream));
        return parsed.exitCode;
    }

    // libcurl's global set-up is not thread-safe: it comes before any thread starts.
    curl_global_init(CURL_GLOBAL_DEFAULT);
#ifdef TARVELO_TESTING_ROUTES
    tarvelo::test::RouteHostsFromEnvironment();
#endif
    tarvelo::BatchOptions options = *parsed.options;
#ifdef TARVELO_TESTING_ROUTES
    tarvelo::test::HistoryPatienceFromEnvironment(options);
#endif
    int status = 0;
    {
        tarvelo::StopSignals signals;
        tarvelo::BatchStreams streams;
        streams.errIsTerminal = isatty(STDERR_FILENO) == 1;
        try {
            status = tarvelo::RunBatch(
                options, [&signals] { return signals.Received(); }, streams);
        } catch (const std::bad_alloc&) {
            // The files are read before anything is asked, and each says so itself; this
            // is the last word for whatever else ran out of memory, instead of an abort.
            static_cast<void>(std::fputs("tarvelo-batch: 内存不足，没能做完\n", stderr));
            status = tarvelo::kExitBadUsage;
        }
    }
    tarvelo::ReleaseIdleCurlHandles();
    curl_global_cleanup();
    return status;
}
