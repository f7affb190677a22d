// SPDX-License-Identifier: LGPL-2.1-or-later
// A test program that runs installations as a setup program does: from inside a bundle
// ("<name>.app/Contents/MacOS/<name>", set by the test's RUNTIME_OUTPUT_DIRECTORY) whose
// "installer.dat" holds the configuration, so that a run can write its maintenance tool.
#ifndef INSTALLERBUNDLE_H
#define INSTALLERBUNDLE_H

#include "binarydatabuilder.h"
#include "constants.h"
#include "enginetestutils.h"
#include "filetestutils.h"
#include "fileutils.h"
#include "init.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>
#include <QtTest>

namespace InstallerBundle {

inline bool writeWhole(const QString &path, const QByteArray &content)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit();
}

// Registers the operations and writes the bundle's files around the running test program,
// with the configuration in its "installer.dat"; scratch takes the files made on the way.
// Returns the bundle's path, or an empty string (with a test failure) when that cannot be done.
inline QString prepare(const QString &scratch, const QByteArray &config = EngineTest::demoConfig())
{
    const QtMessageHandler testHandler = qInstallMessageHandler(nullptr);
    Ovrin::init();
    qInstallMessageHandler(testHandler);

    QString bundle;
    if (!Ovrin::isInBundle(QCoreApplication::applicationDirPath(), &bundle)) {
        QTest::qFail("The test program is not inside a bundle", __FILE__, __LINE__);
        return QString();
    }
    const QString contents = bundle + QLatin1String("/Contents");
    const QByteArray executable = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8();
    if (!writeWhole(contents + QLatin1String("/Info.plist"),
                    "<dict>\n<key>CFBundleExecutable</key>\n<string>" + executable + "</string>\n</dict>")
        || !writeWhole(contents + QLatin1String("/PkgInfo"), "APPL????")
        || !FileTest::writeFile(scratch + QLatin1String("/meta/installer-config/config.xml"), config)) {
        QTest::qFail("Cannot write the bundle's files", __FILE__, __LINE__);
        return QString();
    }
    const QString rcc = Ovrin::BinaryDataBuilder::compileResources(scratch + QLatin1String("/meta"),
                                                                   scratch + QLatin1String("/meta.rcc"));
    const QString data = contents + QLatin1String("/Resources/installer.dat");
    QDir().mkpath(QFileInfo(data).absolutePath());
    Ovrin::BinaryDataBuilder builder;
    builder.addMetaResource(rcc);
    builder.setMarker(Ovrin::InstallerMarker);
    builder.writeDataFile(data, Ovrin::AppendedDataCookie);
    return bundle;
}

} // namespace InstallerBundle

#endif // INSTALLERBUNDLE_H
