// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_TESTREPOSITORY_H
#define OVRIN_TESTREPOSITORY_H

#include "abstractfiletask.h"
#include "job.h"
#include "repository.h"

#include <QFutureWatcher>
#include <QTimer>

#include <memory>

namespace Ovrin {

class DownloadFileTask;
class PackageManagerCore;

// Checks one repository: its Updates.xml must arrive within ten seconds and read as a
// repository index. Credential requests of a proxy or of the server are asked for and the
// test runs again; credentials entered for the server end up in repository().
class TestRepository : public Job
{
    Q_OBJECT
    Q_DISABLE_COPY(TestRepository)

public:
    // Milliseconds one attempt may take.
    static constexpr int AttemptTimeout = 10000;

    explicit TestRepository(PackageManagerCore *core = nullptr);
    ~TestRepository() override;

    Repository repository() const { return m_repository; }
    void setRepository(const Repository &repository);

private Q_SLOTS:
    void doStart() override;
    void doCancel() override;
    void onTimeout();
    void downloadCompleted();

private:
    void reset();
    void finishAttempt(int code, const QString &text);
    // After a credential dialog: whether a new attempt follows; a refusal cancels.
    bool goOnAfterDialog(bool accepted);
    void askForProxyCredentials(const AuthenticationRequiredException &e);
    void askForServerCredentials(const AuthenticationRequiredException &e);

    PackageManagerCore *const m_core;
    QTimer m_timer;
    Repository m_repository;
    QFutureWatcher<FileTaskResult> m_xmlTask;
    // The download behind the watcher; released once its future has finished.
    std::unique_ptr<DownloadFileTask> m_download;
    // The directory the index of an attempt is written to; removed with the attempt.
    QString m_directory;
    // A watcher whose future was canceled may still deliver finished later.
    bool m_pending = false;
};

} // namespace Ovrin

#endif // OVRIN_TESTREPOSITORY_H
