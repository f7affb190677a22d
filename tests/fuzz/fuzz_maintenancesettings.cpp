// SPDX-License-Identifier: LGPL-2.1-or-later
// Feeds arbitrary bytes to the maintenance tool's settings readers: as "network.xml", whose
// settings must then write out and read back the same, and as the settings file.

#include "maintenancesettings.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "settings.h"

#include "fuzzinput.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>

#include <cstdint>
#include <cstdlib>

namespace {

Ovrin::Settings readNetwork(QByteArray xml)
{
    Ovrin::Settings settings;
    QBuffer buffer(&xml);
    buffer.open(QIODevice::ReadOnly);
    Ovrin::readNetworkSettings(&buffer, &settings);
    return settings;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));

    const Ovrin::Settings read = readNetwork(bytes);
    const Ovrin::Settings again = readNetwork(Ovrin::networkSettingsXml(read));
    if (again.proxyType() != read.proxyType() || again.ftpProxy() != read.ftpProxy()
        || again.httpProxy() != read.httpProxy() || again.userRepositories() != read.userRepositories()) {
        std::abort();
    }

    static const QByteArray config("<Installer><Name>Fuzz</Name><Version>1</Version></Installer>");
    static const QString configPath = FuzzInput::writeToFile(
        QStringLiteral("config.xml"), reinterpret_cast<const uint8_t *>(config.constData()), size_t(config.size()));
    const QString ini = FuzzInput::writeToFile(QStringLiteral("maintenancetool.ini"), data, size);
    Ovrin::PackageManagerCore core(0x12023234);
    Ovrin::PackageManagerCorePrivate *d = Ovrin::PackageManagerCorePrivate::get(&core);
    d->m_data.settings() = Ovrin::Settings::fromFileAndPrefix(configPath, QFileInfo(configPath).absolutePath());
    const QString directory = QFileInfo(QFileInfo(ini).absolutePath()).canonicalFilePath();
    d->readMaintenanceConfigFiles(directory);
    // Whatever the file lists, nothing outside the directory is kept for deletion.
    for (const QString &path : core.filesForDelayedDeletion()) {
        if (!QDir::cleanPath(path).startsWith(directory + QLatin1Char('/')))
            std::abort();
    }
    return 0;
}
