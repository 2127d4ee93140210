// The page rules file on any text, and any page read with whatever rules it gave. A file
// is taken whole or refused with its line; taken, it writes back as the same rules; and
// no rule, however odd, makes a look-up read past its page or keep an overlong value.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "fuzz_input.h"
#include "query/page_reading.h"
#include "query/page_rules_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tarvelo;
    using fuzz::Check;
    fuzz::FuzzInput input(data, size);
    const std::string domain = input.Text(24);
    // The rules file, then a page after a line "%%".
    const std::string_view rest = input.Rest();
    const std::size_t cut = rest.find("\n%%\n");
    const std::string text(rest.substr(0, cut));
    const std::string page(cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 4));

    const PageRulesResult read = ParsePageRules(text, "pages.toml");
    if (const auto* fault = std::get_if<SettingsError>(&read)) {
        Check(fault->line >= 1, "a refusal names a line");
        Check(fault->message.starts_with("pages.toml 第 "), "a refusal names the file and the line");
        return 0;
    }
    const PageRules& rules = std::get<PageRules>(read);
    Check(!rules.name.empty(), "taken rules have a name");
    for (const PageRuleKey& key : PageRuleKeys())
        Check(key.optional || (rules.*(key.marker)).Set(), "every marker a look-up needs is set");

    const PageRulesResult again = ParsePageRules(RenderPageRules(rules));
    Check(std::holds_alternative<PageRules>(again), "taken rules write back as a file that reads");
    if (const auto* back = std::get_if<PageRules>(&again)) {
        Check(back->name == rules.name, "the name reads back");
        for (const PageRuleKey& key : PageRuleKeys())
            Check((back->*(key.marker)).utf8 == (rules.*(key.marker)).utf8, "every marker reads back");
    }

    for (const PageRead& value : {ReadInclusion(page, rules), ReadBacklinks(page, rules),
                                  ReadSnapshot(page, domain, rules), ReadWeight(page, rules), ReadTraffic(page, rules),
                                  ReadSiteIp(page, rules), ReadListing(page, domain, rules)}) {
        Check(value.state != PageRead::State::kFound || value.value.size() <= kLongestValue,
              "a value read is never longer than the bound");
        Check(value.state == PageRead::State::kFound || value.value.size() <= 3, "only a found value has its text");
    }
    return 0;
}
