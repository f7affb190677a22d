// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_VARIANTSTREAM_H
#define OVRIN_VARIANTSTREAM_H

#include <QByteArray>
#include <QDataStream>

namespace Ovrin {

// Whether data begins with one QVariant as a QDataStream of the given version writes it, in a
// form the toolkit reads back without danger. The toolkit reserves room for as many list items
// as a count claims, so a few bytes could ask for gigabytes, and its graphical kinds do not
// survive such counts at all. Only core kinds (no graphical ones, no time zones) and the
// program's own repository kind pass, every count must fit in the bytes left, and nesting
// stays shallow. Bytes after the value are not looked at.
bool isSafeStreamedVariant(const QByteArray &data, int version = QDataStream::Qt_DefaultCompiledVersion);

} // namespace Ovrin

#endif // OVRIN_VARIANTSTREAM_H
