// Runs the program's own start-up and exit around a query pass, for the exit test:
//   main_window_exit_probe <site list file> <fixture port>
// Every host goes to the fixture, whose pages never arrive; the fetch limits are raised
// so no time-out ends a worker either. A line on standard input closes the window, and
// the program ends as the real one does: the window's end stops and joins the workers.
#include <QApplication>
#include <QPushButton>
#include <QSocketNotifier>

#include <curl/curl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "gui/app/application.h"
#include "gui/app/main_window.h"
#include "web/endpoints.h"
#include "web/fetch_limits.h"
#include "web/host_routing.h"

int main(int argc, char** argv)
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const std::filesystem::path siteList = argv[1];
    int port = 0;
    const std::string_view portText = argv[2];
    const auto [portEnd, portError] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (portError != std::errc() || portEnd != portText.data() + portText.size())
        return 2;
    for (std::string_view host : {tarvelo::kSearchHost, tarvelo::kRankHost, tarvelo::kIpLookupHost})
        tarvelo::RouteHostForTesting(std::string(host), port);
    tarvelo::FetchLimits limits;
    limits.connectTimeout = limits.pageTextConnectTimeout = std::chrono::minutes(10);
    limits.stallTimeout = limits.pageTextStallTimeout = std::chrono::minutes(10);
    limits.totalTimeout = std::chrono::minutes(10);
    tarvelo::SetFetchLimitsForTesting(limits);

    tarvelo::PrepareApplication(app);
    int exitCode = 0;
    {
        tarvelo::MainWindow window(siteList);
        window.show();
        window.findChild<QPushButton*>(QStringLiteral("按钮1"))->click();

        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, &window, [&] {
            input.setEnabled(false);
            window.close();
        });
        exitCode = app.exec();
    }
    curl_global_cleanup();
    return exitCode;
}
