// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filedownloaderfactory.h"

#include "filedownloader.h"
#include "httpdownloader.h"
#include "localfiledownloader.h"
#include "resourcefiledownloader.h"

#include <QSslSocket>
#include <QtDebug>

namespace RivoUpdater {

// Binds URL schemes to downloader classes and hands new downloaders the process-wide settings.
// create() copies the two flags and clones the proxy factory into the product, so a later change
// does not reach downloaders that already exist. The "https" scheme is registered but kept off the
// scheme list; create() and both scheme queries ask httpsSupported() for it instead. The flags are
// atomic, whereas the proxy factory is a plain pointer to be set before other threads create
// downloaders.
FileDownloaderFactory::FileDownloaderFactory()
{
    registerCreator<LocalFileDownloader>(QStringLiteral("file"));
    addScheme(QStringLiteral("file"));
    // HttpDownloader also serves "ftp" and "https", because QNetworkAccessManager picks the
    // protocol from the URL.
    registerCreator<HttpDownloader>(QStringLiteral("ftp"));
    addScheme(QStringLiteral("ftp"));
    registerCreator<HttpDownloader>(QStringLiteral("http"));
    addScheme(QStringLiteral("http"));
    registerCreator<ResourceFileDownloader>(QStringLiteral("resource"));
    addScheme(QStringLiteral("resource"));
    // Served only with SSL support, which is asked when "https" is first needed: loading the
    // SSL library costs a process that never fetches over https several milliseconds.
    registerCreator<HttpDownloader>(httpsScheme());
}

QString FileDownloaderFactory::httpsScheme()
{
    return QStringLiteral("https");
}

bool FileDownloaderFactory::httpsSupported()
{
    // The static keeps the first answer, so the warning appears at most once per process.
    static const bool supported = [] {
        const bool ssl = QSslSocket::supportsSsl();
        if (!ssl) {
            qWarning() << "Cannot register file downloader for https protocol: QSslSocket::supportsSsl() "
                          "returns false";
        }
        return ssl;
    }();
    return supported;
}

FileDownloaderFactory::~FileDownloaderFactory() = default;

void FileDownloaderFactory::addScheme(const QString &scheme)
{
    m_supportedSchemes << scheme;
}

FileDownloaderFactory &FileDownloaderFactory::instance()
{
    static FileDownloaderFactory factory;
    return factory;
}

FileDownloader *FileDownloaderFactory::create(const QString &scheme, QObject *parent) const
{
    // Case matters here, unlike in isSupportedScheme: "HTTPS" counts as supported there but does
    // not match here. QUrl::scheme() is already lower-case.
    if (scheme == httpsScheme() && !httpsSupported())
        return nullptr;
    FileDownloader *downloader = createProduct(scheme, parent);
    // A listed scheme without a product is worth a warning; an unknown scheme gives null silently.
    if (!downloader) {
        if (m_supportedSchemes.contains(scheme))
            qWarning() << "No downloader for the scheme" << scheme << "is available in this build.";
        return nullptr;
    }
    downloader->setFollowRedirects(m_followRedirects.load());
    downloader->setIgnoreSslErrors(m_ignoreSslErrors.load());
    if (m_proxyFactory)
        downloader->setProxyFactory(m_proxyFactory->clone());
    return downloader;
}

QStringList FileDownloaderFactory::supportedSchemes()
{
    // A copy, so that appending "https" leaves the registered list unchanged.
    QStringList schemes = instance().m_supportedSchemes;
    if (httpsSupported())
        schemes << httpsScheme();
    return schemes;
}

bool FileDownloaderFactory::isSupportedScheme(const QString &scheme)
{
    if (scheme.compare(httpsScheme(), Qt::CaseInsensitive) == 0)
        return httpsSupported();
    return instance().m_supportedSchemes.contains(scheme, Qt::CaseInsensitive);
}

bool FileDownloaderFactory::followRedirects()
{
    return instance().m_followRedirects.load();
}

void FileDownloaderFactory::setFollowRedirects(bool follow)
{
    instance().m_followRedirects.store(follow);
}

bool FileDownloaderFactory::ignoreSslErrors()
{
    return instance().m_ignoreSslErrors.load();
}

void FileDownloaderFactory::setIgnoreSslErrors(bool ignore)
{
    instance().m_ignoreSslErrors.store(ignore);
}

void FileDownloaderFactory::setProxyFactory(FileDownloaderProxyFactory *factory)
{
    // Deletes the previous factory; existing downloaders hold clones and keep working.
    instance().m_proxyFactory.reset(factory);
}

} // namespace RivoUpdater
