// The rules file: every marker can be replaced, and a file with a fault gives no rules.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "query/page_rules_file.h"
#include "support/gbk.h"
#include "text/codepage.h"

namespace tarvelo {
namespace {

TEST(PageRulesFileTest, TheBuiltInMarkersAreTheOnesTheLookUpsWereWrittenFor)
{
    const PageRules& rules = BuiltInPageRules();
    EXPECT_EQ(rules.needle.gbk, "<span class=\"g\">  ");
    EXPECT_EQ(rules.inclusionStart.gbk, "\xd5\xd2\xb5\xbd\xcf\xe0\xb9\xd8\xbd\xe1\xb9\xfb\xca\xfd");
    EXPECT_EQ(rules.inclusionEnd.gbk, "\xb8\xf6");
    EXPECT_EQ(rules.backlinksStartApprox.gbk,
              "\xb0\xd9\xb6\xc8\xce\xaa\xc4\xfa\xd5\xd2\xb5\xbd\xcf\xe0\xb9\xd8\xbd\xe1\xb9\xfb\xd4\xbc");
    EXPECT_EQ(rules.backlinksStart.gbk,
              "\xb0\xd9\xb6\xc8\xce\xaa\xc4\xfa\xd5\xd2\xb5\xbd\xcf\xe0\xb9\xd8\xbd\xe1\xb9\xfb");
    EXPECT_EQ(rules.backlinksEnd.gbk, "\xb8\xf6</span>");
    EXPECT_EQ(rules.snapshotStart.gbk, "<b>{domain}</b>/");
    EXPECT_EQ(rules.snapshotEnd.gbk, "</span> - <a data-nolog href");
    EXPECT_EQ(rules.trafficStart.gbk, "\xd4\xa4\xbc\xc6\xb0\xd9\xb6\xc8\xc0\xb4\xc2\xb7:\n<span class=\"red\">");
    EXPECT_EQ(rules.trafficEnd.gbk, "</span>\n");
    EXPECT_EQ(rules.weightStart.gbk, "http://static.aizhan.com/images/brs/");
    EXPECT_EQ(rules.weightEnd.gbk, ".gif");
    EXPECT_EQ(rules.siteIpStart.gbk, ">>");
    EXPECT_EQ(rules.siteIpEnd.gbk, "</font></h1></td>");
}

TEST(PageRulesFileTest, EveryKeyReplacesItsMarkerAndTheRenderedFileReadsBack)
{
    PageRules wanted = BuiltInPageRules();
    wanted.name = "全部替换";
    int n = 0;
    for (const PageRuleKey& key : PageRuleKeys())
        (wanted.*(key.marker)).Assign("标记" + std::to_string(++n) + "\"\\\n");
    const PageRulesResult read = ParsePageRules(RenderPageRules(wanted));
    ASSERT_TRUE(std::holds_alternative<PageRules>(read)) << std::get<SettingsError>(read).message;
    const PageRules& rules = std::get<PageRules>(read);
    EXPECT_EQ(rules.name, "全部替换");
    for (const PageRuleKey& key : PageRuleKeys()) {
        EXPECT_EQ((rules.*(key.marker)).utf8, (wanted.*(key.marker)).utf8) << key.table << "." << key.key;
        EXPECT_EQ((rules.*(key.marker)).gbk, Utf8ToGbk((wanted.*(key.marker)).utf8)) << key.key;
    }
}

TEST(PageRulesFileTest, WhatAFileLeavesOutStaysBuiltIn)
{
    const PageRulesResult read = ParsePageRules("name = \"小改\"\n[inclusion]\nstart = \"共有\"\n");
    ASSERT_TRUE(std::holds_alternative<PageRules>(read));
    const PageRules& rules = std::get<PageRules>(read);
    EXPECT_EQ(rules.inclusionStart.utf8, "共有");
    EXPECT_EQ(rules.inclusionEnd.utf8, BuiltInPageRules().inclusionEnd.utf8);
    EXPECT_EQ(rules.needle.utf8, BuiltInPageRules().needle.utf8);
    EXPECT_FALSE(rules.ReadsAddresses());
}

TEST(PageRulesFileTest, AFaultIsRefusedNamingItsLineAndKey)
{
    struct Case {
        const char* name;
        std::string text;
        int line;
        std::string key;
        std::string messagePart;
    };
    const std::vector<Case> cases = {
        {"an unknown key", "name = \"x\"\n[inclusion]\nbegin = \"a\"\n", 3, "begin", "可用的键"},
        {"an unknown table", "name = \"x\"\n\n[ranking]\nneedle = \"a\"\n", 3, "ranking", "可用的表"},
        {"an empty marker", "name = \"x\"\n[results]\nneedle = \"\"\n", 3, "needle", "不能为空"},
        {"a marker that is no text", "name = \"x\"\n[site_ip]\nstart = 3\n", 3, "start", "文字"},
        {"no name", "[inclusion]\nstart = \"a\"\n", 1, "name", "名字"},
        {"an empty name", "name = \"\"\n", 1, "name", "不空"},
        {"an address start without its end", "name = \"x\"\n[results]\naddress_start = \"a\"\n", 1, "address_end",
         "同时"},
        {"not TOML at all", "name = \"x\"\n[results\n", 2, "", "TOML"},
        {"a key at the top that is not the name", "name = \"x\"\nneedle = \"a\"\n", 2, "needle", "可用的表"},
    };
    for (const Case& c : cases) {
        const PageRulesResult read = ParsePageRules(c.text, "pages.toml");
        ASSERT_TRUE(std::holds_alternative<SettingsError>(read)) << c.name;
        const SettingsError& fault = std::get<SettingsError>(read);
        EXPECT_EQ(fault.line, c.line) << c.name << ": " << fault.message;
        EXPECT_EQ(fault.key, c.key) << c.name;
        EXPECT_NE(fault.message.find("pages.toml 第 " + std::to_string(c.line) + " 行"), std::string::npos)
            << fault.message;
        EXPECT_NE(fault.message.find(c.messagePart), std::string::npos) << c.name << ": " << fault.message;
    }
}

}  // namespace
}  // namespace tarvelo
