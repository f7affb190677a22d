// SPDX-License-Identifier: LGPL-2.1-or-later
// Feeds arbitrary bytes to the installer builder as a component's entry.xml: an accepted entry
// names its folder with plain names and has a release date, a refused one says why.

#include "errors.h"
#include "productbuilder.h"

#include <QRegularExpression>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*$"));
    const QByteArray xml(reinterpret_cast<const char *>(data), int(size));
    const QString folder = QStringLiteral("org.example.tool");
    try {
        const ComponentEntry entry = readComponentEntry(xml, QStringLiteral("entry.xml"), folder);
        if (entry.name != folder || !plain.match(entry.version).hasMatch()
            || entry.element.tagName() != QLatin1String("PackageUpdate")
            || entry.element.firstChildElement(QStringLiteral("ReleaseDate")).text().trimmed().isEmpty()
            || !entry.element.firstChildElement(QStringLiteral("SHA1")).isNull()) {
            std::abort();
        }
    } catch (const Ovrin::Error &error) {
        if (!error.message().startsWith(QLatin1String("entry.xml")))
            std::abort();
    }
    return 0;
}
