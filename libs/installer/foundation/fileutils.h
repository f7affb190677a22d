// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_FILEUTILS_H
#define OVRIN_FILEUTILS_H

#include <QFileInfo>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QUrl>

namespace Ovrin {

// Removal. With ignoreErrors a failure is logged as a warning and work goes on; otherwise
// the first failure throws Ovrin::Error.
void removeDirectory(const QString &path, bool ignoreErrors = false);
void removeFiles(const QString &path, bool ignoreErrors = false);
void removeDirectoryThreaded(const QString &path, bool ignoreErrors = false);
void removeSystemGeneratedFiles(const QString &path);

void copyDirectoryContents(const QString &sourceDir, const QString &targetDir);
void moveDirectoryContents(const QString &sourceDir, const QString &targetDir);
void mkdir(const QString &path);
void mkpath(const QString &path);
QString generateTemporaryFileName(const QString &templatePath = QString());

qint64 fileSize(const QFileInfo &fileInfo);

// A bundle is a directory whose name ends in ".app" and that holds "Contents".
bool isBundle(const QFileInfo &fileInfo);
bool isInBundle(const QString &path, QString *bundlePath = nullptr);

// Relocates path from the leading directory before to after; matches whole path components.
QString replacePath(const QString &path, const QString &before, const QString &after);
// replacePath() on each path, with before and after cleaned once for all of them.
QStringList replacePaths(const QStringList &paths, const QString &before, const QString &after);

QString humanReadableSize(const qint64 &size, int precision = 2);

bool isLocalUrl(const QUrl &url);
QString pathFromUrl(const QUrl &url);

// Deletes the directories it holds when asked or when destroyed; never throws.
class TempDirDeleter
{
    Q_DISABLE_COPY(TempDirDeleter)

public:
    explicit TempDirDeleter(const QString &path);
    explicit TempDirDeleter(const QStringList &paths = QStringList());
    ~TempDirDeleter();

    QStringList paths() const;

    void add(const QString &path);
    void add(const QStringList &paths);

    void release(const QString &path);
    void passAndRelease(TempDirDeleter &other, const QString &path);

    void releaseAll();
    void passAndReleaseAll(TempDirDeleter &other);

    void releaseAndDelete(const QString &path);
    void releaseAndDeleteAll();

private:
    QSet<QString> m_paths;
};

} // namespace Ovrin

class RemoveDirectoryThread : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY(RemoveDirectoryThread)

public:
    explicit RemoveDirectoryThread(const QString &path, bool ignoreErrors = false, QObject *parent = nullptr);

    QString error() const { return m_error; }

protected:
    void run() override;

private:
    QString m_path;
    bool m_ignore;
    QString m_error;
};

#endif // OVRIN_FILEUTILS_H
