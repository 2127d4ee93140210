#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvelo {

// One marker of the page rules, as written (UTF-8) and as it stands in a page converted
// to GBK. An empty marker is unset: only optional markers may be.
struct Marker {
    std::string utf8;
    std::string gbk;

    bool Set() const { return !utf8.empty(); }
    void Assign(std::string_view text);
};

// Every marker the look-ups read pages with, and what a page must hold to be read at
// all. The compiled-in set is the one the look-ups were written for; a rules file may
// replace any marker of it (page_rules_file.h).
struct PageRules {
    std::string name;

    // The search engine's result pages (the ranking and the snapshot).
    Marker needle;            // the site is listed where this stands right before its domain
    Marker listing;           // a result's address follows this (after spaces)
    Marker blockStart;        // optional: where each result's block begins
    Marker addressStart;      // optional: a result's shown address stands after this ...
    Marker addressEnd;        // ... up to this, its markup removed before it is matched
    Marker addressAttribute;  // optional: an attribute of the block that holds the real address
    Marker noResultsStart;    // the engine's "no results" sentence, before the query ...
    Marker noResultsEnd;      // ... and after it

    Marker inclusionStart;  // 收录
    Marker inclusionEnd;
    Marker backlinksStartApprox;  // 反链, when the count is approximate
    Marker backlinksStart;
    Marker backlinksEnd;
    Marker snapshotStart;  // with "{domain}": the whole page; without: the listing's block
    Marker snapshotEnd;
    Marker weightStart;  // the rank service's page
    Marker weightEnd;
    Marker trafficStart;
    Marker trafficEnd;
    Marker rankLabel;    // a rank page holds this label or the weight icon
    Marker siteIpStart;  // the IP service's page
    Marker siteIpEnd;
    Marker siteIpLabel;  // an IP page holds this label or the address's heading

    // Whether results are read by their shown address rather than by the needle alone.
    bool ReadsAddresses() const { return addressStart.Set() || addressAttribute.Set(); }
};

// The name the compiled-in rules go by in the history.
inline constexpr std::string_view kBuiltInRulesName = "默认";
// What "{domain}" in the snapshot's start marker stands for.
inline constexpr std::string_view kDomainPlaceholder = "{domain}";

// The compiled-in rules.
const PageRules& BuiltInPageRules();

// One key of a rules file: its table and name, what it reads (for people, UTF-8), and
// the marker it sets.
struct PageRuleKey {
    std::string_view table;
    std::string_view key;
    std::string_view reads;
    Marker PageRules::*marker;
    bool optional;
};

// Every marker, in the order the README and the sample list them.
const std::vector<PageRuleKey>& PageRuleKeys();

}  // namespace tarvelo
