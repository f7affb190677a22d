// SPDX-License-Identifier: LGPL-2.1-or-later
// Feeds arbitrary bytes to the repository index parser; a valid index must hold only complete
// package records, an invalid one must say why.

#include "updatesinfo.h"

#include "fuzzinput.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = FuzzInput::writeToFile(QStringLiteral("Updates.xml"), data, size);

    RivoUpdater::UpdatesInfo info;
    info.setFileName(path);
    if (!info.isValid()) {
        if (info.errorString().isEmpty())
            std::abort();
        return 0;
    }
    if (!info.errorString().isEmpty() || info.applicationName().isEmpty() || info.applicationVersion().isEmpty())
        std::abort();
    const QList<RivoUpdater::UpdateInfo> records = info.updatesInfo();
    if (records.count() != info.updateInfoCount())
        std::abort();
    for (const RivoUpdater::UpdateInfo &record : records) {
        if (!record.data.contains(QStringLiteral("Name")) || !record.data.contains(QStringLiteral("Version"))
            || !record.data.contains(QStringLiteral("ReleaseDate"))
            || !record.data.contains(QStringLiteral("inheritVersionFrom")))
            std::abort();
    }
    return 0;
}
