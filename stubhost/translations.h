// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef TRANSLATIONS_H
#define TRANSLATIONS_H

#include <QString>
#include <QStringList>

QT_BEGIN_NAMESPACE
class QCoreApplication;
QT_END_NAMESPACE

// Installs the catalogues of the directory on the application, each a translator the
// application owns. With configured names: each of them that loads, in their order, and no
// toolkit catalogue. Otherwise the first of the UI languages that has a toolkit catalogue
// ("qt_<language>") or is English: its toolkit catalogue and the program's ("<language>"),
// each when it loads. Returns the files of the installed catalogues, in installing order.
QStringList installTranslations(QCoreApplication *application, const QStringList &configured,
                                const QStringList &uiLanguages,
                                const QString &directory = QStringLiteral(":/translations"));

// Adds every file of the directory (not below it) to the application's fonts; one that does
// not load is skipped with a warning. Returns the files that were added.
QStringList registerFonts(const QString &directory = QStringLiteral(":/fonts"));

#endif // TRANSLATIONS_H
