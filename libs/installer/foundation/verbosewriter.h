// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_VERBOSEWRITER_H
#define OVRIN_VERBOSEWRITER_H

#include <QBuffer>
#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QTextStream>

namespace Ovrin {

// Where the collected log goes when it is flushed.
class VerboseWriterOutput
{
public:
    virtual ~VerboseWriterOutput();

    // Returns true when the whole data was written.
    virtual bool write(const QString &fileName, QIODevice::OpenMode openMode, const QByteArray &data) = 0;
};

// Writes through a plain file. A failed or short write is reported and the file is cut back to
// its size before the call.
class PlainVerboseWriterOutput : public VerboseWriterOutput
{
public:
    bool write(const QString &fileName, QIODevice::OpenMode openMode, const QByteArray &data) override;
};

// The process-wide log buffer: collects every log line of the run until it is flushed once into
// the log file. The last flush attempt happens when it is destroyed at process exit.
class VerboseWriter
{
    Q_DISABLE_COPY(VerboseWriter)

public:
    // Created on first call; null once destroyed during process exit.
    static VerboseWriter *instance();

    void appendLine(const QString &line);
    void setFileName(const QString &path);

    // Appends the header and the collected lines to the log file through output. Returns true
    // without writing when there is no file name, the log was already written or the file's
    // directory does not exist; returns false and keeps every line when output fails.
    bool flush(VerboseWriterOutput *output);

private:
    VerboseWriter();
    ~VerboseWriter();

    QTextStream m_stream;
    QBuffer m_buffer;
    QString m_logFileName;
    QString m_startTime;
};

} // namespace Ovrin

#endif // OVRIN_VERBOSEWRITER_H
