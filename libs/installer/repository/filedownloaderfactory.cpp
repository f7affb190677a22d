// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filedownloaderfactory.h"

#include <QSslSocket>
#include <QtDebug>

namespace RivoUpdater {

FileDownloaderFactory::FileDownloaderFactory()
{
    m_supportedSchemes << QStringLiteral("file") << QStringLiteral("ftp") << QStringLiteral("http")
                       << QStringLiteral("resource");
    if (QSslSocket::supportsSsl()) {
        m_supportedSchemes << QStringLiteral("https");
    } else {
        qWarning() << "Cannot register file downloader for https protocol: QSslSocket::supportsSsl() "
                      "returns false";
    }
}

FileDownloaderFactory &FileDownloaderFactory::instance()
{
    static FileDownloaderFactory factory;
    return factory;
}

bool FileDownloaderFactory::followRedirects()
{
    return instance().m_followRedirects.load();
}

void FileDownloaderFactory::setFollowRedirects(bool follow)
{
    instance().m_followRedirects.store(follow);
}

QStringList FileDownloaderFactory::supportedSchemes()
{
    return instance().m_supportedSchemes;
}

} // namespace RivoUpdater
