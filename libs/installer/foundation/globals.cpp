// SPDX-License-Identifier: LGPL-2.1-or-later
#include "globals.h"

#include <atomic>

namespace Ovrin {

namespace {
std::atomic<bool> s_verbose {false};
} // namespace

void setVerbose(bool verbose)
{
    // Relaxed order is enough because the flag guards no other data; another thread may just see
    // the change a little later.
    s_verbose.store(verbose, std::memory_order_relaxed);
}

bool isVerbose()
{
    return s_verbose.load(std::memory_order_relaxed);
}

Q_LOGGING_CATEGORY(lcComponentChecker, "kvn.componentChecker")
Q_LOGGING_CATEGORY(lcResources, "kvn.resources")
Q_LOGGING_CATEGORY(lcTranslations, "kvn.translations")
Q_LOGGING_CATEGORY(lcNetwork, "kvn.network")

QStringList loggingCategories()
{
    static const QStringList categories = {
        QLatin1String(lcComponentChecker().categoryName()),
        QLatin1String(lcResources().categoryName()),
        QLatin1String(lcTranslations().categoryName()),
        QLatin1String(lcNetwork().categoryName()),
    };
    return categories;
}

QRegExp commaRegExp()
{
    // Built once, on the first call. Each caller gets a copy, so the match state of its searches
    // stays out of the shared object.
    static const QRegExp regExp(QStringLiteral("\\b(,|, )\\b"), Qt::CaseSensitive, QRegExp::RegExp);
    return regExp;
}

namespace {

// A word character as the expression's \b and \w see it.
bool isWordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c.isMark() || c == QLatin1Char('_');
}

} // namespace

// Scans for a comma that follows a word character and has another right behind it or behind a
// single blank: "a, b,c" gives "a", "b" and "c", while "a,,b" and "a,  b" stay whole.
QStringList splitCommaList(const QString &text)
{
    QStringList parts;
    const int size = text.size();
    int start = 0;
    for (int i = 1; i < size; ++i) {
        if (text.at(i) != QLatin1Char(',') || !isWordCharacter(text.at(i - 1)))
            continue;
        int separator = 0;
        if (i + 1 < size && isWordCharacter(text.at(i + 1)))
            separator = 1;
        else if (i + 2 < size && text.at(i + 1) == QLatin1Char(' ') && isWordCharacter(text.at(i + 2)))
            separator = 2;
        if (separator == 0)
            continue;
        if (i > start)
            parts.append(text.mid(start, i - start));
        start = i + separator;
        // The loop's ++i brings i to start: in "a, b" the comma at 1 sets start to 3 and i to 2.
        i = start - 1;
    }
    if (start < size)
        parts.append(text.mid(start));
    return parts;
}

} // namespace Ovrin
