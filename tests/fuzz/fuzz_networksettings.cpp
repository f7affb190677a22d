// SPDX-License-Identifier: LGPL-2.1-or-later
// Fuzz target for the maintenance tool's network.xml: any input is read without a crash, and
// every repository it yields can be handed on.
#include "packagemanagercore_p.h"
#include "settings.h"

#include <QBuffer>
#include <QNetworkProxy>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) { });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray input(reinterpret_cast<const char *>(data), int(size));
    QBuffer buffer(&input);
    if (!buffer.open(QIODevice::ReadOnly))
        return 0;
    Ovrin::Settings settings;
    Ovrin::PackageManagerCorePrivate::readNetworkSettings(&buffer, &settings);
    const QSet<Ovrin::Repository> repositories = settings.userRepositories();
    for (const Ovrin::Repository &repository : repositories)
        Q_UNUSED(repository.url().toString())
    Q_UNUSED(settings.ftpProxy().hostName())
    Q_UNUSED(settings.httpProxy().port())
    return 0;
}
