// SPDX-License-Identifier: LGPL-2.1-or-later
#include "createlocalrepositoryoperation.h"

#include "binarycontent.h"
#include "copydirectoryoperation.h"
#include "errors.h"
#include "fileio.h"
#include "fileutils.h"
#include "lib7z_create.h"
#include "mkdiroperation.h"
#include "packagemanagercore.h"

#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>

namespace Ovrin {

namespace {

// Builds a repository on disk out of an offline installer's own data. performOperation() copies
// the built-in ":/metadata/" tree, reads package names and versions from Updates.xml, then for
// each package packs the metadata into one archive and writes the package's resources beside it.
// Files made or removed on the way are mirrored in AutoHelper's m_files, whose destructor stores
// the list for undo. undoOperation() removes those files, the directories they leave empty and at
// last the directory recorded as "createddir". Signals report progress from 0.0 to 1.0.
const QString scFiles = QStringLiteral("files");
const QString scCreatedDir = QStringLiteral("createddir");
const QString scLocalRepo = QStringLiteral("local-repo");

QString tr(const char *text)
{
    return QCoreApplication::translate("Ovrin::CreateLocalRepositoryOperation", text);
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Names from the installer's data become path parts: each must be one component of its own.
bool isSingleComponent(const QString &name)
{
    // Whole names are compared, so "..a" and "1.0" pass. A slash would lead into another
    // directory, and system calls would cut the name at a null character.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

void dropPath(QStringList *list, const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    // Runs from the end so that removals do not shift entries still to be checked; duplicates go
    // as well.
    for (int i = list->size() - 1; i >= 0; --i) {
        if (QDir::cleanPath(list->at(i)) == clean)
            list->removeAt(i);
    }
}

// Whether path lies strictly below directory.
bool isBelow(const QString &path, const QString &directory)
{
    const QString dir = QDir::cleanPath(directory);
    const QString clean = QDir::cleanPath(path);
    // The root already ends in a slash; the test below would look for "//" and match nothing.
    if (dir == QLatin1String("/"))
        return clean != dir;
    return clean.startsWith(dir + QLatin1Char('/'));
}

} // namespace

// Lives for one perform or undo: on every way out it reports full progress and stores the list
// of files made so far as "files".
class AutoHelper
{
    Q_DISABLE_COPY(AutoHelper)

public:
    explicit AutoHelper(CreateLocalRepositoryOperation *operation) : m_operation(operation) { }
    ~AutoHelper()
    {
        m_operation->emitFullProgress();
        m_operation->setValue(scFiles, m_files);
    }

    // Newest first; undo removes the files in this order.
    QStringList m_files;

private:
    CreateLocalRepositoryOperation *const m_operation;
};

namespace Static {

// Read and write for the owner, read for the others, on every regular file below path.
void fixPermissions(const QString &path)
{
    // Links are left out because setPermissions() would change the file they point to, which may
    // lie elsewhere.
    QDirIterator it(path, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        if (!QFile::setPermissions(file,
                                   QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                                       | QFileDevice::WriteUser | QFileDevice::ReadGroup
                                       | QFileDevice::ReadOther)) {
            throw Ovrin::Error(tr("Cannot set permissions for file \"%1\".").arg(native(file)));
        }
    }
}

void removeDirectory(const QString &path, AutoHelper *helper)
{
    // The qualified name is needed: a plain call would find this function instead of the one in
    // Ovrin.
    Ovrin::removeDirectory(path, false);
    // Only what lay in the directory goes from the list; "config" does not take "configurator".
    for (int i = helper->m_files.size() - 1; i >= 0; --i) {
        const QString file = QDir::cleanPath(helper->m_files.at(i));
        // path is compared as given, so callers have to pass it cleaned.
        if (file == path || isBelow(file, path))
            helper->m_files.removeAt(i);
    }
}

} // namespace Static

CreateLocalRepositoryOperation::CreateLocalRepositoryOperation(PackageManagerCore *core)
    : RivoUpdater::UpdateOperation(core)
{
    setName(QStringLiteral("CreateLocalRepository"));
}

void CreateLocalRepositoryOperation::backup() { }

bool CreateLocalRepositoryOperation::testOperation()
{
    return true;
}

void CreateLocalRepositoryOperation::emitFullProgress()
{
    Q_EMIT progressChanged(1.0);
}

bool CreateLocalRepositoryOperation::performOperation()
{
    AutoHelper helper(this);
    Q_EMIT progressChanged(0.0);

    if (!checkArgumentCount(2))
        return false;

    const QStringList args = arguments();
    const QString dataFile = QFileInfo(args.at(0)).absoluteFilePath();
    // The trailing slash matters to CopyDirectoryOperation: "/tmp/repo/" copies into that
    // directory, whereas "/tmp/repo" would copy into "/tmp".
    const QString repoPath = QFileInfo(args.at(1)).absoluteFilePath() + QLatin1Char('/');
    const QString repoDir = QDir::cleanPath(repoPath);

    try {
        if (packageManager() && !packageManager()->isOfflineOnly())
            throw Ovrin::Error(tr("Installer at \"%1\" needs to be an offline one.").arg(native(dataFile)));

        // The copy below runs without forceOverwrite and would fail on a file that is already
        // there, so an earlier repository is cleared out first.
        if (QFileInfo::exists(repoPath)) {
            Static::fixPermissions(repoPath);
            Ovrin::removeDirectory(repoPath, false);
        }

        RivoUpdater::MkdirOperation mkdir;
        mkdir.setArguments({repoPath});
        mkdir.backup();
        if (!mkdir.performOperation()) {
            setError(mkdir.error(), mkdir.errorString());
            return false;
        }
        // Marks for undo how far up it may remove directories. If it is empty, undo removes just
        // the listed files.
        setValue(scCreatedDir, mkdir.value(scCreatedDir));

        CopyDirectoryOperation copy(packageManager());
        // The slash at the end of the source makes its contents, not a "metadata" directory, land
        // in the repository.
        copy.setArguments({QStringLiteral(":/metadata/"), repoPath});
        connect(&copy, &CopyDirectoryOperation::outputTextChanged, this,
                &CreateLocalRepositoryOperation::outputTextChanged);
        const bool copied = copy.performOperation();
        // Taken over before the result is checked, so undo also removes what a failed copy had
        // made.
        helper.m_files = copy.value(scFiles).toStringList();
        if (!copied) {
            setError(copy.error(), copy.errorString());
            return false;
        }

        Q_EMIT progressChanged(0.25);
        // QFile::copy() carries over the read-only permissions of Qt resources, and on Windows a
        // read-only file cannot be deleted by the later steps.
        Static::fixPermissions(repoPath);

        const QString indexPath = repoPath + QLatin1String("Updates.xml");
        QFile index(indexPath);
        if (!index.exists() || !index.open(QIODevice::ReadOnly))
            throw Ovrin::Error(tr("Cannot open file \"%1\" for reading.").arg(native(indexPath)));
        QDomDocument doc;
        QString parseError;
        if (!doc.setContent(&index, &parseError))
            throw Ovrin::Error(tr("Cannot read file \"%1\": %2").arg(native(indexPath), parseError));
        index.close();

        QMap<QString, QString> versions;
        for (QDomElement package = doc.documentElement().firstChildElement(); !package.isNull();
             package = package.nextSiblingElement()) {
            if (package.tagName() != QLatin1String("PackageUpdate"))
                continue;
            QString name;
            QString version;
            for (QDomElement child = package.firstChildElement(); !child.isNull();
                 child = child.nextSiblingElement()) {
                if (child.tagName() == QLatin1String("Name"))
                    name = child.text();
                else if (child.tagName() == QLatin1String("Version"))
                    version = child.text();
            }
            // A repeated name keeps its last version. A package without a name gets an empty key,
            // which isSingleComponent() refuses in the loop below.
            versions.insert(name, version);
        }

        Q_EMIT progressChanged(0.5);

        QFile data(dataFile);
        openForRead(&data);
        ResourceCollectionManager manager;
        BinaryContent::readBinaryContent(&data, nullptr, &manager, nullptr, AppendedDataCookie);

        Q_EMIT progressChanged(0.65);

        int i = 0;
        const int count = versions.count();
        for (auto it = versions.cbegin(); it != versions.cend(); ++it, ++i) {
            const QString &name = it.key();
            const QString packageDir = repoDir + QLatin1Char('/') + name;
            // Asked before mkpath(), which also succeeds for a directory that came with the copied
            // metadata.
            const bool madeHere = !QFileInfo::exists(packageDir);
            if (!isSingleComponent(name) || !QDir(repoPath).mkpath(name))
                throw Ovrin::Error(tr("Cannot create target directory: \"%1\".").arg(native(packageDir)));
            // Undo removes the listed files and the directories they leave empty: a package
            // directory made here that a failure leaves empty goes now.
            auto dropEmptyPackageDir = qScopeGuard([&] {
                // rmdir() fails on a directory with content, so files listed for undo stay where
                // they are.
                if (madeHere)
                    QDir().rmdir(packageDir);
            });

            // Version "1.0.2" gives "1.0.2meta.7z"; without a version it is plain "meta.7z". The
            // version is free text from the XML, hence the check.
            const QString archiveName = it.value() + QLatin1String("meta.7z");
            if (!isSingleComponent(archiveName)) {
                throw Ovrin::Error(tr("Invalid version \"%1\" of the package \"%2\".").arg(it.value(), name));
            }

            // The archive is built beside the package directory, which it holds.
            const QString tempArchive = repoDir + QLatin1Char('/') + archiveName;
            {
                // The block ends the file object, and with it the open handle, before the archive
                // is renamed. Packages with equal versions share this temporary path, which is
                // free again after each rename.
                QFile archive(tempArchive);
                openForWrite(&archive);
                helper.m_files.prepend(tempArchive);
                Lib7z::createArchive(&archive, {packageDir}, Lib7z::Compression::Normal);
            }

            const QFileInfoList entries
                = QDir(packageDir)
                      .entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                     QDir::NoSort);
            for (const QFileInfo &entry : entries) {
                // The loose files are in the archive now and go. Links go too, even those to
                // directories, but real subdirectories stay.
                if (entry.isDir() && !entry.isSymLink())
                    continue;
                QFile file(entry.filePath());
                if (!file.remove()) {
                    throw Ovrin::Error(
                        tr("Cannot remove file \"%1\": %2").arg(native(file.fileName()), file.errorString()));
                }
                // The list must match the disk: undo stops with an error at a listed file that it
                // cannot remove, which includes one already gone.
                dropPath(&helper.m_files, entry.filePath());
            }

            const QString metaArchive = packageDir + QLatin1Char('/') + archiveName;
            QFile archive(tempArchive);
            if (!archive.rename(metaArchive)) {
                throw Ovrin::Error(tr("Cannot move file \"%1\" to \"%2\": %3")
                                       .arg(native(tempArchive), native(metaArchive), archive.errorString()));
            }
            dropPath(&helper.m_files, tempArchive);
            helper.m_files.prepend(metaArchive);
            Q_EMIT outputTextChanged(metaArchive);

            const ResourceCollection collection = manager.collectionByName(name.toUtf8());
            for (const QSharedPointer<Resource> &resource : collection.resources()) {
                const bool wasOpen = resource->isOpen();
                if (!wasOpen && !resource->open())
                    continue;

                const QByteArray rawName = resource->name();
                // The name is cut at its first null character, so "data.7z" followed by two nulls
                // becomes "data.7z"; without one, indexOf() gives -1 and the full length is used.
                const int nul = rawName.indexOf('\0');
                const QString resourceName
                    = QString::fromUtf8(rawName.constData(), nul < 0 ? rawName.size() : nul);
                if (!isSingleComponent(resourceName)) {
                    // The exception skips the close at the end of the loop body, so a resource
                    // opened here is closed first; one that was open before stays open.
                    if (!wasOpen)
                        resource->close();
                    throw Ovrin::Error(
                        tr("Invalid archive name \"%1\" in the package \"%2\".").arg(resourceName, name));
                }

                const QString target = packageDir + QDir::separator() + resourceName;
                QFile out(target);
                openForWrite(&out);
                // Listed before the copy, so that undo also removes a file that a failure cut short.
                helper.m_files.prepend(target);
                Resource::copyData(resource.data(), &out);
                Q_EMIT outputTextChanged(target);
                if (!wasOpen)
                    resource->close();
            }

            dropEmptyPackageDir.dismiss();
            // i counts from 0: four packages report about 0.65, 0.7125, 0.775 and 0.8375. count is
            // not zero inside the loop.
            Q_EMIT progressChanged(double(0.65f) + 0.25 * double(i) / double(count));
        }

        Q_EMIT progressChanged(0.95);
    } catch (const Lib7z::SevenZipException &e) {
        // Nothing is cleaned up here; what was made so far stays listed for undoOperation().
        setError(OperationFailed, e.message());
        return false;
    } catch (const Ovrin::Error &e) {
        setError(OperationFailed, e.message());
        return false;
    } catch (...) {
        setError(OperationFailed, tr("Unknown exception caught: %1.").arg(QLatin1String(Q_FUNC_INFO)));
        return false;
    }

    try {
        // repoPath ends in a slash, so cleaning turns "/tmp/repo//config" into "/tmp/repo/config",
        // the form the list is compared with.
        Static::removeDirectory(QDir::cleanPath(repoPath + QLatin1String("/installer-config")), &helper);
        Static::removeDirectory(QDir::cleanPath(repoPath + QLatin1String("/config")), &helper);
        const QStringList qrcFiles = QDir(repoPath).entryList({QStringLiteral("*.qrc")}, QDir::Files);
        for (const QString &file : qrcFiles) {
            if (QFile::remove(repoPath + file))
                helper.m_files.removeAll(QDir::cleanPath(repoPath + QLatin1Char('/') + file));
        }
    } catch (...) {
        // The configuration left in the repository does no harm.
    }

    // Set after all the steps that can fail, so a failed perform does not store it.
    setValue(scLocalRepo, repoPath);
    return true;
}

bool CreateLocalRepositoryOperation::undoOperation()
{
    AutoHelper helper(this);
    Q_EMIT progressChanged(0.0);

    const QString createdDir = value(scCreatedDir).toString();
    const QStringList files = value(scFiles).toStringList();
    for (const QString &file : files) {
        Q_EMIT outputTextChanged(tr("Removing file \"%1\".").arg(native(file)));
        if (!QFile::remove(file)) {
            setError(InvalidArguments, tr("Cannot remove file \"%1\".").arg(native(file)));
            return false;
        }
        // Directories emptied by the removal go too, up to the directory that perform created,
        // which is handled below; directories above it were there before.
        QDir dir = QFileInfo(file).dir();
        // With "/tmp/repo" created and "/tmp/repo/pkg/1.0meta.7z" removed, "pkg" goes if it is
        // empty; "/tmp/repo" is not below itself, which ends the loop. A directory that still has
        // content ends it too.
        while (!createdDir.isEmpty() && isBelow(dir.absolutePath(), createdDir)) {
            const QString path = dir.absolutePath();
            if (!dir.cdUp() || !dir.rmdir(path))
                break;
        }
    }
    setValue(scFiles, QStringList());

    const QFileInfo created(createdDir);
    if (createdDir.isEmpty() || created.isRoot() || !created.exists())
        return true;

    removeSystemGeneratedFiles(createdDir);
    // Reset so that the message cannot show an error left by an earlier call.
    errno = 0;
    if (!QDir().rmdir(createdDir)) {
        // Saved at once, since building the message may change errno.
        const int error = errno;
        setError(OperationFailed,
                 tr("Cannot remove directory \"%1\": %2")
                     .arg(native(createdDir), QString::fromLocal8Bit(std::strerror(error))));
        setValue(scFiles, QStringList());
        return false;
    }
    setValue(scFiles, QStringList());
    return true;
}

} // namespace Ovrin
