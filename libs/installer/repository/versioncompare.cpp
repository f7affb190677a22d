// SPDX-License-Identifier: LGPL-2.1-or-later
#include "versioncompare.h"

#include <QRegularExpression>
#include <QStringList>

namespace RivoUpdater {

int compareVersion(const QString &lhs, const QString &rhs)
{
    if (lhs == rhs)
        return 0;

    static const QRegularExpression separator(QStringLiteral("\\.|-"));
    const QStringList left = lhs.split(separator);
    const QStringList right = rhs.split(separator);

    for (int i = 0;; ++i) {
        if (i >= left.size())
            return i < right.size() ? -1 : 0;
        if (i >= right.size())
            return 1;

        bool leftNumeric = false;
        bool rightNumeric = false;
        const int leftValue = left.at(i).toInt(&leftNumeric);
        const int rightValue = right.at(i).toInt(&rightNumeric);

        if (!leftNumeric && left.at(i) == QLatin1String("x"))
            return 0;
        if (!rightNumeric && right.at(i) == QLatin1String("x"))
            return 0;

        if (leftNumeric || rightNumeric) {
            // A part that is not a number counts as 0 against one that is.
            const int l = leftNumeric ? leftValue : 0;
            const int r = rightNumeric ? rightValue : 0;
            if (l < r)
                return -1;
            if (l > r)
                return 1;
            continue;
        }
        // Two text parts decide the whole comparison, also when they are equal.
        return QString::compare(left.at(i), right.at(i), Qt::CaseSensitive);
    }
}

} // namespace RivoUpdater
