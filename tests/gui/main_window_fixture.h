#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "gui/app/main_window.h"
#include "gui/app/url_opener.h"
#include "gui/common/gbk_qstring.h"
#include "sitelist/row_store.h"
#include "support/fixture_server.h"
#include "support/gbk.h"
#include "web/endpoints.h"

namespace tarvelo::test {

// An ip138 page showing `address`.
inline std::string IpPage(const std::string& address)
{
    return "<table><tr><td><h1><font color=blue>ip>>" + address + "</font></h1></td></tr></table>";
}

// Every host a look-up may reach goes to `server`, so no test can touch the network
// whatever boxes end up ticked.
inline void RouteAllHosts(FixtureServer& server)
{
    for (std::string_view host : {kSearchHost, kRankHost, kSiteInfoHost, kIpLookupHost})
        server.Route(std::string(host));
}

inline QStringList Column(const RowStore& store, int column)
{
    QStringList cells;
    for (int row = 0; row < store.RowCount(); ++row)
        cells << FromGbk(store.ReadCell(row, column));
    return cells;
}

// What the main window's suites share: a site list in a scratch folder, a shown window
// over it, and the clicks they make on its list. The suites' initTestCase(), init() and
// cleanup() call StartSuite(), StartTest() and EndTest().
class MainWindowFixture {
protected:
    // False when there is no scratch folder to keep the list in.
    bool StartSuite()
    {
        if (!dir_.isValid())
            return false;
        siteList_ = std::filesystem::path(dir_.path().toStdString()) / "site-list.txt";
        return true;
    }

    // What the window would open in a browser is kept in `opened_` instead.
    void StartTest()
    {
        opened_.clear();
        SetUrlOpenerForTesting([this](const QString& url) { opened_ << url; });
    }

    static void EndTest()
    {
        SetUrlOpenerForTesting({});
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    }

    // A shown main window over a site list of `lines` (UTF-8 here, GBK in the file).
    std::unique_ptr<MainWindow> Open(const QStringList& lines = {})
    {
        std::string bytes;
        for (const QString& line : lines)
            bytes += Gbk(line.toStdString()) + "\r\n";
        std::ofstream(siteList_, std::ios::binary | std::ios::trunc) << bytes;
        auto window = std::make_unique<MainWindow>(siteList_);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            qWarning("main window not exposed");
        return window;
    }

    static QPoint RowCenter(MainWindow& window, int row)
    {
        QTreeView* list = window.Controls().siteList;
        return list->visualRect(list->model()->index(row, 0)).center();
    }

    // Ticks only the box of look-up `index` (0 to 4), or none for -1.
    static void TickOnly(MainWindow& window, int index)
    {
        for (int i = 0; i < 5; ++i)
            window.Controls().lookups[i]->setChecked(i == index);
    }

    static void RightClickRow(MainWindow& window, int row)
    {
        QWidget* viewport = window.Controls().siteList->viewport();
        const QPoint position = RowCenter(window, row);
        QContextMenuEvent event(QContextMenuEvent::Mouse, position, viewport->mapToGlobal(position));
        QApplication::sendEvent(viewport, &event);
    }

    QTemporaryDir dir_;
    std::filesystem::path siteList_;
    QStringList opened_;
};

}  // namespace tarvelo::test
