#include <QApplication>

#include <curl/curl.h>

#include "app/application.h"
#include "app/main_window.h"
#include "sitelist/run_directory.h"

int main(int argc, char** argv)
{
    // libcurl's global set-up is not thread-safe: it comes before any thread starts.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // The program reads no command line, and Qt's own options (-style, -reverse,
    // -stylesheet and the like) would change its fixed look: Qt sees the name alone.
    char fallbackName[] = "tarvelo";
    char* qtArgv[] = {argc > 0 && argv[0] ? argv[0] : fallbackName, nullptr};
    int qtArgc = 1;
    QApplication app(qtArgc, qtArgv);
    tarvelo::PrepareApplication(app);
    tarvelo::MainWindow window(tarvelo::SiteListPath());
    window.show();
    tarvelo::ExitNow(app.exec());
}
