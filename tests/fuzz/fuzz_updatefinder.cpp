// SPDX-License-Identifier: LGPL-2.1-or-later
// Runs the update finder over an arbitrary index next to a fixed, readable one: the run must
// finish, keep one offer per package name, and no applicable record may beat an offer where the
// order is total (versions of numbers and dots only; the full order is not transitive).

#include "localpackagehub.h"
#include "updatefinder.h"
#include "updatesinfo.h"
#include "versioncompare.h"

#include "fuzzinput.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString fuzzed = QFileInfo(FuzzInput::writeToFile(QStringLiteral("Updates.xml"), data, size)).absolutePath();
    static const QString fixed = [] {
        const QString path = QFileInfo(FuzzInput::writeToFile(QStringLiteral("fixed.xml"), nullptr, 0)).absolutePath()
            + QStringLiteral("/fixed");
        QDir().mkpath(path);
        QFile file(path + QStringLiteral("/Updates.xml"));
        if (!file.open(QIODevice::WriteOnly))
            std::abort();
        file.write("<Updates><ApplicationName>{AnyApplication}</ApplicationName><ApplicationVersion>1"
                   "</ApplicationVersion><PackageUpdate><Name>A</Name><Version>1.0</Version>"
                   "<ReleaseDate>2024-01-01</ReleaseDate></PackageUpdate></Updates>");
        return path;
    }();

    auto hub = std::make_shared<RivoUpdater::LocalPackageHub>();
    hub->setApplicationName(QStringLiteral("MyApp"));
    RivoUpdater::UpdateFinder finder;
    finder.setAutoDelete(false);
    finder.setLocalPackageHub(hub);
    const Ovrin::PackageSource fuzzedSource(QUrl::fromLocalFile(fuzzed), 1);
    finder.setPackageSources({fuzzedSource, Ovrin::PackageSource(QUrl::fromLocalFile(fixed), 0)});
    finder.run();

    // The fixed index is always readable, so the run always finishes.
    if (!finder.isFinished())
        std::abort();

    RivoUpdater::UpdatesInfo info;
    info.setFileName(fuzzed + QStringLiteral("/Updates.xml"));
    const QList<RivoUpdater::Update *> offers = finder.updates();
    for (const RivoUpdater::Update *offer : offers) {
        const QString name = offer->data(QStringLiteral("Name")).toString();
        const QString version = offer->data(QStringLiteral("Version")).toString();
        int sameName = 0;
        for (const RivoUpdater::Update *other : offers)
            sameName += other->data(QStringLiteral("Name")).toString() == name ? 1 : 0;
        if (sameName != 1)
            std::abort();
        if (!info.isValid())
            continue;
        static const QRegularExpression numeric(QStringLiteral("^[0-9]{1,30}(\\.[0-9]{1,30})*$"));
        const bool applies = info.applicationName() == QLatin1String("{AnyApplication}")
            || info.applicationName() == QLatin1String("MyApp");
        if (!applies || !numeric.match(version).hasMatch())
            continue;
        for (const RivoUpdater::UpdateInfo &record : info.updatesInfo()) {
            const QString recordVersion = record.data.value(QStringLiteral("Version")).toString();
            if (record.data.value(QStringLiteral("Name")).toString() == name && numeric.match(recordVersion).hasMatch()
                && RivoUpdater::compareVersion(recordVersion, version) > 0) {
                std::abort();
            }
        }
    }
    return 0;
}
