// SPDX-License-Identifier: LGPL-2.1-or-later
#include "translations.h"

#include "globals.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDirIterator>
#include <QFontDatabase>
#include <QLocale>
#include <QTranslator>

namespace {

// A translator of the application holding the catalogue, or null when it does not load.
template<typename Load> QTranslator *loadedTranslator(QCoreApplication *application, Load load)
{
    // The application is the parent and deletes a translator that stays. One that fails to load is
    // deleted here, or it would remain as a useless child.
    auto *translator = new QTranslator(application);
    if (load(translator))
        return translator;
    delete translator;
    return nullptr;
}

void install(QCoreApplication *application, QTranslator *translator, QStringList *installed)
{
    // Qt asks the translator installed last first, so where two catalogues hold the same text the
    // later one wins.
    application->installTranslator(translator);
    installed->append(translator->filePath());
    qCDebug(Ovrin::lcTranslations).noquote() << "Installed translation" << translator->filePath();
}

} // namespace

QStringList installTranslations(QCoreApplication *application, const QStringList &configured,
                                const QStringList &uiLanguages, const QString &directory)
{
    QStringList installed;
    if (!configured.isEmpty()) {
        for (const QString &name : configured) {
            if (QTranslator *translator = loadedTranslator(application, [&](QTranslator *t) {
                    return t->load(name, directory);
                })) {
                install(application, translator, &installed);
            }
        }
        return installed;
    }

    for (const QString &language : uiLanguages) {
        const QLocale locale(language);
        // For de_DE this looks for qt_de_DE and falls back to qt_de.
        QTranslator *toolkit = loadedTranslator(application, [&](QTranslator *t) {
            return t->load(locale, QStringLiteral("qt"), QStringLiteral("_"), directory);
        });
        // Qt's own texts are English, so English needs no toolkit catalogue. Any other language
        // without one is passed over, even if the program has a catalogue for it.
        if (!toolkit && locale.language() != QLocale::English)
            continue;
        if (toolkit)
            install(application, toolkit, &installed);
        if (QTranslator *program = loadedTranslator(application, [&](QTranslator *t) {
                return t->load(locale, QString(), QString(), directory);
            })) {
            install(application, program, &installed);
        }
        // The first accepted language ends the search even if the program's catalogue did not
        // load, so two languages are not mixed.
        break;
    }
    return installed;
}

QStringList registerFonts(const QString &directory)
{
    QStringList added;
    QDirIterator it(directory, QDir::Files);
    while (it.hasNext()) {
        const QString path = it.next();
        qCDebug(Ovrin::lcResources) << "Registering custom font" << path;
        // Font ids start at 0, so -1 is the failure value and a plain truth test would be wrong.
        if (QFontDatabase::addApplicationFont(path) == -1) {
            qWarning() << "Failed to register font!";
            continue;
        }
        added.append(path);
    }
    return added;
}
