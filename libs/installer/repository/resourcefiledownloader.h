// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef RIVOUPDATER_RESOURCEFILEDOWNLOADER_H
#define RIVOUPDATER_RESOURCEFILEDOWNLOADER_H

#include "filedownloader.h"

#include <memory>

namespace RivoUpdater {

// Downloader for "resource" URLs (resource:///metadata/Updates.xml names the compiled-in
// resource :/metadata/Updates.xml). Reads the resource chunk by chunk only for its SHA-1 and
// the progress; the result file is the resource itself.
class ResourceFileDownloader : public FileDownloader
{
    Q_OBJECT
    Q_DISABLE_COPY(ResourceFileDownloader)

public:
    explicit ResourceFileDownloader(QObject *parent = nullptr);
    ~ResourceFileDownloader() override;

    bool canDownload() const override;
    bool isDownloaded() const override;
    QString downloadedFileName() const override;
    // The result is the resource; there is nothing to name.
    void setDownloadedFileName(const QString &name) override;
    ResourceFileDownloader *clone(QObject *parent = nullptr) const override;

public Q_SLOTS:
    void cancelDownload() override;

protected:
    void onError() override;
    void onSuccess() override;
    void timerEvent(QTimerEvent *event) override;

private Q_SLOTS:
    void doDownload() override;

private:
    void readChunk();

    class Private;
    const std::unique_ptr<Private> d;
};

} // namespace RivoUpdater

#endif // RIVOUPDATER_RESOURCEFILEDOWNLOADER_H
