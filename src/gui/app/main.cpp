#include <QApplication>
#include <QTimer>

#include <curl/curl.h>

#include <csignal>

#include "files/run_directory.h"
#include "gui/app/application.h"
#include "gui/app/main_window.h"
#include "web/curl_handles.h"

int main(int argc, char** argv)
{
    // A server that closes its end mid-request must not end the program.
    // Ignoring SIGPIPE cannot fail for a valid signal, so there is nothing to check.
    static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
    // libcurl's global set-up is not thread-safe: it comes before any thread starts.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // The program reads no command line, and Qt's own options (-style, -reverse,
    // -stylesheet and the like) would change its fixed look: Qt sees the name alone.
    char fallbackName[] = "tarvelo";
    char* qtArgv[] = {argc > 0 && argv[0] ? argv[0] : fallbackName, nullptr};
    int qtArgc = 1;
    int exitCode = 0;
    {
        QApplication app(qtArgc, qtArgv);
        tarvelo::PrepareApplication(app);
        tarvelo::MainWindow window(tarvelo::SiteListPath());
        window.show();
        // Once the window is up, so the question shows over it.
        QTimer::singleShot(0, &window, &tarvelo::MainWindow::OfferToContinueCutShortPass);
        exitCode = app.exec();
        // The window's end stops the engine: transfers are cut, workers joined.
    }
    tarvelo::ReleaseIdleCurlHandles();
    curl_global_cleanup();
    return exitCode;
}
