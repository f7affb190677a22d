// SPDX-License-Identifier: LGPL-2.1-or-later
// The catalogues a run installs: the configured ones, or those of the first UI language that
// has a toolkit catalogue or is English; and the fonts of a folder.
#include "buildtree.h"
#include "translations.h"

#include <QFontDatabase>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

class tst_Translations : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void install_data();
    void install();
    void fonts();
};

// Translators are children of the application and outlive a row. Left in place, they would alter
// the next row's probe text and translator count.
void tst_Translations::cleanup()
{
    // A translator removes itself from the application when it goes.
    qDeleteAll(qApp->findChildren<QTranslator *>(QString(), Qt::FindDirectChildrenOnly));
}

void tst_Translations::install_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("configured");
    QTest::addColumn<QStringList>("uiLanguages");
    QTest::addColumn<QStringList>("installed"); // catalogue names, in installing order
    QTest::addColumn<QString>("shown");         // the probe text's translation afterwards

    const QStringList none;
    // In "full" the first language, de-DE, has qt_de, so that and de are installed and en-US is
    // not reached.
    QTest::newRow("German before English: German only")
        << "full" << none << QStringList {"de-DE", "en-US"} << QStringList {"qt_de", "de"} << "full/de";
    // sw is passed over for lack of a toolkit catalogue, en-US is taken, and de-DE after it no
    // longer matters.
    QTest::newRow("Swahili has none: English, and the search stops")
        << "full" << none << QStringList {"sw", "en-US", "de-DE"} << QStringList {"qt_en", "en"} << "full/en";
    // "plain" lacks qt_de, so de-DE is skipped although it comes first. en-GB is accepted as
    // English, and just en is installed.
    QTest::newRow("no toolkit catalogue: English still qualifies, German does not")
        << "plain" << none << QStringList {"de-DE", "en-GB"} << QStringList {"en"} << "plain/en";
    // With nothing installed, the probe shows its source text, "catalogue".
    QTest::newRow("a language without any catalogue") << "full" << none << QStringList {"fr-FR", "sw"}
                                                      << QStringList() << "catalogue";
    QTest::newRow("no UI language") << "full" << none << QStringList() << QStringList() << "catalogue";
    // Qt asks the translator installed last first, so with fr and then de the probe shows the
    // German text. The UI language en-US has no say here.
    QTest::newRow("configured: in their order, no toolkit catalogue, missing ones skipped")
        << "full" << QStringList {"fr", "xx", "de"} << QStringList {"en-US"} << QStringList {"fr", "de"}
        << "full/de";
}

void tst_Translations::install()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, configured);
    QFETCH(QStringList, uiLanguages);
    QFETCH(QStringList, installed);

    const QString directory = BuildTree::path(QStringLiteral(CATALOGUES_PATH "/") + folder);
    const QStringList files = installTranslations(qApp, configured, uiLanguages, directory);
    QStringList names;
    for (const QString &file : files) {
        // Each returned path must lie directly in the requested folder; the names alone would not
        // show that.
        QCOMPARE(QFileInfo(file).absolutePath(), QFileInfo(directory).absoluteFilePath());
        // Strips just the last suffix, so a file qt_de.qm gives qt_de.
        names.append(QFileInfo(file).completeBaseName());
    }
    QCOMPARE(names, installed);
    // translate() returns the source text when no installed translator knows it, which the rows
    // without a catalogue expect.
    QTEST(QCoreApplication::translate("Probe", "catalogue"), "shown");
    // Catalogues that did not load left no translator behind.
    QCOMPARE(qApp->findChildren<QTranslator *>(QString(), Qt::FindDirectChildrenOnly).size(), installed.size());
}

// Sets up three cases: a usable font, a file that is no font, and a usable font one folder further
// down.
void tst_Translations::fonts()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString font = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    QVERIFY2(QFileInfo::exists(font), "fonts-dejavu-core is missing");
    QVERIFY(QFile::copy(font, dir.filePath("a.ttf")));
    // Opening for writing creates the file, and the temporary QFile closes it at the end of the
    // statement, leaving it empty.
    QVERIFY(QFile(dir.filePath("b.ttf")).open(QIODevice::WriteOnly)); // not a font
    QVERIFY(QDir(dir.path()).mkdir("below"));
    QVERIFY(QFile::copy(font, dir.filePath("below/c.ttf")));

    // Must be announced before the call. The test also fails if the warning does not come, so
    // b.ttf has to be tried and rejected.
    QTest::ignoreMessage(QtWarningMsg, "Failed to register font!");
    // The nested font is valid, so its absence from the result shows that subfolders are not
    // searched.
    QCOMPARE(registerFonts(dir.path()), QStringList {dir.filePath("a.ttf")});
}

QTEST_MAIN(tst_Translations)

#include "tst_translations.moc"
