/*
 * Runs a MainWindow through two "查询" passes against fake services and checks what the second pass
 * shows about its change from the first. PassAnswers maps feed Answers() and Listing(), which
 * build the pages each service returns for a site. RunPass() clicks "查询" with every look-up ticked
 * and waits for the engine to finish. TwoPasses() starts with no history, records the first pass's
 * cell texts and day in firstTexts_ and firstDay_, runs the second pass, and waits for the change
 * marks. The first three tests share window_ and run in declaration order, so the re-run test,
 * which changes a.com, comes last of them. The later tests reset window_ and build windows with
 * their own alert settings.
 */
#include <QAccessible>
#include <QCheckBox>
#include <QDate>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "gui/app/alert_list_window.h"
#include "gui/app/main_window.h"
#include "gui/common/background_task.h"
#include "gui/common/gbk_qstring.h"
#include "gui/common/row_store_model.h"
#include "query/fake_services.h"
#include "support/accessible_lines.h"
#include "support/closed_port.h"
#include "web/endpoints.h"
#include "web/host_routing.h"
#include "window_test_main.h"

namespace tarvelo {

using test::AccessibleLines;

namespace {

// What the services answer one site in one pass. An empty count gives a verification
// page in its place.
struct PassAnswers {
    // Kept as text with its 约 prefix and commas, so the alert list shows the same text, e.g.
    // "约1,120 → 约900".
    std::string inclusion;  // 收录, as the page writes it
    std::string backlinks;  // 反链
    // False makes the 快照 page the verification page, so that cell is refused in that pass.
    bool snapshotShown = true;
    // Goes into both the image name and the alt text of the rank page.
    int weight = 0;
    std::string ip;
    // Any value above 0 makes RunPass list the site under "seo" on that page through ListOn.
    int keywordPage = 0;  // the page "seo" lists the site on; 0 none
};

// One page stands for every refused answer. A count left empty in PassAnswers gets this page in
// place of a result count.
const std::string kVerificationPage = test::SearchPage("<div>请输入验证码</div>");

// An empty count gives the verification page. Otherwise the count is spliced in as written, e.g.
// "约900" gives 找到相关结果数约900个.
std::string InclusionPage(const std::string& count)
{
    if (count.empty())
        return kVerificationPage;
    return test::SearchPage("<div class=\"nums\">找到相关结果数" + count + "个</div>");
}

// Follows the same rule as InclusionPage, but in the result-count layout of the backlinks search.
std::string BacklinksPage(const std::string& count)
{
    if (count.empty())
        return kVerificationPage;
    return test::SearchPage("<div class=\"nums\"><span class=\"nums_text\">百度为您找到相关结果约" + count
                            + "个</span></div>");
}

// Builds the five pages the fake services return for `domain` in one pass. The domain itself
// appears in the 快照 page and the ip page.
test::SiteAnswers Answers(const std::string& domain, const PassAnswers& answers)
{
    test::SiteAnswers site;
    site.sitePage = InclusionPage(answers.inclusion);
    site.domainPage = BacklinksPage(answers.backlinks);
    site.snapshotPage = answers.snapshotShown
                            ? test::SearchPage("<div class=\"result c-container\"><div class=\"f13\"><span "
                                               "class=\"c-showurl\"><b>"
                                               + domain
                                               + "</b>/ 2024-05-01 </span> - <a data-nolog "
                                                 "href=\"http://cache.baiducontent.com/c?m=9\">百度快照</a></div></div>")
                            : kVerificationPage;
    // The rank page always answers, even for weight 0. Its traffic figure is 1,234 in both passes,
    // so 流量 comes out as "与上次相同".
    site.rankPage =
        test::RankServicePage("<div class=\"ip\"><ul><li>百度权重：<img src=\"http://static.aizhan.com/images/brs/"
                              + std::to_string(answers.weight) + ".gif\" alt=\"" + std::to_string(answers.weight)
                              + "\"></li>\n<li>预计百度来路:\n<span class=\"red\">1,234</span>\nIP</li></ul></div>");
    site.ipPage = test::IpPage("<h1><font color=\"blue\">" + domain + " >> " + answers.ip + "</font></h1></td>");
    return site;
}

// One search result whose shown url is `domain`. RunPass and the suspect test place it on a page
// of a keyword's results.
std::string Listing(const std::string& domain)
{
    return "<div class=\"result c-container\"><h3 class=\"t\"><a href=\"http://www.baidu.com/link?url=z\">"
           "关键词优化_排名服务</a></h3><div class=\"f13\"><span class=\"g\">  "
           + domain + "/&nbsp;2024-05-01&nbsp;</span></div></div>";
}

// The first pass, then the second: a.com's 收录 falls, its 权重 rises, its ip moves and
// "seo" comes forward from page 3 to page 1, while its 快照 is refused; b.com stays as
// it was but for a refused 收录.
const std::map<std::string, PassAnswers> kFirstPass = {
    {"a.com", {"约1,120", "5,670", true, 4, "1.2.3.4", 3}},
    {"b.com", {"约2,000", "3", true, 2, "5.6.7.8", 0}},
};
// Against kFirstPass, a.com's 收录 drops by 220 of 1,120, about 19.6%. That is above the 10 percent
// drop rule set in the alert test.
const std::map<std::string, PassAnswers> kSecondPass = {
    {"a.com", {"约900", "5,670", false, 5, "1.2.3.9", 1}},
    {"b.com", {"", "3", true, 2, "5.6.7.8", 0}},
};

// Goes through the view's accessible table interface. Returns null when the view gives no table
// interface, so callers QVERIFY the result.
QAccessibleInterface* CellOf(QAbstractItemView* view, int row, int column)
{
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
    if (!list || !list->tableInterface())
        return nullptr;
    return list->tableInterface()->cellAt(row, column);
}

}  // namespace

// A pass's values beside the last answers of the same cells, as the list shows them,
// and the alerts a pass fired.
class MainWindowChangesTest : public QObject {
    Q_OBJECT

private:
    // By default backoff is off and there are two sites, each with the keyword "seo", on
    // CRLF-ended lines.
    std::unique_ptr<MainWindow> Open(const std::string& settings = "[backoff]\nenabled = false\n",
                                     const std::string& list = "a.com|seo\r\nb.com|seo\r\n")
    {
        // A fresh history each time: the first pass has nothing to compare with.
        std::filesystem::remove(siteList_.parent_path() / "tarvelo.db");
        // Truncates the list, so nothing from an earlier test's list remains. The settings file
        // goes into the same scratch folder before MainWindow is built.
        std::ofstream(siteList_, std::ios::binary | std::ios::trunc) << list;
        std::ofstream(dir_.filePath(QStringLiteral("tarvelo.toml")).toStdString(), std::ios::binary | std::ios::trunc)
            << settings;
        auto window = std::make_unique<MainWindow>(siteList_);
        // Messages and desktop notices are collected into messages_ and notices_, which init()
        // clears before each test.
        window->SetMessageHandler([this](const QString& message) { messages_ << message; });
        window->SetNotifier([this](const QString& text) { notices_ << text; });
        window->show();
        // Only warns; the checks that follow fail on their own if the window never showed.
        if (!QTest::qWaitForWindowExposed(window.get()))
            qWarning("main window not exposed");
        return window;
    }

