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
#include <QGuiApplication>
#include <QNetworkProxy>

#include <cstdint>
#include <cstdlib>

namespace {

Ovrin::Settings readNetwork(QByteArray xml)
{
    Ovrin::Settings settings;
    QBuffer buffer(&xml);
    buffer.open(QIODevice::ReadOnly);
    Ovrin::PackageManagerCorePrivate::readNetworkSettings(&buffer, &settings);
    return settings;
}

// A proxy that was never set reads back as an empty HTTP proxy; the fields must survive.
bool sameProxy(const QNetworkProxy &a, const QNetworkProxy &b)
{
    return a.hostName() == b.hostName() && a.port() == b.port() && a.user() == b.user()
        && a.password() == b.password();
}

// What network.xml keeps of the repositories (not their display names), in a fixed order.
QStringList written(const QSet<Ovrin::Repository> &repositories)
{
    QStringList fields;
    for (const Ovrin::Repository &repository : repositories) {
        fields.append(repository.url().toString() + QLatin1Char('\n') + repository.username() + QLatin1Char('\n')
                      + repository.password() + QLatin1Char('\n') + QString::number(repository.isEnabled()));
    }
    fields.sort();
    return fields;
}

} // namespace

// Huge counts in stored values make the settings class ask for impossible allocations, which
// the reader turns into an unreadable file; the sanitizer is to let them fail rather than stop.
extern "C" const char *__asan_default_options()
{
    return "detect_leaks=1:check_initialization_order=1:allocator_may_return_null=1";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The program reads its settings with its application object in place; stored values of
    // the toolkit's image types need one.
    static int argc = 1;
    static char name[] = "fuzz_maintenancesettings";
    static char *argv[] = {name, nullptr};
    static QGuiApplication application(argc, argv);

    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));

    const Ovrin::Settings read = readNetwork(bytes);
    const Ovrin::Settings again = readNetwork(Ovrin::networkSettingsXml(read));
    if (again.proxyType() != read.proxyType() || !sameProxy(again.ftpProxy(), read.ftpProxy())
        || !sameProxy(again.httpProxy(), read.httpProxy()) || written(again.userRepositories()) != written(read.userRepositories())) {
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
