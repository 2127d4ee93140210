#pragma once

#include <QSignalSpy>
#include <QTest>
#include <QtGlobal>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>

#include "gui/history/history_window.h"
#include "history/history_store.h"
#include "history/history_test_support.h"
#include "support/gbk.h"

namespace tarvelo::test {

inline constexpr std::int64_t kDay = std::int64_t{24} * 60 * 60 * 1000;
// 2023-11-14 22:13:20 UTC.
inline constexpr std::int64_t kFirst = 1'700'000'000'000;

inline RowSnapshot Row(Cell status, Cell inclusion, Cell backlinks, Cell ranking)
{
    return MakeRow(
        "www.example.cn", "seo,优化",
        {status, inclusion, backlinks, Cell{"2023-11-01"}, Cell{"3"}, Cell{"1,200"}, Cell{"203.0.113.27"}, ranking});
}

// What the history window's suites share: a history file in a fresh scratch folder for
// each test, four checks of one site recorded in it, and a shown window over it. The
// suites' initTestCase(), init() and cleanup() call StartSuite(), StartTest() and
// EndTest().
class HistoryWindowFixture {
protected:
    static void StartSuite()
    {
        // China's time, without daylight saving, whatever the machine's zone.
        qputenv("TZ", "CST-8");
        tzset();
    }

    void StartTest() { directory_ = std::make_unique<TemporaryDirectory>(); }

    void EndTest() { directory_.reset(); }

    std::filesystem::path Database() const { return directory_->Path() / "tarvelo.db"; }

    // Four checks of one site a day apart, oldest first, and one of another site.
    void RecordFourChecks()
    {
        auto store = HistoryStore::Open(Database());
        const HistoryStore::PassId pass = store->BeginPass({UtcMilliseconds(kFirst), 10, {}});
        store->RecordRow(pass, Row(Cell{"完成"}, Cell{"约1,230"}, Cell{"5,670"}, Cell{"seo【3】页 "}),
                         UtcMilliseconds(kFirst));
        store->RecordRow(pass,
                         Row(Cell{"被拦截", Outcome::kBlocked, "被拦截：搜索引擎返回了安全验证页"},
                             Cell{"", Outcome::kFailed, "失败：连接超时（用时 15000 毫秒）"},
                             Cell{"", Outcome::kBlocked, "被拦截：搜索引擎返回了安全验证页"},
                             Cell{"seo【失败】 ", Outcome::kFailed, "失败：无法解析主机名 www.baidu.com"}),
                         UtcMilliseconds(kFirst + kDay));
        store->RecordRow(
            pass, Row(Cell{"完成"}, Cell{"约1,500"}, Cell{"6,000"}, Cell{"排名全部在10页以外", Outcome::kAbsent}),
            UtcMilliseconds(kFirst + 2 * kDay));
        store->RecordRow(pass, Row(Cell{"完成"}, Cell{"约1,600"}, Cell{"6,100"}, Cell{"seo【1】页 优化【2】页 "}),
                         UtcMilliseconds(kFirst + 3 * kDay));
        store->RecordRow(pass, TypicalRow("other.example.cn"), UtcMilliseconds(kFirst + 4 * kDay));
        store->EndPass(pass, UtcMilliseconds(kFirst + 5 * kDay));
        QVERIFY(store->Flush());
    }

    std::unique_ptr<HistoryWindow> OpenShown(const char* domain)
    {
        auto window = std::make_unique<HistoryWindow>(Database(), Gbk(domain));
        QSignalSpy shown(window.get(), &HistoryWindow::HistoryShown);
        window->show();
        if (!shown.wait(10000))
            qWarning("the history was not shown");
        return window;
    }

    std::unique_ptr<TemporaryDirectory> directory_;
};

}  // namespace tarvelo::test
