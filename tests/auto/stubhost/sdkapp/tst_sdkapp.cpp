// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filetestutils.h"
#include "binarydatabuilder.h"
#include "sdkapp.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

using Application = SDKApp<QCoreApplication>;

std::unique_ptr<Application> makeApplication()
{
    static int argc = 1;
    static char name[] = "tst_sdkapp";
    static char *argv[] = {name, nullptr};
    return std::make_unique<Application>(argc, argv);
}

QByteArray cookieBytes(quint64 cookie)
{
    QByteArray bytes(8, '\0');
    qToLittleEndian(cookie, bytes.data());
    return bytes;
}

} // namespace

class tst_SDKApp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void binaryFile_data();
    void binaryFile();
    void datFile_data();
    void datFile();
    void datFileErrors();
    void registerMetaResources();
};

void tst_SDKApp::binaryFile_data()
{
    QTest::addColumn<QStringList>("directories");
    QTest::addColumn<QString>("executableDirectory");
    QTest::addColumn<QString>("expected");

    QTest::newRow("bundle") << QStringList {"A/Tool.app/Contents/MacOS", "A/Tool.app/Contents/Resources"}
                            << "A/Tool.app/Contents/MacOS"
                            << "A/Tool.app/Contents/Resources/installer.dat";
    QTest::newRow("no Resources next to it") << QStringList {"x/bin"} << "x/bin"
                                             << "x/installer.dat";
    QTest::newRow("Resources below, not next to it") << QStringList {"x/bin/Resources"} << "x/bin"
                                                     << "x/installer.dat";
}

void tst_SDKApp::binaryFile()
{
    QFETCH(QStringList, directories);
    QFETCH(QString, executableDirectory);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    for (const QString &directory : qAsConst(directories))
        QVERIFY(QDir(dir.path()).mkpath(directory));
    QCOMPARE(Application::binaryFile(dir.filePath(executableDirectory)), dir.filePath(expected));

    // The program's own: its directory's parent, as the test has no Resources directory.
    const std::unique_ptr<Application> application = makeApplication();
    QCOMPARE(application->binaryFile(),
             QFileInfo(QCoreApplication::applicationDirPath()).absolutePath() + "/installer.dat");
}

void tst_SDKApp::datFile_data()
{
    QTest::addColumn<QString>("bundle"); // made a bundle when not empty
    QTest::addColumn<QString>("contentFile");
    QTest::addColumn<qint64>("marker");
    QTest::addColumn<QString>("expected");

    QTest::newRow("installer in a bundle")
        << "A/Tool.app"
        << "A/Tool.app/Contents/Resources/installer.dat" << qint64(Ovrin::InstallerMarker) << QString();
    QTest::newRow("maintenance tool in a bundle")
        << "A/Tool.app"
        << "A/Tool.app/Contents/Resources/installer.dat" << qint64(Ovrin::UninstallerMarker) << "A/Tool.dat";
    QTest::newRow("maintenance tool outside a bundle")
        << QString() << "x/maintenancetool.bin" << qint64(Ovrin::UninstallerMarker)
        << "x/maintenancetool.dat";
    QTest::newRow("base name ends at the first dot")
        << QString() << "x/my.tool.bin" << qint64(Ovrin::UninstallerMarker) << "x/my.dat";
    QTest::newRow("updater marker") << QString() << "x/maintenancetool.bin" << qint64(Ovrin::UpdaterMarker)
                                    << QString();
}

