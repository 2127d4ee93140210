/*
 * Sends each row's requests through libcurl easy handles on a pool of threads that pull rows from
 * a shared counter, counting answers with status 200 and everything else as failures.
 * RunCurlBaseline builds one CURLOPT_CONNECT_TO list, hands it to every worker, and frees it only
 * after all workers are joined, so the list outlives every handle that uses it. Each worker keeps
 * a single handle for all its rows. When a worker is done, it adds its own run-queue wait to a
 * shared total under a mutex.
 */
#include "curl_baseline.h"

#include <curl/curl.h>

#include "bench_rig.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace bench {

namespace {

// Reports every byte as taken, so libcurl carries on; returning less than size * count would make
// the transfer fail.
std::size_t DiscardBody(char*, std::size_t size, std::size_t count, void*)
{
    return size * count;
}

// Shared by all workers: nextRow hands out rows, the two counts are bumped without a lock, and
// runQueueSeconds is summed under mutex.
struct Counts {
    std::atomic<int> nextRow{0};
    std::atomic<int> requests{0};
    std::atomic<int> failures{0};
    std::mutex mutex;
    double runQueueSeconds = 0;
};

void RunRows(const std::vector<RowRequests>& rows, curl_slist* routes, Counts& counts)
{
    CURL* handle = curl_easy_init();
    if (handle == nullptr) {
        counts.failures.fetch_add(1);
        return;
    }
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECT_TO, routes);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, DiscardBody);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 60L);
    // fetch_add gives each row index to one worker only; with 3 rows and 2 threads the workers
    // take 0 and 1, the first one done takes 2, and later calls get 3 or more and end the loop.
    for (int row = counts.nextRow.fetch_add(1); row < static_cast<int>(rows.size());
         row = counts.nextRow.fetch_add(1)) {
        for (const PlainRequest& request : rows[static_cast<std::size_t>(row)]) {
            curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
            // Options stay set on a reused handle, so a GET that follows a POST must set HTTPGET
            // to switch back.
            if (request.post) {
                curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.c_str());
                curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
            } else {
                curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
            }
            long status = 0;
            // A transport error, an unreadable status or any status but 200 counts as one failure.
            const bool answered = curl_easy_perform(handle) == CURLE_OK
                                  && curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK
                                  && status == 200;
            (answered ? counts.requests : counts.failures).fetch_add(1);
        }
    }
    curl_easy_cleanup(handle);
    // Read after the loop, so the figure covers this thread's whole run.
    const double waited = OwnThreadSchedule().waitSeconds;
    const std::lock_guard lock(counts.mutex);
    counts.runQueueSeconds += waited;
}

}  // namespace

BaselineResult RunCurlBaseline(const std::vector<RowRequests>& rows, int threads,
                               const std::vector<std::string>& connectTo)
{
    curl_slist* routes = nullptr;
    for (const std::string& entry : connectTo)
        routes = curl_slist_append(routes, entry.c_str());
    Counts counts;
    std::vector<std::thread> workers;
    workers.reserve(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i)
        workers.emplace_back([&] { RunRows(rows, routes, counts); });
    for (std::thread& worker : workers)
        worker.join();
    curl_slist_free_all(routes);
    return {counts.requests.load(), counts.failures.load(), counts.runQueueSeconds};
}

}  // namespace bench
