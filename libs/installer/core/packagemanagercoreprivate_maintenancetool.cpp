// SPDX-License-Identifier: LGPL-2.1-or-later
// Writing the maintenance tool: the program copy, its data file and its settings files.
#include "packagemanagercore_p.h"

#include "adminauthorization.h"
#include "binarycontent.h"
#include "constants.h"
#include "errors.h"
#include "fileio.h"
#include "fileutils.h"
#include "localpackagehub.h"
#include "maintenancesettings.h"
#include "messageboxhandler.h"
#include "progresscoordinator.h"
#include "qsettingswrapper.h"
#include "remoteclient.h"
#include "selfrestarter.h"
#include "streamio.h"
#include "updateoperation.h"
#include "savefile.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryFile>
#include <QTextStream>

#include <private/qabstractfileengine_p.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

namespace Ovrin {

namespace {

// Keys of the settings file, shared by writeMaintenanceConfigFiles() and
// readMaintenanceConfigFiles(). Changing one makes the entry of existing installations unreadable.
const QString scVariables = QStringLiteral("Variables");
const QString scDefaultRepositories = QStringLiteral("DefaultRepositories");
const QString scFilesForDelayedDeletion = QStringLiteral("FilesForDelayedDeletion");

// Replaces to by from in one step, so a reader sees the old file or the new one, never neither.
// Through the engine the name has, so that it is the privileged server's rename while it serves.
bool renameOver(const QString &from, const QString &to, QString *error)
{
    // The caller owns the engine that create() returns, hence the smart pointer.
    const std::unique_ptr<QAbstractFileEngine> engine(QAbstractFileEngine::create(from));
    if (engine->renameOverwrite(to))
        return true;
    *error = engine->errorString();
    return false;
}

// Whether path names an entry strictly inside directory, with the links of its parent resolved.
bool isInsideDirectory(const QString &path, const QString &directory)
{
    // A relative path would depend on the current directory, so it is refused.
    if (path.isEmpty() || directory.isEmpty() || QDir::isRelativePath(path))
        return false;
    // A canonical path is empty when the directory does not exist, which ends in false below:
    // whatever cannot be resolved counts as outside.
    const QString root = QFileInfo(directory).canonicalFilePath();
    // Only the parent gets its links resolved. The last part stays as it is, so a link is judged
    // by where it lies and not by where it points.
    const QFileInfo entry(QDir::cleanPath(path));
    const QString parent = QFileInfo(entry.absolutePath()).canonicalFilePath();
    if (root.isEmpty() || parent.isEmpty() || entry.fileName().isEmpty())
        return false;
    // The added slash keeps "/opt/app2/x" from counting as inside "/opt/app". A root that is "/"
    // already ends with one and gets no second. The directory itself does not count, since its
    // parent lies above it.
    return parent == root || parent.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

// Keeps the paths inside directory; the others are dropped with a warning.
QStringList pathsInside(const QStringList &paths, const QString &directory)
{
    QStringList inside;
    for (const QString &path : paths) {
        if (isInsideDirectory(path, directory))
            inside.append(path);
        else
            qWarning() << "Ignoring file for delayed deletion outside the target directory:" << path;
    }
    return inside;
}

// Builds the 48 bytes (six 64-bit values) that writeMaintenanceToolBinary() puts into the bundle
// as "installer.dat". They end with AppendedDataCookie, the one writeMaintenanceTool() looks for
// in that file; the real data file ends with DataFileCookie.
QByteArray stubDataFile()
{
    QByteArray stub;
    QDataStream stream(&stub, QIODevice::WriteOnly);
    // QDataStream writes big-endian unless told otherwise.
    stream.setByteOrder(QDataStream::LittleEndian);
    stream << qint64(0) << qint64(0) << qint64(0) << qint64(32) << qint64(UninstallerMarker)
           << qint64(AppendedDataCookie);
    return stub;
}

// Leaves path readable and writable by its owner only, made empty when it is missing (created
// tells); false when that fails.
bool keepPrivate(const QString &path, bool *created)
{
    QFile file(path);
    if (file.exists()) {
        // The mask only takes rights away: 0644 becomes 0600. Rights that the owner lacks are not
        // added.
        return file.setPermissions(file.permissions()
                                   & (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser));
    }
    // NewOnly fails when the file has appeared since the check above, so a file made by someone
    // else is not taken over. The flag created is set only past this point; the caller must start
    // it as false.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    *created = true;
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

// Elevates when a file cannot be made in directory; true when this call elevated. A run that
// already has the rights keeps them: the caller's drop must not end them.
bool gainAdminRightsUnlessWritable(const QString &directory)
{
    if (RemoteClient::instance().isActive() || AdminAuthorization::hasAdminRights())
        return false;
    // Creating a real file also notices a read-only file system, which permission bits would not
    // show. The probe is deleted when it goes out of scope.
    QTemporaryFile probe(directory + QLatin1String("/testjsfdjlkdsjflkdsjfldsjlfds")
                         + QString::number(QRandomGenerator::global()->bounded(1000)));
    if (probe.open() && probe.isWritable())
        return false;
    return PackageManagerCore::gainAdminRights();
}

// Accepts null, so the result of createOwnedOperation() can be passed straight on. The backup goes
// first, since an undo needs the state from before the perform step.
void performSteps(RivoUpdater::UpdateOperation *operation, bool backup)
{
    if (!operation)
        return;
    if (backup)
        PackageManagerCorePrivate::performOperationThreaded(operation, PackageManagerCorePrivate::Backup);
    PackageManagerCorePrivate::performOperationThreaded(operation, PackageManagerCorePrivate::Perform);
}

} // namespace

// For the name "Tool" this is "Tool" in the target directory or, when the running program is in a
// bundle, "Tool.app/Contents/MacOS/Tool" below it. The running program decides, not what the
// target directory holds.
QString PackageManagerCorePrivate::maintenanceToolName() const
{
    QString name = m_data.settings().maintenanceToolName();
    if (isInBundle(QCoreApplication::applicationDirPath()))
        name += QLatin1String(".app/Contents/MacOS/") + name;
    return QStringLiteral("%1/%2").arg(targetDir(), name);
}

// Copies size bytes of input to the tool's path with ".new" added and leaves the tool itself
// alone; writeMaintenanceTool() renames the copy once everything else is written. With
// writeBinaryLayout it also replaces the bundle's "installer.dat" by the stub, at once and not
// under a ".new" name. Every failure but that of the permissions throws Error.
void PackageManagerCorePrivate::writeMaintenanceToolBinary(QFile *input, qint64 size, bool writeBinaryLayout)
{
    const QString newName = maintenanceToolName() + QLatin1String(".new");
    qDebug() << "Writing maintenance tool:" << newName;
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(tr("Writing maintenance tool."));

    // The caller may have read from the file already, and the copy must begin at its first byte.
    if (!input->seek(0)) {
        throw Error(tr("Failed to seek in file %1: %2").arg(input->fileName(), input->errorString()));
    }

    if (writeBinaryLayout) {
        const QString toolDirectory = QFileInfo(newName).absolutePath();
        // The path of "installer.dat" is derived by going up from "Contents/MacOS", so another
        // directory layout would put it in the wrong place.
        if (!toolDirectory.endsWith(QLatin1String("Contents/MacOS")))
            throw Error(tr("Maintenance tool is not a bundle"));
        SaveFile stub(QDir::cleanPath(toolDirectory + QLatin1String("/../Resources/installer.dat")));
        try {
            if (!openSaveFile(&stub, false))
                throw Error(stub.errorString());
            commitSaveFile(&stub, stubDataFile());
        } catch (const Error &error) {
            throw Error(tr("Cannot write maintenance tool data to %1: %2").arg(stub.fileName(), error.message()));
        }
    }

    // A file left by an interrupted write.
    QFile old(newName);
    // exists() follows links and is false for one whose target is missing; the second test catches
    // that case. remove() then deletes the link, not its target.
    if ((old.exists() || QFileInfo(newName).isSymLink()) && !old.remove())
        throw Error(tr("Cannot remove data file \"%1\": %2").arg(newName, old.errorString()));

    SaveFile out(newName);
    // Errors are caught and thrown again only to add the file name. commit() is reached only after
    // the whole copy succeeded.
    try {
        if (!openSaveFile(&out, false))
            throw Error(out.errorString());
        appendData(&out, input, size);
        if (!out.commit())
            throw Error(out.errorString());
    } catch (const Error &error) {
        throw Error(tr("Cannot write maintenance tool to \"%1\": %2").arg(newName, error.message()));
    }

    // Rights are added to those the new file has: 0600 becomes 0755. A failure is only logged and
    // does not stop the write.
    if (QFile::setPermissions(newName, QFile::permissions(newName) | QFile::WriteUser | QFile::ExeUser
                                           | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                           | QFile::ExeOther)) {
        qDebug() << "Wrote permissions for maintenance tool.";
    } else {
        qDebug() << "Failed to write permissions for maintenance tool.";
    }
}

// Writes, from the current position of output: the resources, the operations, an empty collection
// block, the ranges of all these, and the closing values. input must be the open file that layout
// was read from, because the segments are offsets into it. The caller adds the cookie that ends
// the block.
void PackageManagerCorePrivate::writeMaintenanceToolBinaryData(
    QFileDevice *output, QFile *input, const QList<RivoUpdater::UpdateOperation *> &performedOperations,
    const BinaryLayout &layout)
{
    // The stored ranges are relative to this position, so the block does not depend on where in
    // the file it starts.
    const qint64 dataBlockStart = output->pos();
    QVector<Range<qint64>> resourceSegments;
    // A copy, because a replacement below takes the place of the first segment.
    QVector<Range<qint64>> inputSegments = layout.metaResourceSegments;

    const QString replacement = m_core->value(QStringLiteral("DefaultResourceReplacement"));
    if (!replacement.isEmpty()) {
        QFile file(replacement);
        // When the replacement cannot be opened, the old segments are all kept and the write goes
        // on.
        if (file.open(QIODevice::ReadOnly)) {
            // The range must be taken before the data is appended, since appending moves
            // output->pos(). The same holds for the segments below.
            resourceSegments.append(Range<qint64>::fromStartAndLength(output->pos(), file.size()));
            appendData(output, &file, file.size());
            if (!inputSegments.isEmpty())
                inputSegments.removeFirst();
            file.remove();
            // The file is gone now; clearing the value keeps a later write from looking for it.
            m_core->setValue(QStringLiteral("DefaultResourceReplacement"), QString());
        } else {
            qWarning() << "Cannot replace default resource with" << QDir::toNativeSeparators(replacement);
        }
    }

    for (const Range<qint64> &segment : qAsConst(inputSegments)) {
        if (!input->seek(segment.start())) {
            throw Error(tr("Failed to seek in file %1: %2").arg(input->fileName(), input->errorString()));
        }
        resourceSegments.append(Range<qint64>::fromStartAndLength(output->pos(), segment.length()));
        appendData(output, input, segment.length());
    }

    const qint64 operationsStart = output->pos();
    // The count stands both before and after the operations. With no operations the section is
    // just these two zeros.
    appendInt64(output, performedOperations.count());
    for (RivoUpdater::UpdateOperation *operation : performedOperations) {
        appendString(output, operation->name());
        appendString(output, RivoUpdater::documentText(operation->toXml()));
        // Keeps the user interface alive during a long list. Event handlers can therefore run in
        // the middle of the write.
        QCoreApplication::processEvents();
    }
    appendInt64(output, performedOperations.count());
    const qint64 operationsEnd = output->pos();

    // An empty resource-collection block: no bodies, an index without entries.
    appendInt64(output, 0);
    // The range stored for the index covers only the two values that follow, not the zero written
    // just before.
    const qint64 indexStart = output->pos();
    appendInt64(output, 0);
    appendInt64(output, 0);
    const qint64 indexEnd = output->pos();

    // The order of the ranges is part of the format: the index, then each resource, then the
    // operations, then the number of resources.
    appendInt64Range(output, Range<qint64>::fromStartAndEnd(indexStart, indexEnd).moved(-dataBlockStart));
    for (const Range<qint64> &segment : qAsConst(resourceSegments))
        appendInt64Range(output, segment.moved(-dataBlockStart));
    appendInt64Range(output, Range<qint64>::fromStartAndEnd(operationsStart, operationsEnd).moved(-dataBlockStart));
    appendInt64(output, resourceSegments.count());
    // The size of the whole block. The 24 bytes are the three 64-bit values still to come: this
    // size, the marker, and the cookie appended by writeMaintenanceDataFile(). With 196 bytes
    // written so far the value is 220.
    appendInt64(output, output->pos() - dataBlockStart + 24);
    appendInt64(output, UninstallerMarker);
}

// Writes new files under ".new" names, then the settings, and only then renames the data file and
// the tool into place. The list is taken by value because it is extended and sorted here. On
// failure it sets the status to Failure, removes the ".new" files and throws Error; on success the
// operations of this run join the restored ones.
void PackageManagerCorePrivate::writeMaintenanceTool(QList<RivoUpdater::UpdateOperation *> performedOperations)
{
    const QString target = targetDir();
    const QString toolPath = maintenanceToolName();
    const QString toolDirectory = QFileInfo(toolPath).absolutePath();
    const QString runningDirectory = QCoreApplication::applicationDirPath();

    const bool gainedAdminRights = gainAdminRightsUnlessWritable(target);

    if (!QDir(toolDirectory).exists()) {
        RivoUpdater::UpdateOperation *mkdir = createOwnedOperation(QStringLiteral("Mkdir"));
        mkdir->setArguments(QStringList(toolDirectory));
        performSteps(mkdir, true);
        // Recorded, so that undoing the installation removes the directory again.
        performedOperations.append(takeOwnedOperation(mkdir));
        m_currentRunOperations.append(mkdir);
    }

    if (isInstaller() && isInBundle(runningDirectory))
        copyBundleFiles(runningDirectory, toolDirectory, toolPath);

    const QString dataFile = maintenanceDataFile();
    const QString newDataFile = dataFile + QLatin1String(".new");
    const QString newTool = toolPath + QLatin1String(".new");
    // Each flag is true while its ".new" file exists and is not yet renamed, which tells the error
    // handler what to remove.
    bool newToolWritten = false;
    bool newDataFileWritten = false;

    try {
        bool replacementWritten = false;
        const QString replacement = m_data.replaceVariables(m_stubhostBinary);
        if (!replacement.isEmpty() && QFileInfo::exists(replacement)) {
            qDebug() << "Got a replacement Stubhost binary:" << replacement;
            QFile program(replacement);
            // A replacement that cannot be written does not end the run: newToolWritten stays
            // false, and the installed program is kept or copied below.
            try {
                openForRead(&program);
                writeMaintenanceToolBinary(&program, program.size(), true);
                qDebug() << "Wrote the binary with the new replacement.";
                newToolWritten = replacementWritten = true;
            } catch (const Error &error) {
                qDebug() << error.message();
            }
            program.close();
            // The replacement is removed after a failed write too, and its path is cleared below,
            // so each replacement is tried once.
            if (program.remove()) {
                qDebug() << "Removed Stubhost binary" << replacement << "after updating the maintenance tool.";
            } else {
                qDebug() << "Cannot remove Stubhost binary" << replacement
                         << "after updating the maintenance tool:" << program.errorString();
            }
            m_stubhostBinary.clear();
        } else if (!replacement.isEmpty()) {
            qWarning() << "The current maintenance tool could not be updated." << replacement
                       << "does not exist. Please fix the \"setStubhostBinary(<temp_stubhost_binary_path>)\" "
                          "call in your script.";
        }

        // Declared out here because writeMaintenanceDataFile() still reads the resource segments
        // from this file, at the offsets in layout.
        QFile input;
        BinaryLayout layout;
        bool haveInput = false;
        if (isInstaller()) {
            if (QFileInfo::exists(dataFile)) {
                qWarning() << "Found binary data file" << dataFile
                           << "but deliberately not used. Running as installer requires to read the "
                              "resources from the application binary.";
            }
        } else {
            input.setFileName(dataFile);
            // A data file that is missing or cannot be parsed is not an error here. The file is
            // closed again because setFileName() below expects a closed one, and the bundle's
            // "installer.dat" takes its place.
            try {
                openForRead(&input);
                layout = BinaryContent::binaryLayout(&input, DataFileCookie);
                haveInput = true;
            } catch (const Error &) {
                input.close();
            }
        }
        // Reached on every installer run, and otherwise when the data file was unusable. For a
        // program "T.app/Contents/MacOS/T" the input is "T.app/Contents/Resources/installer.dat".
        if (!haveInput) {
            const QString program = isInstaller() ? installerBinaryPath() : toolPath;
            input.setFileName(QDir::cleanPath(QFileInfo(program).absolutePath()
                                              + QLatin1String("/../Resources/installer.dat")));
            openForRead(&input);
            layout = BinaryContent::binaryLayout(&input, AppendedDataCookie);
            // A replacement written above takes precedence over a copy of the program. The copy
            // comes after input was opened and its layout read, since for an installed tool this
            // call replaces that very "installer.dat". When the data file was usable and there is
            // no replacement, the program is not rewritten at all.
            if (!newToolWritten) {
                QFile programFile(program);
                openForRead(&programFile);
                writeMaintenanceToolBinary(&programFile, programFile.size(), true);
                newToolWritten = true;
            }
        }

        performedOperations = sortOperationsBasedOnComponentDependencies(performedOperations);
        // Set before writeMaintenanceConfigFiles() runs, so that the settings file can record it.
        m_core->setValue(QStringLiteral("installedOperationAreSorted"), QStringLiteral("true"));

        // The data goes into the target directory only as a whole file, renamed over the old one.
        // Appending it to the new program instead would leave a tool that does not start here:
        // the bundle's "installer.dat" always sends it to the data file.
        QFile oldNewDataFile(newDataFile);
        // The link test finds a dangling link, for which exists() is false.
        if ((oldNewDataFile.exists() || QFileInfo(newDataFile).isSymLink()) && !oldNewDataFile.remove()) {
            throw Error(tr("Cannot remove data file \"%1\": %2").arg(newDataFile, oldNewDataFile.errorString()));
        }
        writeMaintenanceDataFile(newDataFile, &input, performedOperations, layout);
        newDataFileWritten = true;

        // The input may be the old data file, which the rename below replaces; all its segments
        // have been copied by now.
        input.close();
        // Comes before both renames, so that a failure to write the settings leaves the old data
        // file and the old tool in place.
        writeMaintenanceConfigFiles();

        QString renameError;
        if (!renameOver(newDataFile, dataFile, &renameError))
            throw Error(tr("Cannot write maintenance tool binary data to %1: %2").arg(dataFile, renameError));
        // The ".new" name no longer exists, so a later error has nothing to remove for it.
        newDataFileWritten = false;
        // No restart is the default, also when no new tool was written; the branch below may turn
        // it on.
        SelfRestarter::setRestartOnQuit(false);

        if (newToolWritten) {
            // Only an update that put in a replacement program, has neither failed nor been
            // canceled, and asked for a hard restart starts the tool again.
            const bool restart = replacementWritten && isUpdater() && m_status != PackageManagerCore::Failure
                && m_status != PackageManagerCore::Canceled && m_needsHardRestart;
            if (!renameOver(newTool, toolPath, &renameError))
                throw Error(tr("Cannot write maintenance tool to \"%1\": %2").arg(toolPath, renameError));
            newToolWritten = false;
            SelfRestarter::setRestartOnQuit(restart);
            qDebug() << "Maintenance tool restart:" << (restart ? "true." : "false.");
        }
    } catch (const Error &error) {
        // What this write left beside the old files goes; the old files stay as they were.
        if (newDataFileWritten)
            QFile::remove(newDataFile);
        if (newToolWritten)
            QFile::remove(newTool);
        // The rights are dropped only after the ".new" files are gone, because removing them may
        // need those rights. Only rights gained by this call are dropped.
        setStatus(PackageManagerCore::Failure);
        if (gainedAdminRights)
            PackageManagerCore::dropAdminRights();
        // Cleared on failure as well, so PackageManagerCore::writeMaintenanceTool() does not try
        // again until something sets it anew.
        m_maintenanceToolWritePending = false;
        throw Error(error.message());
    }

    if (gainedAdminRights)
        PackageManagerCore::dropAdminRights();
    // PackageManagerCore::writeMaintenanceTool() passes both lists joined, so an operation must
    // move from one to the other and not stay in both.
    m_restoredOperations.append(m_currentRunOperations);
    m_currentRunOperations.clear();
    m_maintenanceToolWritePending = false;
}

// Lies directly in the target directory, also when the tool is a bundle: "Tool.dat" beside
// "Tool.app".
QString PackageManagerCorePrivate::maintenanceDataFile() const
{
    return targetDir() + QLatin1Char('/') + m_data.settings().maintenanceToolName() + QLatin1String(".dat");
}

// Writes a complete data file: the block and then DataFileCookie as its last value, by which
// binaryLayout() is asked to find it. path may be the file that input is reading, as in
// storeOperations(), because the new content replaces it only on commit().
void PackageManagerCorePrivate::writeMaintenanceDataFile(
    const QString &path, QFile *input, const QList<RivoUpdater::UpdateOperation *> &operations,
    const BinaryLayout &layout)
{
    SaveFile out(path);
    try {
        if (!openSaveFile(&out, false))
            throw Error(out.errorString());
        writeMaintenanceToolBinaryData(&out, input, operations, layout);
        appendInt64(&out, qint64(DataFileCookie));
        if (!out.commit())
            throw Error(out.errorString());
    } catch (const Error &error) {
        throw Error(tr("Cannot write maintenance tool binary data to %1: %2").arg(path, error.message()));
    }
}

// Replaces the stored operations and keeps the resources of the existing data file, which must
// exist and be readable. The operations are stored in the order given; the tool and the settings
// files are not touched. Errors go to the caller once the rights gained here are dropped.
void PackageManagerCorePrivate::storeOperations(const QList<RivoUpdater::UpdateOperation *> &operations)
{
    const QString dataFile = maintenanceDataFile();
    const bool gainedAdminRights = gainAdminRightsUnlessWritable(targetDir());
    try {
        QFile input(dataFile);
        openForRead(&input);
        const BinaryLayout layout = BinaryContent::binaryLayout(&input, DataFileCookie);
        // Written beside and renamed over the old file: a reader finds the old operations or the new ones.
        writeMaintenanceDataFile(dataFile, &input, operations, layout);
    } catch (const Error &) {
        if (gainedAdminRights)
            PackageManagerCore::dropAdminRights();
        throw;
    }
    if (gainedAdminRights)
        PackageManagerCore::dropAdminRights();
}

// Builds the tool's bundle from that of the running installer. Both directories are the "MacOS"
// ones, so going up one level gives "Contents". The program itself is not copied here;
// writeMaintenanceTool() does that later.
void PackageManagerCorePrivate::copyBundleFiles(const QString &runningDirectory, const QString &toolDirectory,
                                                const QString &toolPath)
{
    const QString source = runningDirectory + QLatin1String("/../");
    const QString destination = toolDirectory + QLatin1String("/../");
    // These copies are not recorded: undoing the stored operations leaves them to the bundle's removal.
    auto run = [this](const QString &name, const QStringList &arguments, bool backup) {
        RivoUpdater::UpdateOperation *operation = createOwnedOperation(name);
        if (operation)
            operation->setArguments(arguments);
        performSteps(operation, backup);
        return operation;
    };

    run(QStringLiteral("Copy"), { source + QLatin1String("PkgInfo"), destination + QLatin1String("PkgInfo") }, true);
    run(QStringLiteral("Copy"), { source + QLatin1String("Info.plist"), destination + QLatin1String("Info.plist") },
        true);

    {
        // Reads the installer's own file and writes the whole patched text over the copy made
        // above.
        QFile sourcePlist(source + QLatin1String("Info.plist"));
        openForRead(&sourcePlist);
        const QString programName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        const QString toolName = QFileInfo(toolPath).baseName();
        QByteArray patched;
        QTextStream in(&sourcePlist);
        QTextStream out(&patched, QIODevice::WriteOnly);
        while (!in.atEnd()) {
            // Only a string element that consists of exactly the program name is changed; a longer
            // text that contains the name stays. Every line is checked, so all keys with that
            // value are renamed.
            out << in.readLine().replace(QLatin1String("<string>") + programName + QLatin1String("</string>"),
                                         QLatin1String("<string>") + toolName + QLatin1String("</string>"))
                << QLatin1Char('\n');
        }
        // The stream buffers its output; without the flush the end of the text could be missing
        // from patched.
        out.flush();
        SaveFile plist(QDir::cleanPath(destination + QLatin1String("Info.plist")));
        if (!openSaveFile(&plist, false)) {
            throw Error(QCoreApplication::translate("Ovrin", "Cannot open file \"%1\" for writing: %2")
                            .arg(QDir::toNativeSeparators(plist.fileName()), plist.errorString()));
        }
        commitSaveFile(&plist, patched);
    }

    // Made before the CopyDirectory step below, which needs its destination to exist. A failure is
    // only logged.
    RivoUpdater::UpdateOperation *menuNib = createOwnedOperation(QStringLiteral("Mkdir"));
    menuNib->setArguments(QStringList(destination + QLatin1String("Resources/qt_menu.nib")));
    if (!menuNib->performOperation())
        qDebug() << "ERROR in Mkdir operation:" << menuNib->errorString();

    run(QStringLiteral("CopyDirectory"),
        { source + QLatin1String("Resources/qt_menu.nib"), destination + QLatin1String("Resources/qt_menu.nib") },
        false);
    run(QStringLiteral("Mkdir"), QStringList(destination + QLatin1String("Resources")), true);
    // The icon keeps the base name of the running installer; it is not renamed to that of the
    // tool.
    const QString icon = QFileInfo(QCoreApplication::applicationFilePath()).baseName() + QLatin1String(".icns");
    run(QStringLiteral("Copy"),
        { source + QLatin1String("Resources/") + icon, destination + QLatin1String("Resources/") + icon }, true);
    // The copy goes into a directory that exists, so it is made first for what the bundle holds.
    for (const QLatin1String directory : { QLatin1String("Frameworks"), QLatin1String("plugins") }) {
        // A directory that the source bundle lacks is not created, which avoids an empty one in
        // the copy.
        if (QFileInfo(source + directory).isDir())
            QDir().mkpath(destination + directory);
        run(QStringLiteral("CopyDirectory"), { source + directory, destination + directory }, false);
    }
}

// Removes the program, then the bundle around it, then the configuration file that lies beside
// whichever of the two is outermost.
void PackageManagerCorePrivate::deleteMaintenanceTool()
{
    const QString target = targetDir();
    const QString program = QFileInfo(installerBinaryPath()).absoluteFilePath();
    // Only the tool inside the target directory goes, never a directory above it. One that is
    // gone already (with the target directory an undone step removed) needs no word.
    if (!isInsideDirectory(program, target)) {
        if (QFileInfo::exists(program))
            qWarning() << "Not removing maintenance tool outside the target directory:" << program;
        return;
    }
    QFile::remove(program);

    QString bundle;
    QString recordDirectory = QFileInfo(program).absolutePath();
    // The bundle is checked on its own: the program can be inside the target directory while its
    // bundle encloses that directory, and then the bundle must stay.
    if (isInBundle(program, &bundle) && isInsideDirectory(bundle, target)) {
        removeDirectoryThreaded(bundle, false);
        // For "/t/Tool.app" the configuration file is looked for in "/t"; without a bundle it is
        // beside the program.
        recordDirectory = QFileInfo(bundle).absolutePath();
    }
    QFile::remove(recordDirectory + QLatin1Char('/') + configurationFileName());
}

// Registration has no effect in this implementation. unregisterMaintenanceTool() is empty to
// match, and registerPath() gives a null string.
void PackageManagerCorePrivate::registerMaintenanceTool()
{
}

void PackageManagerCorePrivate::unregisterMaintenanceTool()
{
}

QString PackageManagerCorePrivate::registerPath()
{
    return QString();
}

// Writes the settings file and "network.xml", the two files that readMaintenanceConfigFiles()
// reads back. A settings file that cannot be written throws, while a network file that cannot be
// opened is only logged.
void PackageManagerCorePrivate::writeMaintenanceConfigFiles()
{
    const Settings &settings = m_data.settings();
    const QString target = targetDir();
    const QString iniPath = target + QLatin1Char('/') + settings.maintenanceToolIniFile();
    const auto writeError = [&iniPath](QSettings::Status status) {
        return Error(tr("Cannot write installer configuration to %1: %2")
                         .arg(iniPath, status == QSettings::AccessError ? tr("Access error") : tr("Format error")));
    };

    QVariantHash variables;
    const QStringList keys = m_data.keys();
    for (const QString &key : keys) {
        // These three are left out, so readMaintenanceConfigFiles() does not bring them into a
        // later run.
        if (key == QLatin1String("RunProgram") || key == QLatin1String("RunProgramArguments")
            || key == QLatin1String("RunProgramDescription")) {
            continue;
        }
        // The target directory in a text value is replaced by a marker, which reading turns back
        // into the directory then in use. A moved installation thus keeps valid paths. Values that
        // do not convert to text are stored unchanged.
        QVariant value = m_data.value(key);
        if (value.canConvert<QString>())
            value = replacePath(value.toString(), target, QLatin1String(scRelocatable));
        variables.insert(key, value);
    }

    // The type must be registered before a Repository can be stored in the settings as a variant.
    Repository::registerMetaType();
    QVariantList repositories;
    const QSet<Repository> defaultRepositories = settings.defaultRepositories();
    // A set has no fixed order, so neither has the stored list; reading puts it back into a set.
    for (const Repository &repository : defaultRepositories)
        repositories.append(QVariant::fromValue(repository));

    // The checked settings format writes the file whole or not at all. A file with credentials is
    // its owner's alone before anything is written into it, and stays so.
    bool createdPrivately = false;
    if (defaultRepositoriesHoldCredentials(settings) && !keepPrivate(iniPath, &createdPrivately))
        throw writeError(QSettings::AccessError);
    // The inner block ends the life of the settings object before the status is judged and the
    // file perhaps removed.
    QSettings::Status status = QSettings::NoError;
    {
        QSettingsWrapper ini(iniPath, QSettingsWrapper::IniFormat);
        ini.setValue(scVariables, variables);
        ini.setValue(scDefaultRepositories, repositories);
        ini.setValue(scFilesForDelayedDeletion, m_filesForDelayedDeletion);
        // Errors of writing show in the status only after the sync, so the status must be read
        // after it.
        ini.sync();
        status = ini.status();
    }
    if (status != QSettings::NoError) {
        // Only a file created by this call is removed; one that was there before is left.
        if (createdPrivately)
            QFile::remove(iniPath);
        throw writeError(status);
    }

    SaveFile network(target + QLatin1String("/network.xml"));
    // The settings file is already written at this point, so returning here leaves it in its new
    // state.
    if (!openSaveFile(&network, networkSettingsHoldCredentials(settings))) {
        qDebug() << "Cannot write" << network.fileName() << network.errorString();
        return;
    }
    try {
        commitSaveFile(&network, networkSettingsXml(settings));
    } catch (const Error &error) {
        throw Error(tr("Cannot write network settings to %1: %2").arg(network.fileName(), error.message()));
    }
}

// Undoes the conversion of writeMaintenanceConfigFiles() for the directory passed in, which is not
// necessarily the current target directory. Missing entries read as empty.
void PackageManagerCorePrivate::readMaintenanceConfigFiles(const QString &targetDir)
{
    Repository::registerMetaType();
    Settings &settings = m_data.settings();
    const QString iniPath = targetDir + QLatin1Char('/') + settings.maintenanceToolIniFile();
    const QSettingsWrapper ini(iniPath, QSettingsWrapper::IniFormat);
    const QVariantHash variables = ini.value(scVariables).toHash();
    const QVariantList storedRepositories = ini.value(scDefaultRepositories).toList();
    const QStringList files = ini.value(scFilesForDelayedDeletion).toStringList();

    // Stored values overwrite those already set under the same key, and each arrives as text
    // whatever type it had when written.
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        m_data.setValue(it.key(), replacePath(it.value().toString(), QLatin1String(scRelocatable), targetDir));

    QSet<Repository> repositories;
    for (const QVariant &repository : qAsConst(storedRepositories))
        repositories.insert(repository.value<Repository>());
    // Without stored repositories the default ones in the settings are kept.
    if (!repositories.isEmpty())
        settings.setDefaultRepositories(repositories);

    // The file is outside input: it names nothing to delete outside the installation.
    m_filesForDelayedDeletion = pathsInside(files, targetDir);

    QFile network(targetDir + QLatin1String("/network.xml"));
    // A missing network file is no error: the settings keep the values they have.
    if (!network.open(QIODevice::ReadOnly))
        return;
    readNetworkSettings(&network, &settings);
}

// Tries each file once. Those that cannot be removed go back into the member, which
// writeMaintenanceConfigFiles() stores, so a later run can try them again.
void PackageManagerCorePrivate::processFilesForDelayedDeletion()
{
    if (m_filesForDelayedDeletion.isEmpty())
        return;
    // The member is emptied first, so that the loop can refill it with the failures while it walks
    // over its own copy.
    const QStringList files = std::exchange(m_filesForDelayedDeletion, QStringList());
    const QString target = targetDir();
    for (const QString &path : files) {
        const QFileInfo info(path);
        // A link whose target is missing does not "exist" but still has to be removed; a path that
        // is really gone is forgotten.
        if (!info.exists() && !info.isSymLink())
            continue;
        // Checked again at the moment of deletion: links in the path may have changed since the
        // list was read, and not every entry need have come from readMaintenanceConfigFiles().
        if (!isInsideDirectory(path, target)) {
            qWarning() << "Ignoring file for delayed deletion outside the target directory:" << path;
            continue;
        }
        // Removing a link removes the link, not what it points to.
        QFile file(path);
        if (!file.remove()) {
            qWarning("Cannot delete file %s: %s", path.toLocal8Bit().constData(),
                     file.errorString().toLocal8Bit().constData());
            m_filesForDelayedDeletion.append(path);
        }
    }
}

QString PackageManagerCore::maintenanceToolName() const
{
    return d->maintenanceToolName();
}

void PackageManagerCore::writeMaintenanceConfigFiles()
{
    d->writeMaintenanceConfigFiles();
}

// Does nothing unless a write is pending, so repeated calls are harmless. An Error does not leave
// this method: it ends in the status and in a message box.
void PackageManagerCore::writeMaintenanceTool()
{
    if (!d->m_maintenanceToolWritePending)
        return;
    try {
        // The earlier operations come first, then those of this run; the callee gets its own
        // joined list and updates both members itself.
        d->writeMaintenanceTool(d->m_restoredOperations + d->m_currentRunOperations);

        // The call above has already dropped the rights it gained, so writing the package list has
        // to ask for them separately.
        const bool gainedAdminRights = gainAdminRightsUnlessWritable(d->targetDir());
        d->m_localPackageHub->writeToDisk();
        if (gainedAdminRights)
            dropAdminRights();
        d->m_maintenanceToolWritePending = false;
    } catch (const Error &error) {
        // The caller sees the failure and its reason in the status.
        d->setStatus(Failure, error.message());
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(), QStringLiteral("WriteError"),
                                    tr("Error writing Maintenance Tool"), error.message(), QMessageBox::Ok,
                                    QMessageBox::Ok);
    }
}

} // namespace Ovrin
