// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef RIVOUPDATER_FILEDOWNLOADERFACTORY_H
#define RIVOUPDATER_FILEDOWNLOADERFACTORY_H

#include "genericfactory.h"

#include <QStringList>

#include <atomic>
#include <memory>

class QObject;

namespace RivoUpdater {

class FileDownloader;
class FileDownloaderProxyFactory;

// Process-wide registry from URL scheme to downloader class, and the settings handed to every
// downloader it creates. Built on first use.
class FileDownloaderFactory : public GenericFactory<FileDownloader, QString, QObject *>
{
    Q_DISABLE_COPY(FileDownloaderFactory)

public:
    ~FileDownloaderFactory() override;

    static FileDownloaderFactory &instance();

    // A new downloader for the scheme (matched exactly) with the process-wide settings, or null
    // when no downloader class serves it.
    FileDownloader *create(const QString &scheme, QObject *parent = nullptr) const;

    // The schemes downloads can serve, in registration order: "file", "ftp", "http",
    // "resource", and "https" when the process has SSL support.
    static QStringList supportedSchemes();
    // Case-insensitive.
    static bool isSupportedScheme(const QString &scheme);

    // Whether downloads follow HTTP redirects; false until set.
    static bool followRedirects();
    static void setFollowRedirects(bool follow);

    static bool ignoreSslErrors();
    static void setIgnoreSslErrors(bool ignore);

    // Takes ownership; every downloader created afterwards gets a clone. Null allowed.
    static void setProxyFactory(FileDownloaderProxyFactory *factory);

private:
    FileDownloaderFactory();
    void addScheme(const QString &scheme);
    static QString httpsScheme();
    // Whether the process has SSL support; asked once, on first need.
    static bool httpsSupported();

    QStringList m_supportedSchemes;
    std::atomic<bool> m_followRedirects {false};
    std::atomic<bool> m_ignoreSslErrors {false};
    std::unique_ptr<FileDownloaderProxyFactory> m_proxyFactory;
};

} // namespace RivoUpdater

#endif // RIVOUPDATER_FILEDOWNLOADERFACTORY_H
