// SPDX-License-Identifier: LGPL-2.1-or-later
#include "httpreply_p.h"

#include <QRegularExpression>

namespace Ovrin {

// Stateless helpers that judge URLs and one header value by their arguments alone. Ports are
// normalised so two URLs can be compared as origins, a redirect target is vetted against the chain
// so far, and a range start is parsed.
int portOrDefault(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("ftp") ? 21 : 80);
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    // An omitted port equals the scheme's default written out: https without a port matches https
    // with port 443.
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && portOrDefault(a) == portOrDefault(b);
}

RedirectRefusal redirectRefusal(const QUrl &from, const QUrl &to, const QList<QUrl> &visited,
                                int maxRedirects)
{
    const QString scheme = to.scheme().toLower();
    if (visited.contains(to))
        return RedirectRefusal::Loop;
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return RedirectRefusal::Scheme;
    if (from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 && scheme == QLatin1String("http"))
        return RedirectRefusal::LeavesSecureConnection;
    // With a limit of 20, 19 visited URLs still pass and 20 are refused.
    if (visited.count() >= maxRedirects)
        return RedirectRefusal::TooMany;
    return RedirectRefusal::None;
}

qint64 contentRangeStart(const QByteArray &value)
{
    static const QRegularExpression range(QStringLiteral("^\\s*bytes\\s+(\\d+)-"));
    const QRegularExpressionMatch match = range.match(QString::fromLatin1(value));
    if (!match.hasMatch())
        return -1;
    bool ok = false;
    const qint64 start = match.capturedRef(1).toLongLong(&ok);
    return ok ? start : -1;
}

} // namespace Ovrin
