#include <QApplication>

#include <curl/curl.h>

#include "app/application.h"
#include "app/main_window.h"
#include "sitelist/run_directory.h"

int main(int argc, char** argv)
{
    // libcurl's global set-up is not thread-safe: it comes before any thread starts.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QApplication app(argc, argv);
    tarvelo::PrepareApplication(app);
    tarvelo::MainWindow window(tarvelo::SiteListPath());
    window.show();
    tarvelo::ExitNow(app.exec());
}