void tst_SDKApp::datFile()
{
    QFETCH(QString, bundle);
    QFETCH(QString, contentFile);
    QFETCH(qint64, marker);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    if (!bundle.isEmpty())
        QVERIFY(QDir(dir.path()).mkpath(bundle + "/Contents/MacOS"));
    QVERIFY(QDir(dir.path()).mkpath(QFileInfo(contentFile).path()));
    Ovrin::BinaryDataBuilder builder;
    builder.setMarker(marker);
    builder.writeDataFile(dir.filePath(contentFile), Ovrin::AppendedDataCookie);

    const std::unique_ptr<Application> application = makeApplication();
    QCOMPARE(application->datFile(dir.filePath(contentFile)),
             expected.isEmpty() ? QString() : dir.filePath(expected));
    // Relative to the working directory, the same file.
    const QString current = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    const QString relative = application->datFile(contentFile);
    QVERIFY(QDir::setCurrent(current));
    QCOMPARE(relative, expected.isEmpty() ? QString() : dir.filePath(expected));
}

void tst_SDKApp::datFileErrors()
{
    QTemporaryDir dir;
    const std::unique_ptr<Application> application = makeApplication();

    const QString missing = dir.filePath("missing.dat");
    try {
        application->datFile(missing);
        QFAIL("no error for a missing file");
    } catch (const Ovrin::Error &error) {
        QVERIFY2(error.message().startsWith(QString("Cannot open file \"%1\" for reading: ").arg(missing)),
                 qPrintable(error.message()));
    }

    const QString plain = dir.filePath("plain.bin");
    QVERIFY(FileTest::writeFile(plain, QByteArray(100, 'x')));
    try {
        application->datFile(plain);
        QFAIL("no error for a file without data");
    } catch (const Ovrin::Error &error) {
        QVERIFY2(error.message().startsWith("No marker found, stopped after "), qPrintable(error.message()));
    }

    // A cookie with no room for a marker before it is no maintenance tool.
    const QString cookieOnly = dir.filePath("cookie.bin");
    QVERIFY(FileTest::writeFile(cookieOnly, cookieBytes(Ovrin::AppendedDataCookie)));
    QCOMPARE(application->datFile(cookieOnly), QString());
}

void tst_SDKApp::registerMetaResources()
{
    QTemporaryDir dir;
    QVERIFY(FileTest::writeFile(dir.filePath("tree/installer-config/config.xml"), "<Installer/>"));
    QVERIFY(FileTest::writeFile(dir.filePath("other/packages/a/package.xml"), "<Package/>"));
    QVERIFY(FileTest::writeFile(dir.filePath("empty"), QByteArray()));
    const QString config
        = Ovrin::BinaryDataBuilder::compileResources(dir.filePath("tree"), dir.filePath("tree.rcc"));
    const QString package
        = Ovrin::BinaryDataBuilder::compileResources(dir.filePath("other"), dir.filePath("o.rcc"));

    Ovrin::ResourceCollection collection("QResources");
    collection.appendResource(QSharedPointer<Ovrin::Resource>::create(dir.filePath("empty")));
    collection.appendResource(QSharedPointer<Ovrin::Resource>::create(config));
    collection.appendResource(QSharedPointer<Ovrin::Resource>::create(dir.filePath("missing")));
    const auto alreadyOpen = QSharedPointer<Ovrin::Resource>::create(package);
    QVERIFY(alreadyOpen->open());
    QVERIFY(alreadyOpen->seek(3));
    collection.appendResource(alreadyOpen);

    {
        const std::unique_ptr<Application> application = makeApplication();
        application->registerMetaResources(collection);

        QFile file(":/metadata/installer-config/config.xml");
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("<Installer/>"));
        QVERIFY(QFile::exists(":/metadata/packages/a/package.xml"));
        QVERIFY(alreadyOpen->isOpen());
        const auto resources = collection.resources();
        for (const auto &resource : resources) {
            if (resource != alreadyOpen)
                QVERIFY(!resource->isOpen());
        }
    }
    QVERIFY(!QFile::exists(":/metadata/installer-config/config.xml"));
    QVERIFY(!QFile::exists(":/metadata/packages/a/package.xml"));
    QVERIFY(QDir(":/metadata").entryList().isEmpty());
}

QTEST_APPLESS_MAIN(tst_SDKApp)

#include "tst_sdkapp.moc"