    // One "查询" over every look-up with the services answering `answers`.
    static bool RunPass(MainWindow& window, const std::map<std::string, PassAnswers>& answers)
    {
        // A new set of services for each pass, so the second pass's answers wholly replace the
        // first's.
        test::FakeServices services;
        for (const auto& [domain, site] : answers) {
            services.SetSite(domain, Answers(domain, site));
            if (site.keywordPage > 0)
                services.ListOn("seo", site.keywordPage, Listing(domain));
        }
        services.Start();
        // Every look-up box is ticked, so each column is asked on every pass.
        for (QCheckBox* box : window.Controls().lookups)
            box->setChecked(true);
        QTest::mouseClick(window.Controls().query, Qt::LeftButton);
        // Waits up to 60 s for Progress().running to go false, then up to 20 s for idle. Returns
        // false if either wait times out, which TwoPasses turns into a null window.
        const bool ended = QTest::qWaitFor([&] { return !window.Engine().Progress().running; }, 60000);
        return ended && window.Engine().WaitUntilIdle(std::chrono::seconds(20));
    }

    // A linear search comparing the store's raw site cell with `domain`. Returns -1 when no row
    // matches.
    static int RowOf(MainWindow& window, const std::string& domain)
    {
        for (int row = 0; row < window.Store().RowCount(); ++row)
            if (window.Store().ReadCell(row, kColumnSite) == domain)
                return row;
        return -1;
    }

