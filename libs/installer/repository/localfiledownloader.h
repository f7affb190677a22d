// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef RIVOUPDATER_LOCALFILEDOWNLOADER_H
#define RIVOUPDATER_LOCALFILEDOWNLOADER_H

#include "filedownloader.h"

#include <memory>

namespace RivoUpdater {

// Downloader for "file" URLs: copies the local file chunk by chunk from a zero-interval timer,
// into the named result file or a new temporary file, with the usual progress signals.
class LocalFileDownloader : public FileDownloader
{
    Q_OBJECT
    Q_DISABLE_COPY(LocalFileDownloader)

public:
    explicit LocalFileDownloader(QObject *parent = nullptr);
    ~LocalFileDownloader() override;

    bool canDownload() const override;
    bool isDownloaded() const override;
    QString downloadedFileName() const override;
    void setDownloadedFileName(const QString &name) override;
    LocalFileDownloader *clone(QObject *parent = nullptr) const override;

public Q_SLOTS:
    void cancelDownload() override;

protected:
    void onError() override;
    void onSuccess() override;
    void timerEvent(QTimerEvent *event) override;

private Q_SLOTS:
    void doDownload() override;

private:
    void copyChunk();
    void fail(const QString &message);

    class Private;
    const std::unique_ptr<Private> d;
};

} // namespace RivoUpdater

#endif // RIVOUPDATER_LOCALFILEDOWNLOADER_H
