// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filedownloaderfactory.h"

#include "filedownloader.h"
#include "httpdownloader.h"
#include "localfiledownloader.h"
#include "resourcefiledownloader.h"

#include <QSslSocket>
#include <QtDebug>

namespace RivoUpdater {

FileDownloaderFactory::FileDownloaderFactory()
{
    registerCreator<LocalFileDownloader>(QStringLiteral("file"));
    addScheme(QStringLiteral("file"));
    registerCreator<HttpDownloader>(QStringLiteral("ftp"));
    addScheme(QStringLiteral("ftp"));
    registerCreator<HttpDownloader>(QStringLiteral("http"));
    addScheme(QStringLiteral("http"));
    registerCreator<ResourceFileDownloader>(QStringLiteral("resource"));
    addScheme(QStringLiteral("resource"));
    if (QSslSocket::supportsSsl()) {
        registerCreator<HttpDownloader>(QStringLiteral("https"));
        addScheme(QStringLiteral("https"));
    } else {
        qWarning() << "Cannot register file downloader for https protocol: QSslSocket::supportsSsl() "
                      "returns false";
    }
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
    FileDownloader *downloader = createProduct(scheme, parent);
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
    return instance().m_supportedSchemes;
}

bool FileDownloaderFactory::isSupportedScheme(const QString &scheme)
{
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
    instance().m_proxyFactory.reset(factory);
}

} // namespace RivoUpdater
