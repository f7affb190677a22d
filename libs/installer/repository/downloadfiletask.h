// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_DOWNLOADFILETASK_H
#define OVRIN_DOWNLOADFILETASK_H

#include "abstractfiletask.h"

#include <QAuthenticator>

#include <memory>

namespace RivoUpdater {
class FileDownloaderProxyFactory;
}

namespace Ovrin {

// Fetches its items in parallel on a pool thread, a few at a time per server, each into its
// target or a new temporary file, with SHA-1 checks and redirects; every failure is stored in
// the future and ends the run.
class DownloadFileTask : public AbstractFileTask
{
    Q_OBJECT
    Q_DISABLE_COPY(DownloadFileTask)

public:
    // A sent request that receives nothing for this long fails.
    static constexpr int DefaultTransferTimeout = 30000;

    DownloadFileTask() = default;
    explicit DownloadFileTask(const QList<FileTaskItem> &items);
    explicit DownloadFileTask(const FileTaskItem &item);
    ~DownloadFileTask() override;

    // Default server credentials for the items that carry none.
    void setAuthenticator(const QAuthenticator &authenticator);
    // Takes ownership; null allowed.
    void setProxyFactory(RivoUpdater::FileDownloaderProxyFactory *factory);

    int transferTimeout() const;
    void setTransferTimeout(int milliseconds);

    void doTask(QFutureInterface<FileTaskResult> &fi) override;

private:
    QAuthenticator m_authenticator;
    std::unique_ptr<RivoUpdater::FileDownloaderProxyFactory> m_proxyFactory;
    int m_transferTimeout = DefaultTransferTimeout;
};

} // namespace Ovrin

#endif // OVRIN_DOWNLOADFILETASK_H
