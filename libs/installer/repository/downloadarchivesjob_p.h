// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_DOWNLOADARCHIVESJOB_P_H
#define OVRIN_DOWNLOADARCHIVESJOB_P_H

#include <QByteArray>
#include <QString>

namespace Ovrin {

// "installer://<component>/<archive>" split into the component and the local file name; false
// unless both are single, non-empty path components.
bool splitArchiveResourceName(const QString &resourceName, QString *component, QString *fileName);

// Whether the content of a .sha1 file names this raw SHA-1 digest: its hexadecimal text in
// either case, with surrounding white space allowed.
bool publishedDigestMatches(const QByteArray &published, const QByteArray &digest);

} // namespace Ovrin

#endif // OVRIN_DOWNLOADARCHIVESJOB_P_H
