#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace tarvelo {

// Opens `url` in the user's default browser without waiting for it. The text is the URL
// exactly as the command built it; a URL no browser can take (a host with a space, say)
// passes silently, as does a browser that does not start.
void OpenUrl(const QString& url);

// The URL the browser is given: the text as written, only escaped where the wire needs
// it (a space in a path becomes %20, a non-ASCII host stays the same name).
QUrl BrowserUrl(const QString& url);

// Test seam: replaces the browser; an empty function restores it.
using UrlOpener = std::function<void(const QString& url)>;
void SetUrlOpenerForTesting(UrlOpener opener);

}  // namespace tarvelo
