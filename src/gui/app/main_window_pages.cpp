#include <memory>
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

void MainWindow::CheckPages()
{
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
    PageRulesResult rules = LoadPageRules(PageRulesFile());
    if (const SettingsError* error = std::get_if<SettingsError>(&rules)) {
        ShowMessage(QString::fromStdString(error->message) + QStringLiteral("\n请改正规则文件后再检查。"));
        return;
    }
    const std::string domain = store_.ReadCell(row, kColumnSite);
    const std::vector<std::string> keywords = SplitText(store_.ReadKeywords(row), ",");
    const std::string keyword = keywords.empty() ? std::string() : keywords.front();

    auto reading = std::make_shared<PageReading>();
    reading->rules = std::make_shared<const PageRules>(std::move(std::get<PageRules>(rules)));
    reading->keep = KeepPagesIn(KeptPagesFolder());
    auto politeness = std::make_shared<Politeness>(std::get<Settings>(settings));
    auto checks = std::make_shared<std::vector<PageCheck>>();
    const QString title = windowTitle();
    setWindowTitle(title + QStringLiteral(" - 正在检查页面…"));
    RunInBackground(
        this, [=] { *checks = tarvelo::CheckPages(domain, keyword, *reading, politeness); },
        [this, checks, reading, domain, keyword, title] {
            setWindowTitle(title);
            QString text =
                QStringLiteral("用规则“%1”检查页面：%2")
                    .arg(QString::fromStdString(reading->Rules().name), QString::fromStdString(GbkToUtf8(domain)));
            if (!keyword.empty())
                text += QStringLiteral("，关键字“%1”").arg(QString::fromStdString(GbkToUtf8(keyword)));
            for (const PageCheck& check : *checks)
                text += QStringLiteral("\n") + QString::fromStdString(DescribePageCheck(check));
            ShowMessage(text);
        });
}

}  // namespace tarvelo
