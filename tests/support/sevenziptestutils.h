// SPDX-License-Identifier: LGPL-2.1-or-later
// Debian's 7z command, the independent check of the archive code in the tests.
#ifndef SEVENZIPTESTUTILS_H
#define SEVENZIPTESTUTILS_H

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace SevenZipTest {

struct ProcessResult
{
    int exitCode = -1;
    QByteArray output;
};

// Runs Debian's 7z in workDir; standard input gets input. The output has both channels.
inline ProcessResult run7z(const QStringList &arguments, const QString &workDir,
                           const QByteArray &input = QByteArray())
{
    ProcessResult result;
    const QString program = QStandardPaths::findExecutable(QStringLiteral("7z"));
    if (program.isEmpty()) {
        result.output = "7z not found";
        return result;
    }
    QProcess process;
    process.setWorkingDirectory(workDir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted())
        return result;
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(120000))
        return result;
    result.output = process.readAll();
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

} // namespace SevenZipTest

#endif // SEVENZIPTESTUTILS_H
