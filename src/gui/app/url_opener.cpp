/*
 * Opens a URL through a replaceable function, falling back to the desktop's default handler for
 * URLs that parse.
 */
#include "gui/app/url_opener.h"

#include <QDesktopServices>

namespace tarvelo {
namespace {

UrlOpener& InstalledOpener()
{
    static UrlOpener opener;
    return opener;
}

}  // namespace

QUrl BrowserUrl(const QString& url)
{
    return {url, QUrl::TolerantMode};
}

void OpenUrl(const QString& url)
{
    // An empty std::function tests false, so clearing the opener brings back the desktop handler.
    if (const UrlOpener& opener = InstalledOpener()) {
        opener(url);
        return;
    }
    const QUrl parsed = BrowserUrl(url);
    if (parsed.isValid())
        QDesktopServices::openUrl(parsed);
}

void SetUrlOpenerForTesting(UrlOpener opener)
{
    InstalledOpener() = std::move(opener);
}

}  // namespace tarvelo
