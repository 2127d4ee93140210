/*
 * Reads two test-only environment variables into the test build. TARVELO_TEST_ROUTE is split on
 * commas into host=port entries, each passed to RouteHostForTesting.
 * TARVELO_TEST_HISTORY_PATIENCE_MS becomes BatchOptions::historyPatience. A malformed value of
 * either prints a note and ends the process with exit code 99. An unset variable changes nothing.
 */
#include "batch/environment_routes.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "web/host_routing.h"

namespace tarvelo::test {

namespace {

[[noreturn]] void Refuse(std::string_view entry)
{
    // The exit code tells the failure; the note only helps whoever reads the log.
    static_cast<void>(std::fprintf(stderr, "TARVELO_TEST_ROUTE: bad entry \"%.*s\" (want host=port,...)\n",
                                   static_cast<int>(entry.size()), entry.data()));
    std::exit(99);
}

}  // namespace

void RouteHostsFromEnvironment()
{
    const char* value = std::getenv("TARVELO_TEST_ROUTE");
    if (value == nullptr)
        return;
    std::string_view rest(value);
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view entry = rest.substr(0, comma);
        // "a=1,b=2" gives the entry "a=1" and leaves "b=2". A trailing comma leaves nothing, so
        // the loop ends. "a=1,,b=2" yields an empty entry, which has no '=' and is refused.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const std::size_t equals = entry.find('=');
        // equals == 0 refuses an empty host name.
        if (equals == 0 || equals == std::string_view::npos)
            Refuse(entry);
        const std::string_view portText = entry.substr(equals + 1);
        int port = 0;
        const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
        // from_chars must use up the whole text, so "80x" is refused. A sign is parsed but fails
        // the 1 to 65535 range.
        if (error != std::errc() || end != portText.data() + portText.size() || port < 1 || port > 65535)
            Refuse(entry);
        RouteHostForTesting(std::string(entry.substr(0, equals)), port);
    }
}

void HistoryPatienceFromEnvironment(BatchOptions& options)
{
    const char* value = std::getenv("TARVELO_TEST_HISTORY_PATIENCE_MS");
    if (value == nullptr)
        return;
    const std::string_view text(value);
    int milliseconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), milliseconds);
    // Zero is accepted: no wait at all.
    if (error != std::errc() || end != text.data() + text.size() || milliseconds < 0) {
        // As above: the exit code tells it.
        static_cast<void>(std::fprintf(stderr, "TARVELO_TEST_HISTORY_PATIENCE_MS: bad value \"%s\"\n", value));
        std::exit(99);
    }
    options.historyPatience = std::chrono::milliseconds(milliseconds);
}

}  // namespace tarvelo::test
