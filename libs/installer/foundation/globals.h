// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_GLOBALS_H
#define OVRIN_GLOBALS_H

#include <QLoggingCategory>
#include <QRegExp>
#include <QStringList>

namespace Ovrin {

// Process-wide verbose switch, off at start. In verbose mode debug lines go to standard output too.
void setVerbose(bool verbose);
bool isVerbose();

Q_DECLARE_LOGGING_CATEGORY(lcComponentChecker)
Q_DECLARE_LOGGING_CATEGORY(lcResources)
Q_DECLARE_LOGGING_CATEGORY(lcTranslations)
Q_DECLARE_LOGGING_CATEGORY(lcNetwork)

// The names of the library's logging categories, in a fixed order.
QStringList loggingCategories();

// Splits name lists: a comma, or a comma and one blank, between two word boundaries.
// Callers drop empty parts.
QRegExp commaRegExp();
// The non-empty parts of text split where commaRegExp() matches, without running the expression.
QStringList splitCommaList(const QString &text);

} // namespace Ovrin

#endif // OVRIN_GLOBALS_H
