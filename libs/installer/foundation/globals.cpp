// SPDX-License-Identifier: LGPL-2.1-or-later
#include "globals.h"

#include <atomic>

namespace Ovrin {

namespace {
std::atomic<bool> s_verbose {false};
} // namespace

void setVerbose(bool verbose)
{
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
    static const QRegExp regExp(QStringLiteral("\\b(,|, )\\b"), Qt::CaseSensitive, QRegExp::RegExp);
    return regExp;
}

} // namespace Ovrin
