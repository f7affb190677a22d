// SPDX-License-Identifier: LGPL-2.1-or-later
// Fuzz target for what the archive download reads of an entry and of a .sha1 file: an entry
// name it accepts keeps the archive inside its component's folder, and a digest file matches
// only the digest it spells.
#include "downloadarchivesjob_p.h"

#include <QCryptographicHash>
#include <QDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));

    QString component;
    QString fileName;
    if (Ovrin::splitArchiveResourceName(QString::fromUtf8(bytes), &component, &fileName)) {
        const QString folder = QStringLiteral("/base/") + component;
        const QString path = QDir::cleanPath(folder + QLatin1Char('/') + fileName + QStringLiteral(".sha1"));
        if (component.isEmpty() || fileName.isEmpty() || !path.startsWith(folder + QLatin1Char('/'))
            || path.mid(folder.size() + 1).contains(QLatin1Char('/'))) {
            std::abort();
        }
    }

    // The input as the content of a .sha1 file, against the digest of the input itself and
    // against the digest it may spell.
    const QByteArray own = QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
    if (Ovrin::publishedDigestMatches(bytes, own))
        std::abort(); // no text spells its own digest in practice
    const QByteArray spelled = QByteArray::fromHex(bytes.trimmed());
    if (Ovrin::publishedDigestMatches(bytes, spelled) && spelled.toHex() != bytes.trimmed().toLower())
        std::abort();
    if (!Ovrin::publishedDigestMatches(bytes.trimmed().toLower(), own) && Ovrin::publishedDigestMatches(bytes, own))
        std::abort();
    return 0;
}
