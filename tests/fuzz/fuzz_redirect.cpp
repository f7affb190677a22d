// SPDX-License-Identifier: LGPL-2.1-or-later
// Fuzz target for the redirects the downloaders follow. The input's lines are the URL asked
// for, the "Location" value of its answer, the URL the download started with and the URLs the
// chain visited. A redirect that is followed leads to http or https only, never from https to
// http, never back to a visited URL, and the URL fetched next, also once read back from its
// text, has the origin the credentials were judged by.
#include "httpreply_p.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr int MaxRedirects = 20;

bool isWebScheme(const QUrl &url)
{
    const QString scheme = url.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> lines = QByteArray(reinterpret_cast<const char *>(data), int(size)).split('\n');
    if (lines.count() < 3)
        return 0;
    const QUrl from(QString::fromUtf8(lines.at(0)), QUrl::TolerantMode);
    const QUrl origin(QString::fromUtf8(lines.at(2)), QUrl::TolerantMode);
    QList<QUrl> visited;
    for (int i = 3; i < lines.count(); ++i)
        visited.append(QUrl(QString::fromUtf8(lines.at(i)), QUrl::TolerantMode));

    // The toolkit reads the "Location" value as UTF-8 text, else as Latin-1.
    QUrl target(QString::fromUtf8(lines.at(1)));
    if (!target.isValid())
        target = QUrl(QString::fromLatin1(lines.at(1)));
    if (!target.isValid())
        return 0;
    const QUrl to = from.resolved(target);

    const Ovrin::RedirectRefusal refusal = Ovrin::redirectRefusal(from, to, visited, MaxRedirects);
    if (refusal == Ovrin::RedirectRefusal::None) {
        if (!isWebScheme(to) || visited.contains(to) || visited.count() >= MaxRedirects)
            std::abort();
        if (from.scheme().toLower() == QLatin1String("https") && to.scheme() != QLatin1String("https"))
            std::abort();
        // The network downloader fetches the target from its text.
        const QUrl fetched(to.toString(), QUrl::TolerantMode);
        if (fetched.isValid() && (!isWebScheme(fetched) || !Ovrin::sameOrigin(to, fetched)))
            std::abort();
    }

    if (Ovrin::sameOrigin(origin, to) != Ovrin::sameOrigin(to, origin))
        std::abort();
    if (Ovrin::sameOrigin(origin, to) && origin.host().compare(to.host(), Qt::CaseInsensitive) != 0)
        std::abort();
    return 0;
}
