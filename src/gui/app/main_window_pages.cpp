/*
 * Loads the page rules the settings choose, for both a run and a page check. The page check takes
 * the current row's site and first keyword, unless [check] in the settings overrides them. It then
 * fetches one page per look-up in the background and reports in one message how the rules read
 * each page. Any bad settings or rules file stops it with a message before anything is fetched.
 */
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "gui/app/main_window.h"
#include "gui/common/background_task.h"
#include "query/page_check.h"
#include "query/page_keeping.h"
#include "query/page_rules_file.h"
#include "query/politeness.h"
#include "settings/settings_file.h"
#include "sitelist/split_text.h"
#include "text/codepage.h"

namespace tarvelo {

std::optional<PageRules> MainWindow::LoadRules(const Settings& settings, const QString& doing)
{
    // Only when the settings name their own rules file is its absence an error here; the default
    // path goes to LoadPageRules unchecked.
    const RulesFileChoice file = ChooseRulesFile({}, settings.pages.file, SettingsFile(), PageRulesFile());
    if (file.named) {
        // The error_code overload makes an unreadable path count as "not a file" instead of
        // throwing.
        std::error_code error;
        if (!std::filesystem::is_regular_file(file.path, error)) {
            ShowMessage(QStringLiteral("设置里的规则文件“%1”不存在或不是文件。\n请改正设置后再%2。")
                            .arg(QString::fromStdString(file.path.string()), doing));
            return std::nullopt;
        }
    }
    PageRulesResult rules = LoadPageRules(file.path);
    if (const SettingsError* error = std::get_if<SettingsError>(&rules)) {
        ShowMessage(QString::fromStdString(error->message) + QStringLiteral("\n请改正规则文件后再%1。").arg(doing));
        return std::nullopt;
    }
    return std::move(std::get<PageRules>(rules));
}

void MainWindow::CheckPages()
{
    // CurrentRow is negative when no row is current. With an empty list, row 0 fails the check
    // below.
    const int row = store_.CurrentRow() >= 0 ? store_.CurrentRow() : 0;
    if (row >= store_.RowCount()) {
        ShowMessage(QStringLiteral("列表里没有网址，无法检查页面。"));
        return;
    }
    SettingsResult settings = LoadSettings(SettingsFile());
    if (const SettingsError* error = std::get_if<SettingsError>(&settings)) {
        ShowMessage(QString::fromStdString(error->message) + QStringLiteral("\n请改正设置文件后再检查。"));
        return;
    }
    std::optional<PageRules> rules = LoadRules(std::get<Settings>(settings), QStringLiteral("检查"));
    if (!rules)
        return;
    // [check] in the settings, where given, else the row's own site and first keyword.
    const CheckSettings& check = std::get<Settings>(settings).check;
    // Store cells are GBK bytes, so the UTF-8 values from the settings are converted before being
    // compared with them.
    std::string domain = store_.ReadCell(row, kColumnSite);
    std::string keywordField = store_.ReadKeywords(row);
    if (!check.site.empty()) {
        domain = Utf8ToGbk(check.site);
        keywordField.clear();
        // The loop does not break, so the last row with that site supplies the keywords; a site
        // that is in no row leaves no keyword.
        for (int other = 0; other < store_.RowCount(); ++other) {
            if (store_.ReadCell(other, kColumnSite) == domain)
                keywordField = store_.ReadKeywords(other);
        }
    }
    if (!check.keyword.empty())
        keywordField = Utf8ToGbk(check.keyword);
    // For example, "seo,tools" gives the keyword "seo"; an empty field checks with an empty
    // keyword.
    const std::vector<std::string> keywords = SplitText(keywordField, ",");
    const std::string keyword = keywords.empty() ? std::string() : keywords.front();

    // Shared pointers let both lambdas hold the rules, the politeness state and the results after
    // this method returns.
    auto reading = std::make_shared<PageReading>();
    reading->rules = std::make_shared<const PageRules>(std::move(*rules));
    reading->keep = KeepPagesIn(KeptPagesFolder());
    auto politeness = std::make_shared<Politeness>(std::get<Settings>(settings));
    auto checks = std::make_shared<std::vector<PageCheck>>();
    const QString title = windowTitle();
    setWindowTitle(title + QStringLiteral(" - 正在检查页面…"));
    // Qualified with tarvelo:: because an unqualified CheckPages would find this member function
    // instead of the free one.
    RunInBackground(
        this, [=] { *checks = tarvelo::CheckPages(domain, keyword, *reading, politeness); },
        [this, checks, reading, domain, keyword, title] {
            setWindowTitle(title);
            QString text =
                QStringLiteral("用规则“%1”检查页面：%2")
                    .arg(QString::fromStdString(reading->Rules().name), QString::fromStdString(GbkToUtf8(domain)));
            if (!keyword.empty())
                text += QStringLiteral("，关键字“%1”").arg(QString::fromStdString(GbkToUtf8(keyword)));
            // One line per look-up's page, in the order the free CheckPages returned them.
            for (const PageCheck& done : *checks)
                text += QStringLiteral("\n") + QString::fromStdString(DescribePageCheck(done));
            ShowMessage(text);
        });
}

}  // namespace tarvelo
