// SPDX-License-Identifier: LGPL-2.1-or-later
// Feeds arbitrary bytes to the installed-components reader, then changes and writes the record.

#include "localpackagehub.h"

#include "fuzzinput.h"

#include <QFile>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = FuzzInput::writeToFile(QStringLiteral("components.xml"), data, size);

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