    // Reads through the list view's model, i.e. what the view shows, including the arrow and
    // tooltip roles the store alone lacks.
    static QVariant Data(MainWindow& window, int row, int column, int role)
    {
        return window.Controls().siteList->model()->index(row, column).data(role);
    }

    // Two passes over a.com and b.com; the texts of the first, and the day it ran.
    // `between` runs after the first.
    std::unique_ptr<MainWindow> TwoPasses(const std::string& settings = "[backoff]\nenabled = false\n",
                                          const std::function<void(MainWindow&)>& between = {})
    {
        // Open removes the history file, so the first pass has nothing to compare and marks
        // nothing.
        auto window = Open(settings);
        // The date is taken before and after the first pass. If the day changed during it,
        // firstDay_ stays empty and the date checks skip.
        const QDate before = QDate::currentDate();
        if (!RunPass(*window, kFirstPass))
            return nullptr;
        // If the date is 2024-05-01 at both ends, firstDay_ is "2024-05-01". If the date differs
        // at the two ends, firstDay_ is an empty QString.
        firstDay_ = QDate::currentDate() == before ? before.toString(QStringLiteral("yyyy-MM-dd")) : QString();
        firstTexts_.clear();
        // For both sites, the cells from kColumnInclusion through kColumnSiteIp are kept, decoded
        // from GBK and keyed by (domain, column). They become the 上次 text checked after the second
        // pass.
        for (const std::string domain : {"a.com", "b.com"})
            for (int column = kColumnInclusion; column <= kColumnSiteIp; ++column)
                firstTexts_[{domain, column}] = FromGbk(window->Store().ReadCell(RowOf(*window, domain), column));
        // Runs before the second pass; the alert test uses it to bring a chosen window to the
        // front.
        if (between)
            between(*window);
        if (!RunPass(*window, kSecondPass))
            return nullptr;
        // The changes come after the pass, once the history has been read.
        const int a = RowOf(*window, "a.com");
        // Waits up to 30 s for a.com's 收录 arrow to appear. It only warns, leaving the checks to
        // fail.
        if (!QTest::qWaitFor(
                [&] { return Data(*window, a, kColumnInclusion, RowStoreModel::kChangeArrowRole).isValid(); }, 30000))
            qWarning("no change marks came after the second pass");
        return window;
    }

private Q_SLOTS:  // NOLINT(readability-redundant-access-specifiers)
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        // The site list, settings file and history database all live in dir_.
        siteList_ = std::filesystem::path(dir_.path().toStdString()) / "site-list.txt";
    }

    void init()
    {
        // Both lists are shared by every test, so they are emptied before each one.
        messages_.clear();
        notices_.clear();
    }

    // Drops the host routes that aPassThatAnswersNothingLeavesNoMarks points at closed ports.
    void cleanup() { ClearHostRoutesForTesting(); }

