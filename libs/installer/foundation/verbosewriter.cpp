// SPDX-License-Identifier: LGPL-2.1-or-later
#include "verbosewriter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>

namespace Ovrin {

namespace {
std::atomic<bool> s_writerDestroyed {false};
} // namespace

VerboseWriterOutput::~VerboseWriterOutput() = default;

bool PlainVerboseWriterOutput::write(const QString &fileName, QIODevice::OpenMode openMode,
                                     const QByteArray &data)
{
    QFile file(fileName);
    // Unbuffered, so that a failing write shows here and not in a later flush or close.
    if (!file.open(openMode | QIODevice::Unbuffered))
        return false;

    const qint64 oldSize = file.size();
    if (file.write(data) == data.size())
        return true;

    // Do not leave half a log behind: another output may append the whole text again.
    if (!file.isSequential() && file.size() > oldSize)
        file.resize(oldSize);
    return false;
}

VerboseWriter::VerboseWriter() : m_startTime(QDateTime::currentDateTime().toString(Qt::TextDate))
{
    m_buffer.open(QIODevice::ReadWrite);
    m_stream.setDevice(&m_buffer);
}

VerboseWriter::~VerboseWriter()
{
    // Log lines written from here on (the file write may warn) must not reach this object.
    s_writerDestroyed.store(true);

    if (m_buffer.isOpen()) {
        PlainVerboseWriterOutput output;
        flush(&output);
    }
    m_stream.setDevice(nullptr);
}

VerboseWriter *VerboseWriter::instance()
{
    if (s_writerDestroyed.load())
        return nullptr;
    static VerboseWriter writer;
    return s_writerDestroyed.load() ? nullptr : &writer;
}

void VerboseWriter::appendLine(const QString &line)
{
    // After a successful flush the stream has no device; writing to it would warn, and the
    // warning would come back here through the message handler.
    if (!m_buffer.isOpen())
        return;
    m_stream << line << QLatin1Char('\n');
    m_stream.flush();
}

void VerboseWriter::setFileName(const QString &path)
{
    m_logFileName = path;
}

bool VerboseWriter::flush(VerboseWriterOutput *output)
{
    Q_ASSERT(output);
    if (m_stream.device())
        m_stream.flush();

    if (m_logFileName.isEmpty())
        return true;
    if (!m_buffer.isOpen())
        return true;
    if (!QFileInfo(m_logFileName).absoluteDir().exists())
        return true;

    const QString header
        = QLatin1String("************************************* Invoked: ") + m_startTime + QLatin1Char('\n');
    const QByteArray data = header.toLocal8Bit() + m_buffer.data();

    if (!output->write(m_logFileName, QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text, data))
        return false;

    m_buffer.close();
    m_stream.setDevice(nullptr);
    return true;
}

} // namespace Ovrin
