// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef RIVOUPDATER_FILEDOWNLOADERFACTORY_H
#define RIVOUPDATER_FILEDOWNLOADERFACTORY_H

#include <QStringList>

#include <atomic>

namespace RivoUpdater {

// Process-wide registry of the URL schemes that downloads can serve, and the settings handed
// to every downloader it creates. Built on first use.
class FileDownloaderFactory
{
    Q_DISABLE_COPY(FileDownloaderFactory)

public:
    // Whether downloads follow HTTP redirects; false until set.
    static bool followRedirects();
    static void setFollowRedirects(bool follow);

    // The registered schemes in registration order: "file", "ftp", "http", "resource", and
    // "https" when the process has SSL support.
    static QStringList supportedSchemes();

private:
    FileDownloaderFactory();
    static FileDownloaderFactory &instance();

    QStringList m_supportedSchemes;
    std::atomic<bool> m_followRedirects {false};
};

} // namespace RivoUpdater

#endif // RIVOUPDATER_FILEDOWNLOADERFACTORY_H