    // Each row gives the expected arrow (↓, ↑, ≠ or none) and the words the accessible description
    // uses. The two "refused now" rows have no words, because a refused answer is not compared.
    void eachCellShowsHowItMovedSinceItsLastAnswer_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("arrow");
        QTest::addColumn<QString>("words");  // empty: the cell has nothing to compare
        QTest::newRow("收录 fell") << "a.com" << int(kColumnInclusion) << "↓"
                                   << "比上次减少";
        QTest::newRow("反链 the same") << "a.com" << int(kColumnBacklinks) << ""
                                       << "与上次相同";
        QTest::newRow("权重 rose") << "a.com" << int(kColumnWeight) << "↑"
                                   << "比上次增加";
        QTest::newRow("流量 the same") << "a.com" << int(kColumnTraffic) << ""
                                       << "与上次相同";
        QTest::newRow("网站ip changed") << "a.com" << int(kColumnSiteIp) << "≠"
                                        << "比上次改变";
        QTest::newRow("快照 refused now") << "a.com" << int(kColumnSnapshot) << ""
                                          << "";
        QTest::newRow("收录 refused now") << "b.com" << int(kColumnInclusion) << ""
                                          << "";
        QTest::newRow("网站ip the same") << "b.com" << int(kColumnSiteIp) << ""
                                         << "与上次相同";
    }

    void eachCellShowsHowItMovedSinceItsLastAnswer()
    {
        QFETCH(QString, domain);
        QFETCH(int, column);
        QFETCH(QString, arrow);
        QFETCH(QString, words);
        // The window is built on the first data row. It is reused by the later rows and by the
        // next two tests.
        if (!window_)
            window_ = TwoPasses();
        QVERIFY(window_);
        MainWindow& window = *window_;
        const int row = RowOf(window, domain.toStdString());
        QVERIFY(row >= 0);

        // The text stays the store's, byte for byte: copies and exports read the same.
        QCOMPARE(Data(window, row, column, Qt::DisplayRole).toString(), FromGbk(window.Store().ReadCell(row, column)));
        // The arrow is empty both for an unchanged cell and for one with no comparison; toString()
        // of a missing role also gives an empty string.
        QCOMPARE(Data(window, row, column, RowStoreModel::kChangeArrowRole).toString(), arrow);

        // The store's own outcome text for the cell, which may be empty. It leads the tooltip and
        // description.
        const QString detail = QString::fromStdString(window.Store().ReadOutcome(row, column).detail);
        QAccessibleInterface* cell = CellOf(window.Controls().siteList, row, column);
        QVERIFY(cell);
        const QString tooltip = Data(window, row, column, Qt::ToolTipRole).toString();
        const QString description = cell->text(QAccessible::Description);
        // With nothing to compare, both the tooltip and the description are the detail alone.
        if (words.isEmpty()) {
            QCOMPARE(tooltip, detail);
            QCOMPARE(description, detail);
            return;
        }
        if (firstDay_.isEmpty())
            QSKIP("the first pass ran across midnight");
        // Reads 上次：<first pass text>（<yyyy-MM-dd>）, with full-width brackets.
        const QString earlier = QStringLiteral("上次：") + firstTexts_.at({domain.toStdString(), column})
                                + QStringLiteral("（") + firstDay_ + QStringLiteral("）");
        // The detail, when there is one, comes first and is followed by a newline.
        const QString lead = detail.isEmpty() ? QString() : detail + QLatin1Char('\n');
        QCOMPARE(tooltip, lead + earlier);
        // The description puts the words and a full-width comma before the earlier value; the
        // tooltip does not.
        QCOMPARE(description, lead + words + QStringLiteral("，") + earlier);
    }

    void aRankingSaysPerKeywordWhereItWas()
    {
        if (!window_)
            window_ = TwoPasses();
        QVERIFY(window_);
        MainWindow& window = *window_;
        const int row = RowOf(window, "a.com");
        QVERIFY(row >= 0);
        // The store and the view hold the same text, including the trailing space after 页.
        QCOMPARE(FromGbk(window.Store().ReadCell(row, kColumnKeywordRanking)), QStringLiteral("seo【1】页 "));
        QCOMPARE(Data(window, row, kColumnKeywordRanking, Qt::DisplayRole).toString(), QStringLiteral("seo【1】页 "));
        // ↑ because "seo" moved from page 3 in the first pass to page 1.
        QCOMPARE(Data(window, row, kColumnKeywordRanking, RowStoreModel::kChangeArrowRole).toString(),
                 QStringLiteral("↑"));
        if (firstDay_.isEmpty())
            QSKIP("the first pass ran across midnight");
        const QString when = QStringLiteral("（") + firstDay_ + QStringLiteral("）");
        const QString tooltip = Data(window, row, kColumnKeywordRanking, Qt::ToolTipRole).toString();
        QVERIFY2(tooltip.startsWith(QStringLiteral("seo【1】页 ")), qPrintable(tooltip));
        // The tooltip keeps the current text and adds the page of the last answer on a new line.
        QVERIFY2(tooltip.endsWith(QStringLiteral("\n上次：seo 第3页") + when), qPrintable(tooltip));
        QAccessibleInterface* cell = CellOf(window.Controls().siteList, row, kColumnKeywordRanking);
        QVERIFY(cell);
        const QString description = cell->text(QAccessible::Description);
        QVERIFY2(description.endsWith(QStringLiteral("\nseo：比上次前进，上次：第3页") + when),
                 qPrintable(description));
        // b.com was never listed: not in 10 pages then and now is an answer too.
        const int b = RowOf(window, "b.com");
        // b.com is unlisted in both passes: it gets no arrow, yet "10页以外" still counts as its last
        // answer in the tooltip.
        QCOMPARE(Data(window, b, kColumnKeywordRanking, RowStoreModel::kChangeArrowRole).toString(), QString());
        QVERIFY(Data(window, b, kColumnKeywordRanking, Qt::ToolTipRole)
                    .toString()
                    .endsWith(QStringLiteral("\n上次：seo 10页以外") + when));
    }

    // Asked again, a row keeps no mark of the earlier comparison; the others keep theirs.
    void aRerunOfARowClearsOnlyItsMarks()
    {
        if (!window_)
            window_ = TwoPasses();
        QVERIFY(window_);
        MainWindow& window = *window_;
        // No rule is set: nothing opens and nobody is told.
        QVERIFY(!window.findChild<AlertListWindow*>());
        QCOMPARE(notices_, QStringList{});
        const int a = RowOf(window, "a.com");
        const int b = RowOf(window, "b.com");
        // b.com's comparison is present before the re-run and is checked again after it.
        QVERIFY(Data(window, b, kColumnSiteIp, Qt::ToolTipRole).toString().contains(QStringLiteral("上次：")));

        // Only a.com is answered, with the second pass's pages.
        test::FakeServices services;
        services.SetSite("a.com", Answers("a.com", kSecondPass.at("a.com")));
        services.Start();
        QTreeView* list = window.Controls().siteList;
        list->setFocus();
        list->setCurrentIndex(list->model()->index(a, 0));
        // Return on the current row asks only that row again.
        QTest::keyClick(list, Qt::Key_Return);
        // Waits up to 60 s for the window to stop blocking input, then for the engine to be idle.
        QVERIFY(QTest::qWaitFor([&] { return !IsInputBlocked(&window); }, 60000));
        QVERIFY(window.Engine().WaitUntilIdle(std::chrono::seconds(20)));
        // The arrow role must become an invalid QVariant, not merely an empty string.
        QTRY_COMPARE(Data(window, a, kColumnInclusion, RowStoreModel::kChangeArrowRole), QVariant());
        // Covers every column from 收录 through 关键字排名: no arrow and no 上次 text in the tooltip.
        for (int column = kColumnInclusion; column <= kColumnKeywordRanking; ++column) {
            QCOMPARE(Data(window, a, column, RowStoreModel::kChangeArrowRole), QVariant());
            QVERIFY(!Data(window, a, column, Qt::ToolTipRole).toString().contains(QStringLiteral("上次：")));
        }
        QVERIFY(Data(window, b, kColumnSiteIp, Qt::ToolTipRole).toString().contains(QStringLiteral("上次：")));
    }

    // After the second pass the alert list opens by itself: a.com's 收录 fell by a fifth
    // and its 权重 changed; b.com's 收录 was refused, which is no drop: it could not be
    // checked. The desktop is told how many fired only when the window is behind.
    void aPassWithAlertsOpensTheirList_data()
    {
        QTest::addColumn<bool>("behind");
        QTest::addColumn<QStringList>("notices");
        // The expected notice counts the two alerts and the one cell that could not be checked.
        QTest::newRow("behind another window")
            << true << QStringList{QStringLiteral("本次查询有 2 条提醒，1 项无法检查")};
        QTest::newRow("in front") << false << QStringList{};
    }

    void aPassWithAlertsOpensTheirList()
    {
        QFETCH(bool, behind);
        QFETCH(QStringList, notices);
        // Drops the shared window, because this test needs its own alert settings. Open also wipes
        // the history.
        window_.reset();
        // A plain widget that is shown and brought to the front only in the "behind" case.
        QWidget other;
        const auto window = TwoPasses(
            "[backoff]\nenabled = false\n[alerts]\ninclusion_drop_percent = 10\n"
            "weight_change = true\nrank_lost = true\n",
            [&](MainWindow& main) {
                // Whichever window is in front at the start of the second pass decides whether the
                // desktop is told.
                QWidget* front = &main;
                if (behind) {
                    other.show();
                    front = &other;
                }
                front->activateWindow();
                if (!QTest::qWaitForWindowActive(front))
                    qWarning("the window meant to be in front is not");
            });
        QVERIFY(window);
        QTRY_VERIFY(window->findChild<AlertListWindow*>());
        auto* list = window->findChild<AlertListWindow*>();
        QVERIFY(list->isVisible());
        QVERIFY(!list->isModal());
        // Reads each row of the list as pipe-joined text and sorts it, so the check does not
        // depend on row order.
        QStringList alerts = AccessibleLines(list->findChild<QTreeWidget*>(QStringLiteral("提醒列表")));
        alerts.sort();
        // No rank_lost line appears: "seo" rose for a.com and was never listed for b.com.
        QCOMPARE(alerts, (QStringList{QStringLiteral("a.com|收录|约1,120 → 约900|inclusion_drop_percent"),
                                      QStringLiteral("a.com|权重|4 → 5|weight_change")}));
        // b.com's refused 收录 is listed as 被拦截 rather than as a drop.
        QCOMPARE(AccessibleLines(list->findChild<QTreeWidget*>(QStringLiteral("无法检查列表"))),
                 QStringList{QStringLiteral("b.com|收录|被拦截")});
        QCOMPARE(notices_, notices);
        // No message: alerts open their list and do not raise a message.
        QCOMPARE(messages_, QStringList{});
    }

    // A webhook that cannot be reached is told where the history's problems are, with
    // its token masked; the pass's marks and its alert list stand.
    void aWebhookThatFailsIsToldWithItsTokenMasked()
    {
        window_.reset();
        // A local port with nothing listening, so sending to the webhook fails.
        const int port = test::ClosedLocalPort();
        // The token sits in the query string; the check below requires it absent from the message.
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/hook?token=s3cret";
        const auto window =
            TwoPasses("[backoff]\nenabled = false\n[alerts]\nweight_change = true\nwebhook = \"" + url + "\"\n");
        QVERIFY(window);
        // Waits up to 60 s for exactly one message.
        QTRY_COMPARE_WITH_TIMEOUT(messages_.size(), qsizetype(1), 60000);
        const QString& message = messages_.front();
        QVERIFY2(message.contains(QStringLiteral("127.0.0.1:%1/hook").arg(port)), qPrintable(message));
        QVERIFY2(!message.contains(QStringLiteral("s3cret")), qPrintable(message));
        // The failed webhook leaves both the alert list and the cells' marks in place.
        QVERIFY(window->findChild<AlertListWindow*>());
        QCOMPARE(Data(*window, RowOf(*window, "a.com"), kColumnWeight, RowStoreModel::kChangeArrowRole).toString(),
                 QStringLiteral("↑"));
    }

    // A pass that cannot reach any service answers nothing: no cell compares, and no
    // mark of the pass before stays on the failed cells.
    void aPassThatAnswersNothingLeavesNoMarks()
    {
        window_.reset();
        const auto window = TwoPasses();
        QVERIFY(window);
        const int a = RowOf(*window, "a.com");
        // The marks from the two passes must be present first, or the check below proves nothing.
        QVERIFY(Data(*window, a, kColumnInclusion, RowStoreModel::kChangeArrowRole).isValid());

        // Points the search, rank and ip hosts at closed ports, so every look-up fails.
        for (std::string_view host : {kSearchHost, kRankHost, kIpLookupHost})
            RouteHostForTesting(std::string(host), test::ClosedLocalPort());
        // Runs again with the boxes still all ticked by RunPass.
        QTest::mouseClick(window->Controls().query, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return !window->Engine().Progress().running; }, 60000));
        QVERIFY(window->Engine().WaitUntilIdle(std::chrono::seconds(20)));
        // Checks both rows, every column from 收录 through 关键字排名.
        for (const int row : {a, RowOf(*window, "b.com")})
            for (int column = kColumnInclusion; column <= kColumnKeywordRanking; ++column)
                QTRY_COMPARE(Data(*window, row, column, RowStoreModel::kChangeArrowRole), QVariant());
    }

    // Six keywords on page 1, then on none of the 10 pages: the pass is suspect. The
    // title says so and why, the ranking alerts are listed as held, and the next pass,
    // which loses nothing, takes the mark off the title.
    void aSuspectPassSaysSoInTheTitleAndHoldsItsRankingAlerts()
    {
        window_.reset();
        // One site with six keywords, k0 through k5, and only the rank_lost rule.
        const auto window =
            Open("[backoff]\nenabled = false\n[alerts]\nrank_lost = true\n", "a.com|k0,k1,k2,k3,k4,k5\r\n");
        // `listed` true puts a.com on page 1 for all six keywords; false lists it nowhere.
        const auto pass = [&](bool listed) {
            test::FakeServices services;
            services.SetSite("a.com", Answers("a.com", kFirstPass.at("a.com")));
            for (int i = 0; listed && i < 6; ++i)
                services.ListOn("k" + std::to_string(i), 1, Listing("a.com"));
            services.Start();
            QTest::mouseClick(window->Controls().query, Qt::LeftButton);
            return QTest::qWaitFor([&] { return !window->Engine().Progress().running; }, 60000)
                   && window->Engine().WaitUntilIdle(std::chrono::seconds(20));
        };
        // All 6 of the 6 keywords that were within 10 pages are now outside them.
        const QString suspect = QStringLiteral("本次查询可疑：上次在前 10 页的 6 个关键字有 6 个这次不在前 10 页");
        QVERIFY(pass(true));
        QVERIFY(pass(false));
        // Waits up to 30 s for the title to end with " - " followed by the reason.
        QTRY_VERIFY_WITH_TIMEOUT(window->windowTitle().endsWith(QStringLiteral(" - ") + suspect), 30000);
        QTRY_VERIFY(window->findChild<AlertListWindow*>());
        auto* list = window->findChild<AlertListWindow*>();
        QVERIFY(list->isVisible());
        // Nothing is listed as an alert: all six ranking alerts are held.
        QCOMPARE(AccessibleLines(list->findChild<QTreeWidget*>(QStringLiteral("提醒列表"))), QStringList{});
        const QStringList held = AccessibleLines(list->findChild<QTreeWidget*>(QStringLiteral("暂缓列表")));
        QCOMPARE(held.size(), 6);
        // The first held line, for k0, runs from 第1页 to 10页以外.
        QCOMPARE(held.front(), QStringLiteral("a.com|关键字排名 k0|第1页 → 10页以外|rank_lost"));
        QVERIFY(list->findChild<QLabel*>(QStringLiteral("暂缓的提醒"))->text().contains(suspect));

        // A third pass lists all six again and loses nothing, so the title returns to
        // PlainTitle().
        QVERIFY(pass(true));
        QTRY_VERIFY_WITH_TIMEOUT(
            !window->Engine().Progress().running && window->windowTitle() == MainWindow::PlainTitle(), 30000);
    }

    // Destroys the shared window at the end of the run.
    void cleanupTestCase() { window_.reset(); }

private:  // NOLINT(readability-redundant-access-specifiers)
    QTemporaryDir dir_;
    std::filesystem::path siteList_;
    QStringList messages_;
    QStringList notices_;
    // Shared by the first three tests, built on first use; later tests reset it.
    std::unique_ptr<MainWindow> window_;
    // Empty when the first pass crossed midnight, which skips the checks that name the day.
    QString firstDay_;
    // Keyed by (domain, column), holding each cell's first-pass text decoded from GBK.
    std::map<std::pair<std::string, int>, QString> firstTexts_;
};

}  // namespace tarvelo

// The class is declared with Q_OBJECT in this .cpp, so its moc output is included after it.
TARVELO_WINDOW_TEST_MAIN(tarvelo::MainWindowChangesTest)
#include "main_window_changes_test.moc"
