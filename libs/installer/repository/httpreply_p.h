// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_HTTPREPLY_P_H
#define OVRIN_HTTPREPLY_P_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

namespace Ovrin {

// The most a network reply buffers ahead of its reader: without a limit the toolkit keeps
// whatever arrives faster than it is written. About one core's second-level cache: the
// toolkit's network thread hands over data that the reader copies while it is still cached,
// and reuses the memory instead of faulting in new pages; with 4 MiB a 1 GiB download took
// about a fifth longer.
constexpr qint64 ReplyReadBufferLimit = 512 * 1024;

// The URL's port, or the default one of its scheme (https 443, ftp 21, anything else 80).
int portOrDefault(const QUrl &url);

// Same scheme, host (in any letter case) and port: credentials for one may go to the other.
bool sameOrigin(const QUrl &a, const QUrl &b);

// Why a redirect from one URL to another (already resolved against the first) is not followed,
// checked in this order: the target is among the URLs the chain visited, its scheme is neither
// http nor https, it leaves https for http, or the chain has visited maxRedirects URLs.
enum class RedirectRefusal { None, Loop, Scheme, LeavesSecureConnection, TooMany };
RedirectRefusal redirectRefusal(const QUrl &from, const QUrl &to, const QList<QUrl> &visited,
                                int maxRedirects);

// The first byte position of a "Content-Range" value "bytes <first>-...", or -1 when the value
// does not start that way or the position does not fit.
qint64 contentRangeStart(const QByteArray &value);

} // namespace Ovrin

#endif // OVRIN_HTTPREPLY_P_H
