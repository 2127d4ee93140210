#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "results/outcome.h"
#include "web/fetch.h"

namespace tarvelo {

// The services the look-ups ask, for the rules that tell a refusal from a page.
enum class Service { kSearchEngine, kRankService, kIpService };

// What a fetched response is good for. kAnswered means the page may be read: whether
// the value is there is the look-up's to say (answered or absent). kBlocked and kFailed
// carry a detail for the user.
struct PageVerdict {
    Outcome outcome = Outcome::kAnswered;
    std::string detail;

    bool Readable() const { return outcome == Outcome::kAnswered; }
};

// One rule that marks a response as a verification, captcha or refusal page. The rules
// are kept in one table so that each can be named, tested and defended on its own.
struct BlockRule {
    enum class Test {
        kUrlHost,     // a URL asked, redirected to or landed on has this host
        kUrlPath,     // ... has a path (or query) holding this text, letter case ignored
        kPageTitle,   // the page's <title> is this text (as the service sends it, UTF-8)
        kPageText,    // the page holds this text (UTF-8)
        kHttpStatus,  // the final status is this number
    };
    bool searchEngine;
    bool rankService;
    bool ipService;
    Test test;
    std::string_view value;
    std::string_view reason;  // UTF-8, for the user
};

// The rules, in the order they are tried.
const std::vector<BlockRule>& BlockRules();

// Judges a response: blocked when a rule matches, failed when no usable page came (no
// response, an error status, an empty body, a redirect that was not followed), readable
// otherwise. The page rules only look at pages as the service sends them: search pages
// in UTF-8; rank pages after the fetch's own conversion to GBK are tested for titles in
// GBK as well.
PageVerdict JudgeResponse(Service service, const FetchResponse& response);

// A fetched response with its verdict, judged once, as a look-up is handed it.
struct JudgedPage {
    FetchResponse response;
    PageVerdict verdict;

    bool Readable() const { return verdict.Readable(); }
};

JudgedPage JudgePage(Service service, FetchResponse response);

// Fetches one page with the context it is given.
using PageFetch = std::function<FetchResponse(const FetchContext& context)>;

// "http://a/b → https://c/d": the URL asked for and, when it differs, where it ended.
std::string DescribeUrls(const FetchResponse& response);
// "（用时 12 毫秒）"
std::string DescribeElapsed(const FetchResponse& response);

// The detail of a readable page: the URL and the time taken.
std::string AnsweredDetail(std::string_view word, const FetchResponse& response);

}  // namespace tarvelo
