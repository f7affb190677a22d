// SPDX-License-Identifier: LGPL-2.1-or-later
#include "unziparchivetask.h"

#include "lib7z_extract.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <memory>

namespace Ovrin {

namespace {

// Refuses every file outside one folder of the target directory.
class ConfiningCallback : public Lib7z::ExtractCallback
{
public:
    explicit ConfiningCallback(const QString &folder) : m_folder(folder) { }

    bool prepareForFile(const QString &filePath) override
    {
        // The added slash keeps out siblings with the same beginning: for the folder /t/pkg,
        // /t/pkg/a passes and /t/pkg2/a does not. An empty folder refuses every file.
        if (!m_folder.isEmpty() && filePath.startsWith(m_folder + QLatin1Char('/')))
            return true;
        // Kept so that doTask() can name the offending path in its message.
        m_refused = filePath;
        return false;
    }

    QString refused() const { return m_refused; }

private:
    const QString m_folder;
    QString m_refused;
};

} // namespace

UnzipArchiveException::UnzipArchiveException(const QString &message) : m_message(message) { }

// Both clone() and raise() copy the exception, which is how it gets from the pool thread to the
// thread that waits on the future.
UnzipArchiveException::UnzipArchiveException(const UnzipArchiveException &other) = default;
UnzipArchiveException::~UnzipArchiveException() = default;

// Null and empty differ for the top folder: null, the default, extracts without confinement, while
// an empty string confines and, being no usable name, has every file refused.
UnzipArchiveTask::UnzipArchiveTask(const QString &archive, const QString &targetDirectory,
                                   const QString &topFolder)
    : m_archive(archive),
      m_targetDirectory(targetDirectory),
      m_topFolder(topFolder),
      m_confined(!topFolder.isNull())
{ }

UnzipArchiveTask::~UnzipArchiveTask() = default;

// Failures are stored in the future instead of being thrown. reportFinished() follows on the
// canceled and failed paths too, because a thread waiting on the future would otherwise stay
// blocked.
void UnzipArchiveTask::doTask(QFutureInterface<void> &fi)
{
    fi.reportStarted();
    fi.setExpectedResultCount(1);

    // A cancel that arrives before the start leaves the target untouched; once extraction has
    // begun, this method does not look at the flag again.
    if (fi.isCanceled()) {
        fi.reportFinished();
        return;
    }

    const QString nativeArchive = QDir::toNativeSeparators(m_archive);
    QFile archive(m_archive);
    if (!archive.open(QIODevice::ReadOnly)) {
        fi.reportException(UnzipArchiveException(
            QCoreApplication::translate("Ovrin::MetadataJob", "Cannot open file \"%1\" for reading: %2")
                .arg(nativeArchive, archive.errorString())));
        fi.reportFinished();
        return;
    }

    // The facade writes below the cleaned absolute form of the target.
    const QString target = QDir::cleanPath(QDir(m_targetDirectory).absolutePath());
    std::unique_ptr<ConfiningCallback> callback;
    if (m_confined) {
        // The name has to be a single path component, since "..", "." or "a/b" would denote some
        // other place than a folder directly below the target. An unusable name still gets a
        // callback, one that refuses everything, so the confinement is not silently dropped.
        const bool usable = !m_topFolder.isEmpty() && m_topFolder != QLatin1String(".")
            && m_topFolder != QLatin1String("..") && !m_topFolder.contains(QLatin1Char('/'));
        callback = std::make_unique<ConfiningCallback>(usable ? target + QLatin1Char('/') + m_topFolder
                                                              : QString());
    }

    try {
        Lib7z::extractArchive(&archive, target, callback.get());
    } catch (const Lib7z::SevenZipException &e) {
        QString message = e.message();
        // A refused file surfaces as a general extraction error; the path noted by the callback
        // gives the more exact reason and replaces that text.
        if (callback && !callback->refused().isEmpty()) {
            message = QCoreApplication::translate("Ovrin::MetadataJob",
                                                  "\"%1\" lies outside the folder \"%2\" of the package.")
                          .arg(QDir::toNativeSeparators(callback->refused()), m_topFolder);
        }
        fi.reportException(UnzipArchiveException(
            QCoreApplication::translate("Ovrin::MetadataJob", "Error while extracting archive \"%1\": %2")
                .arg(nativeArchive, message)));
    } catch (...) {
        // Other exceptions are turned into the same type, so whoever waits on the future has one
        // kind of unpacking failure to handle.
        fi.reportException(UnzipArchiveException(
            QCoreApplication::translate("Ovrin::MetadataJob",
                                        "Unknown exception caught while extracting archive \"%1\".")
                .arg(nativeArchive)));
    }
    fi.reportFinished();
}

} // namespace Ovrin
