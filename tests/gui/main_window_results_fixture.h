#pragma once

#include <QAbstractItemModel>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QVariant>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "gui/app/main_window.h"
#include "sitelist/row_store.h"
#include "support/gbk.h"

namespace tarvelo::test {

// What the suites of a pass's results share: a site list in a scratch folder, a shown
// window over it whose messages are kept in `messages_`, and a window with the outcomes
// of a pass already written. The suites' initTestCase() and init() call StartSuite()
// and StartTest().
class MainWindowResultsFixture {
protected:
    // False when there is no scratch folder to keep the list in.
    bool StartSuite()
    {
        if (!dir_.isValid())
            return false;
        siteList_ = std::filesystem::path(dir_.path().toStdString()) / "site-list.txt";
        return true;
    }

    void StartTest() { messages_.clear(); }

    std::unique_ptr<MainWindow> Open(const std::string& utf8Lines)
    {
        std::ofstream(siteList_, std::ios::binary | std::ios::trunc) << Gbk(utf8Lines);
        auto window = std::make_unique<MainWindow>(siteList_);
        window->SetMessageHandler([this](const QString& message) { messages_ << message; });
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            qWarning("main window not exposed");
        return window;
    }

    static QVariant Data(MainWindow& window, int row, int column, int role)
    {
        QAbstractItemModel* model = window.Controls().siteList->model();
        return model->index(row, column).data(role);
    }

    // Rows a.com (bottom) and b.com (top), with outcomes written as a pass would.
    std::unique_ptr<MainWindow> OpenWithResults()
    {
        auto window = Open("a.com|seo,优化\r\nb.com|空\r\n");
        RowStore& store = window->Store();
        const RowStore::Generation generation = store.CurrentGeneration();
        store.WriteCell(generation, 0, kColumnStatus, Gbk("部分失败"),
                        {Outcome::kFailed, "收录反链：失败：无法连接到 www.baidu.com（用时 3 毫秒）"});
        store.WriteCell(
            generation, 0, kColumnInclusion, "",
            {Outcome::kFailed, "失败：无法连接到 www.baidu.com（用时 3 毫秒）\nhttp://www.baidu.com/s?wd=site:b.com"});
        store.WriteCell(generation, 0, kColumnSnapshot, Gbk("无"), {Outcome::kAbsent, "无结果：结果页没有列出本站"});
        store.WriteCell(generation, 1, kColumnKeywordRanking, Gbk("seo【1】页 优化【失败】 "),
                        {Outcome::kBlocked, "“优化”第 1 页 被拦截：搜索引擎返回了安全验证页"});
        return window;
    }

    QTemporaryDir dir_;
    std::filesystem::path siteList_;
    QStringList messages_;
};

}  // namespace tarvelo::test
