/*
 * Sorts a fetched response into blocked, failed or readable, and builds the text the user sees for
 * each. JudgeResponse tries the BlockRules table in order. For each rule it first checks that the
 * rule covers the service, then runs the rule's test, and the first hit blocks the page. Only when
 * no rule hits do a missing response, a status of 300 or more, or an empty body count as a
 * failure. The helpers split URLs by hand and append the elapsed time, the asked and final URL,
 * and any libcurl error to each detail.
 */
#include "query/page_verdict.h"

#include <algorithm>

#include "text/ascii.h"
#include "text/codepage.h"
#include "text/extract_between.h"

namespace tarvelo {

namespace {

using Test = BlockRule::Test;

// The host of a URL in wire form, lower case; empty when it has none.
std::string HostOf(std::string_view url)
{
    // Without "://" the host is empty, so no kUrlHost rule, whose values are never empty, can
    // match.
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return {};
    std::string_view rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos)
        rest = rest.substr(at + 1);
    rest = rest.substr(0, rest.find(':'));
    std::string host(rest);
    for (char& c : host)
        c = AsciiLower(c);
    return host;
}

// What follows the host: path and query.
std::string_view PathOf(std::string_view url)
{
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return {};
    const std::size_t slash = url.find_first_of("/?#", scheme + 3);
    return slash == std::string_view::npos ? std::string_view() : url.substr(slash);
}

std::string_view TrimAscii(std::string_view text)
{
    while (!text.empty() && IsAsciiBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsAsciiBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool TitleIs(std::string_view page, std::string_view title)
{
    // The whole title, trimmed of blanks at both ends, must equal the rule's text; holding it is
    // not enough.
    const std::string found = ExtractBetween(page, "<title>", "</title>");
    return TrimAscii(found) == title;
}

bool AppliesTo(const BlockRule& rule, Service service)
{
    switch (service) {
    case Service::kSearchEngine:
        return rule.searchEngine;
    case Service::kRankService:
        return rule.rankService;
    case Service::kIpService:
        return rule.ipService;
    }
    // Reached only by a value outside the enumerators.
    return false;
}

bool Matches(const BlockRule& rule, Service service, const FetchResponse& response)
{
    switch (rule.test) {
    case Test::kUrlHost:
        // Every URL of the chain counts, the asked one included, so a request aimed straight at
        // the verification host is blocked too.
        return std::any_of(response.urls.begin(), response.urls.end(),
                           [&](const std::string& url) { return HostOf(url) == rule.value; });
    case Test::kUrlPath:
        // The first URL is ours; only where the service sent us counts.
        return std::any_of(response.urls.begin() + 1, response.urls.end(), [&](const std::string& url) {
            // The text may sit anywhere in the path or query, in any letter case:
            // "/static/captcha/" and "?Verify=1" both match.
            return FindText(PathOf(url), rule.value, 1, LetterCase::kIgnoreAscii) != -1;
        });
    case Test::kPageTitle:
        // Title and text tests need a page; the URL tests above do not.
        if (!response.Arrived())
            return false;
        // The rank page comes back in GBK from its fetch; the others as sent.
        if (service == Service::kRankService)
            return TitleIs(response.body, Utf8ToGbk(rule.value));
        return TitleIs(response.body, rule.value);
    case Test::kPageText:
        if (!response.Arrived())
            return false;
        if (service == Service::kRankService)
            return response.body.find(Utf8ToGbk(rule.value)) != std::string::npos;
        return response.body.find(rule.value) != std::string::npos;
    case Test::kHttpStatus:
        // The status is compared as decimal text, so the rule "429" matches exactly status 429.
        return response.Arrived() && std::to_string(response.status) == rule.value;
    }
    return false;
}

std::string FailureWords(const FetchResponse& response)
{
    // Taken from the final URL, so after a redirect the message names where the request ended.
    const std::string host = HostOf(response.FinalUrl());
    switch (response.failure) {
    case FetchFailure::kUnresolved:
        return "无法解析主机名 " + host;
    case FetchFailure::kConnect:
        return "无法连接到 " + host;
    case FetchFailure::kTimeout:
        return "等待 " + host + " 超时";
    case FetchFailure::kTooLarge:
        return "页面超过了大小上限";
    case FetchFailure::kTooManyRedirects:
        return "重定向次数过多";
    case FetchFailure::kInterrupted:
        return "与 " + host + " 的连接中断";
    case FetchFailure::kRefusedUrl:
        return "网址无法请求";
    // Through a proxy the name to resolve and the host to reach are the proxy's.
    case FetchFailure::kProxyRefused:
        return "代理地址的写法有误，网络库无法使用";
    case FetchFailure::kProxyUnavailable:
        return "无法连接到代理服务器";
    case FetchFailure::kCancelled:
        return "查询已停止";
    case FetchFailure::kOther:
    case FetchFailure::kNone:
        break;
    }
    // kOther and kNone come here and get the generic wording.
    return "网络错误";
}

std::string WithRequest(std::string line, const FetchResponse& response)
{
    // Elapsed time on the first line, URLs on the next, and the libcurl error on a third only when
    // there is one.
    line += DescribeElapsed(response);
    line += "\n";
    line += DescribeUrls(response);
    if (!response.error.empty()) {
        line += "\nlibcurl：";
        line += response.error;
    }
    return line;
}

}  // namespace

// The static is built once on first call and lives for the whole program, so the returned
// reference stays valid. Each entry gives, in order, the flags for search engine, rank service and
// IP service, then the test, its value and the user's reason.
const std::vector<BlockRule>& BlockRules()
{
    // Search engine: after many scripted searches it redirects to its verification host
    // (wappass.baidu.com/static/captcha/...) or serves a page titled 百度安全验证 that asks
    // for a code. Every service: 403, 429 and 503 are how servers refuse a client they
    // take for a robot or one asking too often, and a redirect to a captcha or
    // verification path is the same refusal in another form.
    static const std::vector<BlockRule> rules = {
        {true, false, false, Test::kUrlHost, "wappass.baidu.com", "搜索引擎转到了安全验证页"},
        {true, true, true, Test::kUrlPath, "captcha", "服务转到了验证码页"},
        {true, true, true, Test::kUrlPath, "antispider", "服务转到了反爬虫验证页"},
        {true, true, true, Test::kUrlPath, "verify", "服务转到了验证页"},
        {true, false, false, Test::kPageTitle, "百度安全验证", "搜索引擎返回了安全验证页"},
        {true, false, false, Test::kPageText, "请输入验证码", "搜索引擎要求输入验证码"},
        {true, true, true, Test::kHttpStatus, "403", "服务拒绝了请求（HTTP 403）"},
        {true, true, true, Test::kHttpStatus, "429", "服务认为请求过于频繁（HTTP 429）"},
        {true, true, true, Test::kHttpStatus, "503", "服务暂时拒绝了请求（HTTP 503）"},
    };
    return rules;
}

PageVerdict JudgeResponse(Service service, const FetchResponse& response)
{
    // The first matching rule wins, so a redirect to the verification host is named ahead of a 403
    // that came with it.
    for (const BlockRule& rule : BlockRules()) {
        if (AppliesTo(rule, service) && Matches(rule, service, response)) {
            std::string detail = "被拦截：";
            detail += rule.reason;
            detail += "（";
            detail += DescribeUrls(response);
            detail += "）";
            return {Outcome::kBlocked, WithRequest(std::move(detail), response)};
        }
    }
    // Rules run first: a URL rule can mark as blocked even a response that never arrived.
    if (!response.Arrived())
        return {Outcome::kFailed, WithRequest("失败：" + FailureWords(response), response)};
    // 403, 429 and 503 never get here, because rules for every service have already claimed them.
    // 302 reads as a redirect not followed, and 404 as an error.
    if (response.status >= 300) {
        const std::string words = response.status < 400
                                      ? "服务转向了不跟随的地址（HTTP " + std::to_string(response.status) + "）"
                                      : "服务返回了错误（HTTP " + std::to_string(response.status) + "）";
        return {Outcome::kFailed, WithRequest("失败：" + words, response)};
    }
    // A status below 300 with nothing in the body.
    if (response.body.empty())
        return {Outcome::kFailed,
                WithRequest("失败：服务返回了空页面（HTTP " + std::to_string(response.status) + "）", response)};
    // Default verdict: kAnswered with an empty detail.
    return {};
}

JudgedPage JudgePage(Service service, FetchResponse response)
{
    // Judged before the move: the response is read by reference, so moving it first would judge an
    // emptied one.
    PageVerdict verdict = JudgeResponse(service, response);
    return {std::move(response), std::move(verdict)};
}

std::string DescribeUrls(const FetchResponse& response)
{
    if (response.urls.empty())
        return {};
    // Keyword URLs hold GBK escapes only, so the text stays valid UTF-8.
    std::string text = GbkToUtf8(response.AskedUrl());
    // The arrow and final URL are added whenever the chain holds more than one URL.
    if (response.urls.size() > 1) {
        text += " → ";
        text += GbkToUtf8(response.FinalUrl());
    }
    return text;
}

std::string DescribeElapsed(const FetchResponse& response)
{
    // Prints the duration's raw count.
    return "（用时 " + std::to_string(response.elapsed.count()) + " 毫秒）";
}

std::string AnsweredDetail(std::string_view word, const FetchResponse& response)
{
    // Same layout as WithRequest, without the libcurl error.
    std::string detail(word);
    detail += DescribeElapsed(response);
    detail += "\n";
    detail += DescribeUrls(response);
    return detail;
}

}  // namespace tarvelo
