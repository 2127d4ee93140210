#include "web/url_on_wire.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvelo {
namespace {

struct WireCase {
    const char* name;
    std::string url;
    std::string expected;
};

std::string WireCaseName(const testing::TestParamInfo<WireCase>& info)
{
    return info.param.name;
}

class UrlOnWireTest : public testing::TestWithParam<WireCase> {};

TEST_P(UrlOnWireTest, EscapesOnlyWhatCannotGoOnTheWire)
{
    EXPECT_EQ(UrlOnWire(GetParam().url), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, UrlOnWireTest,
    testing::Values(
        WireCase{"PlainUnchanged", "http://www.baidu.com/s?wd=site:a.com", "http://www.baidu.com/s?wd=site:a.com"},
        WireCase{"ExistingEscapesKept", "http://www.baidu.com/s?wd=%D6%D0%e6", "http://www.baidu.com/s?wd=%D6%D0%e6"},
        WireCase{"SpaceInQuery", "http://www.baidu.com/s?wd=a b", "http://www.baidu.com/s?wd=a%20b"},
        // 中 in GBK
        WireCase{"RawGbkInQuery", "http://www.baidu.com/s?wd=\xd6\xd0", "http://www.baidu.com/s?wd=%D6%D0"},
        WireCase{"RawGbkInPath", "http://a.com/\xd6\xd0/x", "http://a.com/%D6%D0/x"},
        WireCase{"ControlBytes", "http://a.com/x\r\nHost: b\t", "http://a.com/x%0D%0AHost:%20b%09"},
        WireCase{"DeleteByte", "http://a.com/\x7f", "http://a.com/%7F"},
        WireCase{"EndsAtZeroByte", std::string("http://a.com/x\0y", 16), "http://a.com/x"},
        WireCase{"HostLeftAlone", "http://a b.com/c d", "http://a b.com/c%20d"},
        WireCase{"RawHostLeftAlone", "http://\xd6\xd0.com", "http://\xd6\xd0.com"},
        WireCase{"QueryWithoutPath", "http://a.com?q=a b", "http://a.com?q=a%20b"},
        WireCase{"UserAndPortKept", "http://u:p@a.com:81/ x", "http://u:p@a.com:81/%20x"},
        WireCase{"NoScheme", "a.com/x y", "a.com/x%20y"}, WireCase{"Empty", "", ""}),
    WireCaseName);

TEST(UrlHostTest, LowerCaseHostWithoutPort)
{
    EXPECT_EQ(UrlHost("http://WWW.Baidu.com:8080/s?x"), "www.baidu.com");
    EXPECT_EQ(UrlHost("http://a b.com/"), "");
    EXPECT_EQ(UrlHost(""), "");
}

}  // namespace
}  // namespace tarvelo
