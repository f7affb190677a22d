// SPDX-License-Identifier: LGPL-2.1-or-later
// Feeds arbitrary bytes to what the metadata job reads of a repository index: checksum rule,
// packages and repository updates. Names accepted as path components must stay in their folder.

#include "metadatajob_p.h"

#include "fuzzinput.h"

#include <QDir>
#include <QDomDocument>

#include <cstdint>
#include <cstdlib>

namespace {

// Appends the component as a file name and lets cleanPath resolve the dots. "../x" becomes
// "/x-meta.7z" and fails the prefix test; "a/b" stays below the base but fails the test for a
// further slash.
bool staysInside(const QString &component)
{
    const QString base = QStringLiteral("/base");
    const QString path = QDir::cleanPath(base + QLatin1Char('/') + component + QStringLiteral("-meta.7z"));
    return path.startsWith(base + QLatin1Char('/')) && !path.mid(base.size() + 1).contains(QLatin1Char('/'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The array borrows the fuzzer's bytes without copying them, so it must not be used after this
    // call returns.
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    QDomDocument document;
    if (!document.setContent(input))
        return 0;

    const Ovrin::RepositoryIndex online = Ovrin::readRepositoryIndex(document, true);
    const Ovrin::RepositoryIndex local = Ovrin::readRepositoryIndex(document, false);
    // Equal package counts are also what makes indexing both lists with one i valid in the loop
    // below.
    if (online.packages.count() != local.packages.count() || online.testChecksum != local.testChecksum
        || online.repositoryChanges.count() != local.repositoryChanges.count())
        std::abort();
    if (!online.hasRepositoryUpdate && !online.repositoryChanges.isEmpty())
        std::abort();
    for (int i = 0; i < online.packages.count(); ++i) {
        const Ovrin::RepositoryIndex::Package &package = online.packages.at(i);
        // A local index leaves versions empty but keeps the same names in the same order.
        if (!local.packages.at(i).version.isEmpty() || local.packages.at(i).name != package.name)
            std::abort();
        if (!online.testChecksum && !package.sha1.isEmpty())
            std::abort();
        // A part that is refused or empty is skipped; only an accepted name has to stay in the
        // folder.
        for (const QString &part : {package.name, package.version}) {
            if (Ovrin::isSinglePathComponent(part) && !part.isEmpty() && !staysInside(part))
                std::abort();
        }
    }
    return 0;
}
