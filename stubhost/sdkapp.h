// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef SDKAPP_H
#define SDKAPP_H

#include "binarycontent.h"
#include "constants.h"
#include "errors.h"
#include "fileio.h"
#include "fileutils.h"
#include "resourcecollection.h"
#include "streamio.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QResource>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace SDKAppDetail {

inline QString metaResourceRoot()
{
    return QStringLiteral(":/metadata");
}

// Ends the process at once with exit code 1: an event handler let an exception escape, so the
// state of the program is unknown.
[[noreturn]] inline void exitOnEscapedException(const QByteArray &message)
{
    std::fflush(stdout);
    std::fputs(message.constData(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

} // namespace SDKAppDetail

// The base of every application object of the program, over QCoreApplication or QApplication.
template<class T> class SDKApp : public T
{
    Q_DISABLE_COPY(SDKApp)

public:
    SDKApp(int &argc, char **argv) : T(argc, argv) { }

    ~SDKApp() override
    {
        for (const QByteArray &data : qAsConst(m_resourceData)) {
            QResource::unregisterResource(reinterpret_cast<const uchar *>(data.constData()),
                                          SDKAppDetail::metaResourceRoot());
        }
    }

    // No exception of an event handler unwinds into the event loop.
    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return T::notify(receiver, event);
        } catch (const Ovrin::Error &error) {
            SDKAppDetail::exitOnEscapedException("Exception thrown: " + error.message().toLocal8Bit());
        } catch (const std::exception &exception) {
            SDKAppDetail::exitOnEscapedException(QByteArray("Exception thrown: ") + exception.what());
        } catch (...) {
            SDKAppDetail::exitOnEscapedException("Unknown exception caught.");
        }
    }

    // The content file of a program inside an application bundle.
    QString binaryFile() const { return binaryFile(QCoreApplication::applicationDirPath()); }

    // The content file for an executable in the given directory: "installer.dat" in the
    // directory's sibling "Resources", as far as those directories exist.
    static QString binaryFile(const QString &executableDirectory)
    {
        QDir dir(executableDirectory);
        dir.cdUp();
        dir.cd(QStringLiteral("Resources"));
        return dir.filePath(QStringLiteral("installer.dat"));
    }

    // The separate data file of a maintenance tool whose content file is binaryFile, or an
    // empty string when it is not a maintenance tool's. Throws Ovrin::Error when the file cannot
    // be opened or holds no data.
    QString datFile(const QString &binaryFile) const
    {
        QFile file(binaryFile);
        Ovrin::openForRead(&file);
        const qint64 cookiePosition = Ovrin::BinaryContent::findMagicCookie(&file, Ovrin::AppendedDataCookie);
        if (!file.seek(cookiePosition - qint64(sizeof(qint64))))
            return QString();
        if (Ovrin::retrieveInt64(&file) != Ovrin::UninstallerMarker)
            return QString();

        QString path = QFileInfo(binaryFile).absoluteFilePath();
        QString bundle;
        if (Ovrin::isInBundle(path, &bundle))
            path = bundle;
        const QFileInfo info(path);
        return QDir(info.absolutePath()).filePath(info.baseName() + QLatin1String(".dat"));
    }

    // Mounts every resource of the collection that can be read and holds resource data under
    // ":/metadata", until this object is destroyed.
    void registerMetaResources(const Ovrin::ResourceCollection &collection)
    {
        const QList<QSharedPointer<Ovrin::Resource>> resources = collection.resources();
        for (const QSharedPointer<Ovrin::Resource> &resource : resources) {
            const bool wasOpen = resource->isOpen();
            if (!wasOpen && !resource->open())
                continue;
            if (resource->seek(0)) {
                const QByteArray data = resource->readAll();
                if (!data.isEmpty()
                    && QResource::registerResource(reinterpret_cast<const uchar *>(data.constData()),
                                                   SDKAppDetail::metaResourceRoot())) {
                    m_resourceData.append(data);
                }
            }
            if (!wasOpen)
                resource->close();
        }
    }

private:
    // The toolkit reads registered data in place: it lives here while it is mounted.
    QList<QByteArray> m_resourceData;
};

#endif // SDKAPP_H
