// SPDX-License-Identifier: LGPL-2.1-or-later
#include "versioncompare.h"

#include <QRegularExpression>
#include <QStringList>

namespace RivoUpdater {

namespace {

// The decimal digits of a numeric part without leading zeros ("0" for zero), or a null string
// for a part that is not a number. Accepts what QString::toInt accepts (surrounding white space,
// a leading "+"), but without its 32-bit limit, so large parts still compare by value.
QString numericValue(const QString &part)
{
    bool ok = false;
    const int value = part.toInt(&ok);
    if (ok)
        return QString::number(value);

    QString digits = part.trimmed();
    if (digits.startsWith(QLatin1Char('+')))
        digits.remove(0, 1);
    if (digits.isEmpty())
        return QString();
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return QString();
    }
    int first = 0;
    while (first < digits.size() - 1 && digits.at(first) == QLatin1Char('0'))
        ++first;
    return digits.mid(first);
}

int compareNumbers(const QString &lhs, const QString &rhs)
{
    if (lhs.size() != rhs.size())
        return lhs.size() < rhs.size() ? -1 : 1;
    const int result = lhs.compare(rhs);
    return (result > 0) - (result < 0);
}

} // namespace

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

        const QString leftValue = numericValue(left.at(i));
        const QString rightValue = numericValue(right.at(i));
        const bool leftNumeric = !leftValue.isNull();
        const bool rightNumeric = !rightValue.isNull();

        if (!leftNumeric && left.at(i) == QLatin1String("x"))
            return 0;
        if (!rightNumeric && right.at(i) == QLatin1String("x"))
            return 0;

        if (leftNumeric || rightNumeric) {
            // A part that is not a number counts as 0 against one that is.
            const int result = compareNumbers(leftNumeric ? leftValue : QStringLiteral("0"),
                                              rightNumeric ? rightValue : QStringLiteral("0"));
            if (result != 0)
                return result;
            continue;
        }
        // Two text parts decide the whole comparison, also when they are equal.
        return QString::compare(left.at(i), right.at(i), Qt::CaseSensitive);
    }
}

} // namespace RivoUpdater
