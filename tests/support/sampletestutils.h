// SPDX-License-Identifier: LGPL-2.1-or-later
// The sample product of examples/sample as the tests use it: built by the installer builder,
// its bundles copied with another program in them, and installed without a window by the
// test-hooks build of the program.
#ifndef SAMPLETESTUTILS_H
#define SAMPLETESTUTILS_H

#include "filetestutils.h"
#include "programtestutils.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

namespace SampleTest {

// The name of the sample's installer bundles and programs, and of its maintenance tool.
const QString InstallerName = QStringLiteral("OvrinSampleInstaller");
const QString ToolName = QStringLiteral("SampleMaintenanceTool");

// The product directory of the sample, examples/sample.
QString productDirectory();

inline QString program(const QString &bundle, const QString &name = InstallerName)
{
    return bundle + QStringLiteral("/Contents/MacOS/") + name;
}

inline QString bundle(const QString &output, const QString &kind)
{
    return QStringLiteral("%1/%2/%3.app").arg(output, kind, InstallerName);
}

inline QString contentFile(const QString &bundle)
{
    return bundle + QStringLiteral("/Contents/Resources/installer.dat");
}

// Runs the builder on the product: the installers and the repository land below output.
inline ProgramTest::Run build(const QString &builder, const QString &product, const QString &output,
                              const QString &repositoryUrl, const QStringList &extra = {})
{
    return ProgramTest::run(builder, QStringList {QStringLiteral("--repository-url"), repositoryUrl} + extra
                                         + QStringList {product, output});
}

// Builds the sample into output again, its repository from scratch, with the update or without.
inline ProgramTest::Run rebuild(const QString &builder, const QString &output, const QString &repositoryUrl,
                                bool withUpdate)
{
    QDir(output + QStringLiteral("/repository")).removeRecursively();
    return build(builder, productDirectory(), output, repositoryUrl,
                 withUpdate ? QStringList() : QStringList {QStringLiteral("--without-update")});
}

// A copy of the bundle at target whose program is replaced by programFile (the test-hooks build).
inline bool copyWithProgram(const QString &bundle, const QString &target, const QString &programFile)
{
    const QString name = QFileInfo(bundle).completeBaseName();
    return FileTest::copyTree(bundle, target) && QFile::remove(program(target, name))
           && QFile::copy(programFile, program(target, name));
}

// Installs the default selection from the installer bundle into target with the test-hooks
// build, which also writes the maintenance tool, from toolProgram.
inline ProgramTest::Run install(const QString &installerBundle, const QString &testHooksProgram,
                                const QString &toolProgram, const QString &target, const QString &home)
{
    const QString copy = QFileInfo(installerBundle).absolutePath() + QStringLiteral("/hooks/")
                         + QFileInfo(installerBundle).fileName();
    QDir(copy).removeRecursively();
    if (!copyWithProgram(installerBundle, copy, testHooksProgram)) {
        ProgramTest::Run failed;
        failed.err = "<cannot copy " + installerBundle.toLocal8Bit() + '>';
        return failed;
    }
    return ProgramTest::run(
        program(copy), {QStringLiteral("TargetDir=") + target},
        {{QStringLiteral("OVRIN_TEST_INSTALL"), toolProgram}, {QStringLiteral("HOME"), home}});
}

} // namespace SampleTest

#endif // SAMPLETESTUTILS_H
