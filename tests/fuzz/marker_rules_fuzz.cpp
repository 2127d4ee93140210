// The look-ups' marker rules on any page. A result page is read in the UTF-8 it came in
// where that is safe; the answer must be the one its GBK conversion gives.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "query/lookups.h"
#include "text/codepage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tarvelo;
    using fuzz::Check;
    fuzz::FuzzInput input(data, size);
    const std::string domain = input.Text(24);
    const std::string page(input.Rest());
    const std::string gbkPage = Utf8ToGbk(page);

    Check(ResultPageListsSite(page, domain) == PageListsSite(gbkPage, domain),
          "ResultPageListsSite agrees with PageListsSite on the converted page");
    Check(SnapshotFromResultPage(page, domain) == SnapshotFromPage(gbkPage, domain),
          "SnapshotFromResultPage agrees with SnapshotFromPage on the converted page");

    // The other rules read GBK pages; they must take any bytes.
    const std::size_t bound = page.size();
    Check(InclusionFromPage(page).size() <= bound, "inclusion is cut from the page");
    Check(BacklinksFromPage(page).size() <= bound, "backlinks are cut from the page");
    Check(TrafficFromPage(page).size() <= bound, "traffic is cut from the page");
    Check(WeightFromPage(page).size() <= bound, "weight is cut from the page");
    Check(SiteIpFromPage(page).size() <= bound, "the IP is cut from the page");
    return 0;
}
