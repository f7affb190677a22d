// SPDX-License-Identifier: LGPL-2.1-or-later
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "qprocesswrapper.h"
#include "qsettingswrapper.h"
#include "sysinfo.h"
#include "updateoperation.h"
#include "updateoperationfactory.h"
#include "versioncompare.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTextCodec>
#include <QTextStream>
#include <QThreadPool>
#include <QtConcurrent>

#include <memory>

#ifndef OVRIN_MULTIARCH
// Empty unless the build defines it, in which case defaultLibraryDirectories() also lists the
// multiarch subdirectories.
#define OVRIN_MULTIARCH ""
#endif

namespace Ovrin {

namespace {

// Gives null for a name Qt does not know, so each caller checks the result. Qt owns the codec;
// callers must not delete it.
QTextCodec *codecByName(const QString &name)
{
    return QTextCodec::codecForName(name.toLocal8Bit());
}

// Brings a path to one spelling, so that killProcess() can compare two of them as plain strings:
// "C:\a\..\b" becomes "C:/b". An empty path stays empty.
QString normalizedProcessPath(const QString &path)
{
    return QDir::cleanPath(QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')));
}

// The library directories of this system, the multiarch ones beside their parents.
QStringList defaultLibraryDirectories()
{
    const QString multiarch = QString::fromLatin1(OVRIN_MULTIARCH);
    QStringList directories;
    // The order is the search order of findPath(). With "x86_64-linux-gnu" as multiarch name it
    // starts "/lib", "/lib/x86_64-linux-gnu", "/usr/lib".
    for (const char *directory : { "/lib", "/usr/lib", "/usr/local/lib" }) {
        directories.append(QLatin1String(directory));
        if (!multiarch.isEmpty())
            directories.append(QLatin1String(directory) + QLatin1Char('/') + multiarch);
    }
    directories.append(QLatin1String("/opt/local/lib"));
    return directories;
}

} // namespace

// Expects the extension without its dot: "txt" looks up ".txt/Default". Only the presence of a
// value counts, not its content.
bool PackageManagerCore::isFileExtensionRegistered(const QString &extension) const
{
    const QSettingsWrapper settings(QLatin1String("HKEY_CLASSES_ROOT"), QSettingsWrapper::NativeFormat);
    return settings.value(QString::fromLatin1(".%1/Default").arg(extension)).isValid();
}

// True for a directory as well, and false for a link whose target is missing. Variables in the
// path are not replaced here.
bool PackageManagerCore::fileExists(const QString &filePath) const
{
    return QFileInfo::exists(filePath);
}

// Gives a null string when the file cannot be opened or the codec is unknown. Text mode turns
// "\r\n" into "\n".
QString PackageManagerCore::readFile(const QString &filePath, const QString &codecName) const
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextCodec *codec = codecByName(codecName);
    if (!codec)
        return QString();
    QTextStream stream(&file);
    // By default QTextStream still looks for a UTF-16 or UTF-32 byte order mark, and one that it
    // finds takes precedence over this codec.
    stream.setCodec(codec);
    return stream.readAll();
}

bool PackageManagerCore::isProcessRunning(const QString &name) const
{
    // Every file name up to its first dot is empty for a hidden file; an empty name finds nothing.
    if (name.isEmpty())
        return false;
    return PackageManagerCorePrivate::isProcessRunning(name, RivoUpdater::runningProcesses());
}

// True means that nothing is left to do: the process was killed, or no process has this path. Only
// the first match is handled, and its result is returned.
bool PackageManagerCore::killProcess(const QString &absoluteFilePath) const
{
    const QString path = normalizedProcessPath(replaceVariables(absoluteFilePath));
    // An empty path would pick a process whose path could not be read.
    if (path.isEmpty())
        return true;
    const QList<RivoUpdater::ProcessInfo> processes = RivoUpdater::runningProcesses();
    for (const RivoUpdater::ProcessInfo &process : processes) {
        if (normalizedProcessPath(process.name) != path)
            continue;
        qDebug().nospace() << "try to kill process " << process.name << " (" << process.id << ")";
        // The kill runs on a pool thread with its own copy of the process entry, while this thread
        // waits in an event loop instead of blocking.
        const bool killed = waitInEventLoop(QtConcurrent::run(
            QThreadPool::globalInstance(), [process] { return RivoUpdater::killProcess(process, 30000); }));
        qDebug() << process.name << "killed!";
        return killed;
    }
    return true;
}

void PackageManagerCore::setDependsOnLocalInstallerBinary()
{
    d->m_dependsOnLocalInstallerBinary = true;
}

bool PackageManagerCore::dependsOnLocalInstallerBinary() const
{
    return d->m_dependsOnLocalInstallerBinary;
}

bool PackageManagerCore::localInstallerBinaryUsed()
{
    return true;
}

// Returns the decoded standard output followed by the exit code. An empty list stands for a
// program that did not start or for an unknown codec, so callers must check the size before they
// read an entry.
QList<QVariant> PackageManagerCore::execute(const QString &program, const QStringList &arguments,
                                            const QString &stdIn, const QString &stdInCodec,
                                            const QString &stdOutCodec) const
{
    const QString replacedProgram = replaceVariables(program);
    const QStringList replacedArguments = replaceVariables(arguments);
    // A left-out input stays null.
    const QString input = stdIn.isNull() ? QString() : replaceVariables(stdIn);

    QProcessWrapper process;
    // The null check decides, not emptiness: an input that is empty but not null still opens the
    // program for writing and needs a valid input codec.
    process.start(replacedProgram, replacedArguments,
                  input.isNull() ? QIODevice::ReadOnly : QIODevice::ReadWrite);
    if (!process.waitForStarted(30000))
        return QList<QVariant>();

    if (!input.isNull()) {
        QTextCodec *codec = codecByName(stdInCodec);
        // The program already runs at this point, so it is ended and waited for before the call
        // gives up.
        if (!codec) {
            process.kill();
            process.waitForFinished(30000);
            return QList<QVariant>();
        }
        process.write(codec->fromUnicode(input));
    }
    // Also without input: a program that reads its input would otherwise wait for ever, and
    // so would this call.
    process.closeWriteChannel();

    // There is no time limit: the call lasts as long as the program does.
    process.waitForFinished(-1);

    // Looked up only after the program has ended, so an unknown output codec gives an empty list
    // although the program did its work.
    QTextCodec *codec = codecByName(stdOutCodec);
    if (!codec)
        return QList<QVariant>();
    const QString output = codec->toUnicode(process.readAllStandardOutput());
    return QList<QVariant>() << output << process.exitCode();
}

// Tells only whether the program started; its output and exit code are not available. Without a
// working directory it inherits the one of this process.
bool PackageManagerCore::executeDetached(const QString &program, const QStringList &arguments,
                                         const QString &workingDirectory) const
{
    const QString replacedProgram = replaceVariables(program);
    const QString replacedDirectory = replaceVariables(workingDirectory);
    const QStringList replacedArguments = replaceVariables(arguments);
    qDebug() << "run application as detached process:" << replacedProgram << replacedArguments
             << replacedDirectory;
    // Always the current user's own start, never through the privileged server.
    if (workingDirectory.isEmpty())
        return QProcess::startDetached(replacedProgram, replacedArguments);
    return QProcess::startDetached(replacedProgram, replacedArguments, replacedDirectory);
}

// The name is passed as Latin-1 and the value is read as UTF-8. An unset variable gives an empty
// string.
QString PackageManagerCore::environmentVariable(const QString &name) const
{
    if (name.isEmpty())
        return QString();
    return QString::fromUtf8(qgetenv(name.toLatin1().constData()));
}

bool PackageManagerCore::operationExists(const QString &name)
{
    return RivoUpdater::UpdateOperationFactory::instance().containsKey(name);
}

// Runs one operation outside the recorded ones: it is destroyed on return, so it cannot be undone
// later. An unknown name gives false.
bool PackageManagerCore::performOperation(const QString &name, const QStringList &arguments)
{
    std::unique_ptr<RivoUpdater::UpdateOperation> operation(
        RivoUpdater::UpdateOperationFactory::instance().createProduct(name, this));
    if (!operation)
        return false;

    operation->setArguments(replaceVariables(arguments));
    // The backup must come before the perform step, because the undo below relies on what it
    // saved.
    operation->backup();
    if (!PackageManagerCorePrivate::performOperationThreaded(operation.get(), PackageManagerCorePrivate::Perform)) {
        PackageManagerCorePrivate::performOperationThreaded(operation.get(), PackageManagerCorePrivate::Undo);
        return false;
    }
    return true;
}

// With ">=1.2" and version "1.3" the scan stops at length 2 with equal and greater set. The texts
// differ, but "1.2" compares lower than "1.3", so the result is true. "<>1.2" accepts versions on
// either side.
bool PackageManagerCore::versionMatches(const QString &version, const QString &requirement)
{
    // The operator is the leading run of "<", "=" and ">"; "=" when there is none. Dependency
    // lookups ask this for every dependency, so it is scanned by hand.
    int length = 0;
    bool equal = false;
    bool less = false;
    bool greater = false;
    for (; length < requirement.size(); ++length) {
        const QChar c = requirement.at(length);
        if (c == QLatin1Char('='))
            equal = true;
        else if (c == QLatin1Char('<'))
            less = true;
        else if (c == QLatin1Char('>'))
            greater = true;
        else
            break;
    }
    if (length == 0)
        equal = true;
    const QStringRef required = requirement.midRef(length);

    // Equality compares text, not version numbers: "1.0" does not satisfy "=1.0.0".
    if (equal && version == required)
        return true;
    // The required version is the first argument, so a positive result means that the given
    // version is the lower one.
    if (less && RivoUpdater::compareVersion(required.toString(), version) > 0)
        return true;
    if (greater && RivoUpdater::compareVersion(required.toString(), version) < 0)
        return true;
    return false;
}

// Given paths replace the default directories. The pattern loop is the outer one, so "libz.so" in
// the last directory is preferred to "libz.so.1" in the first.
QString PackageManagerCore::findLibrary(const QString &name, const QStringList &paths)
{
    const QStringList directories = paths.isEmpty() ? defaultLibraryDirectories() : paths;
    // Without the development files only the versioned names of a shared library exist.
    for (const char *pattern : { "lib%1.so", "lib%1.so.*", "lib%1.a" }) {
        const QString path = findPath(QString::fromLatin1(pattern).arg(name), directories);
        if (!path.isEmpty())
            return path;
    }
    return QString();
}

// The name is a wildcard filter, matched without regard to case. The first directory with a
// matching file decides; among several matches there the choice is unspecified, because the
// entries are not sorted.
QString PackageManagerCore::findPath(const QString &name, const QStringList &paths)
{
    for (const QString &path : paths) {
        const QDir directory(path);
        const QStringList entries
            = directory.entryList(QStringList(name), QDir::Files | QDir::Hidden, QDir::NoSort);
        if (!entries.isEmpty())
            return directory.absoluteFilePath(entries.first());
    }
    return QString();
}

void PackageManagerCore::setSharedFlag(const QString &key, bool value)
{
    qDebug() << "sharedFlag is deprecated";
    d->m_sharedFlags.insert(key, value);
}

bool PackageManagerCore::sharedFlag(const QString &key) const
{
    qDebug() << "sharedFlag is deprecated";
    // A key that was never set reads as false.
    return d->m_sharedFlags.value(key, false);
}

} // namespace Ovrin
