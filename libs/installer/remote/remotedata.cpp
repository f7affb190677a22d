// SPDX-License-Identifier: LGPL-2.1-or-later
#include "remotedata.h"

#include "variantstream.h"

#include <QDir>
#include <QIODevice>
#include <QMetaType>

namespace Ovrin {

// Takes streamed values back out of a data block, vetting lists, variants and dates through
// isSafeToRead() before QDataStream may decode them. The overloads end in readPlain(), and m_ok,
// once false, blocks further reads. The stream works on the member m_data, so that member must
// stay declared before m_stream. Apart from this, relative paths are made absolute for the server.
DataReader::DataReader(const QByteArray &data) : m_data(data), m_stream(m_data)
{
    m_stream.setVersion(Protocol::DataStreamVersion);
}

bool DataReader::atEnd() const
{
    return m_stream.atEnd();
}

bool DataReader::checked()
{
    m_ok = m_ok && m_stream.status() == QDataStream::Ok;
    return m_ok;
}

// After an earlier failure the target is left untouched.
template<typename T> bool DataReader::readPlain(T *value)
{
    if (!m_ok)
        return false;
    m_stream >> *value;
    return checked();
}

bool DataReader::readValue(bool *value)
{
    return readPlain(value);
}

bool DataReader::readValue(int *value)
{
    return readPlain(value);
}

bool DataReader::readValue(uint *value)
{
    return readPlain(value);
}

bool DataReader::readValue(qint64 *value)
{
    return readPlain(value);
}

// The toolkit reads texts and byte arrays in steps, allocating no more than has arrived.
bool DataReader::readValue(QString *value)
{
    return readPlain(value);
}

bool DataReader::readValue(QByteArray *value)
{
    return readPlain(value);
}

bool DataReader::readValue(QStringList *value)
{
    return (m_ok = m_ok && isSafeToRead(QMetaType::QStringList)) && readPlain(value);
}

bool DataReader::readValue(QVariant *value)
{
    return (m_ok = m_ok && isSafeToRead(QMetaType::UnknownType)) && readPlain(value);
}

bool DataReader::readValue(QVariantList *value)
{
    return (m_ok = m_ok && isSafeToRead(QMetaType::QVariantList)) && readPlain(value);
}

bool DataReader::readValue(QDateTime *value)
{
    return (m_ok = m_ok && isSafeToRead(QMetaType::QDateTime)) && readPlain(value);
}

// The checker understands only variants, so a bare value gets a made-up header of five bytes, four
// for the kind and one for the null flag. The stream's position does not move.
bool DataReader::isSafeToRead(int metaType) const
{
    const QByteArray rest = m_data.mid(int(m_stream.device()->pos()));
    if (metaType == QMetaType::UnknownType) // a variant itself
        return isSafeStreamedVariant(rest, Protocol::DataStreamVersion);

    // The same value inside a variant: its kind and a null flag before it.
    QByteArray variant;
    QDataStream header(&variant, QIODevice::WriteOnly);
    header.setVersion(Protocol::DataStreamVersion);
    header << quint32(metaType) << qint8(0);
    return isSafeStreamedVariant(variant + rest, Protocol::DataStreamVersion);
}

// In /home/a, "x/../b.ini" becomes "/home/a/b.ini". An empty path must return early, or it would
// turn into the current directory.
QString absoluteRemotePath(const QString &path)
{
    if (path.isEmpty())
        return path;
    return QDir::cleanPath(path.startsWith(QLatin1Char('/')) ? path : QDir::currentPath() + QLatin1Char('/') + path);
}

} // namespace Ovrin
