// SPDX-License-Identifier: LGPL-2.1-or-later
// Feeds arbitrary bytes to the installed-components reader, then changes and writes the record.

#include "localpackagehub.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

QString recordFile()
{
    static QTemporaryDir dir;
    if (!dir.isValid())
        std::abort();
    return dir.filePath(QStringLiteral("components.xml"));
}

void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) { }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Refusals log warnings; they are expected here.
    qInstallMessageHandler(dropMessage);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = recordFile();
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        if (file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
            std::abort();
    }

    RivoUpdater::LocalPackageHub hub;
    hub.setFileName(path);
    if (hub.error() == RivoUpdater::LocalPackageHub::HubNoError) {
        // Whatever was read, the record written from it must read back.
        const int count = hub.packageInfoCount();
        hub.addPackage(QStringLiteral("fuzz.added"), QStringLiteral("1.0"), QString(), QString(), {}, {},
                       false, false, 0, QString(), false);
        if (!hub.writeToDisk())
            std::abort();
        hub.refresh();
        if (hub.error() != RivoUpdater::LocalPackageHub::HubNoError
            || hub.packageInfo(QStringLiteral("fuzz.added")).version != QLatin1String("1.0")
            || hub.packageInfoCount() > count + 1)
            std::abort();
    }
    return 0;
}
