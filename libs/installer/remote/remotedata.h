// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_REMOTEDATA_H
#define OVRIN_REMOTEDATA_H

#include "protocol.h"

#include <QByteArray>
#include <QDataStream>
#include <QDateTime>
#include <QFlags>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <type_traits>

namespace Ovrin {

namespace RemoteDataPrivate {

template<typename T> struct IsFlags : std::false_type { };
template<typename E> struct IsFlags<QFlags<E>> : std::true_type { };

template<typename T> void write(QDataStream &stream, const T &value)
{
    if constexpr (std::is_enum_v<T>)
        stream << qint32(value);
    else if constexpr (IsFlags<T>::value)
        stream << qint32(typename T::Int(value));
    else
        stream << value;
}

} // namespace RemoteDataPrivate

// The data block of a request or a reply: the values one after the other in the protocol's
// stream format, enumerations and flag sets as 32-bit integers.
template<typename... Args> QByteArray streamedData(const Args &...values)
{
    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    stream.setVersion(Protocol::DataStreamVersion);
    (RemoteDataPrivate::write(stream, values), ...);
    return data;
}

// Reads the values of a data block in order. A value that the block does not hold whole, a
// count that claims more items than the rest of the block can hold, or a variant of a kind
// that is not safe to read fails the read; the reader then stays failed. Bytes after the
// values read are not looked at.
class DataReader
{
    Q_DISABLE_COPY(DataReader)

public:
    explicit DataReader(const QByteArray &data);

    template<typename... T> bool read(T *...values)
    {
        return m_ok && (readValue(values) && ...);
    }
    bool isOk() const { return m_ok; }
    // Whether every byte of the block has been read.
    bool atEnd() const;

private:
    bool readValue(bool *value);
    bool readValue(int *value);
    bool readValue(uint *value);
    bool readValue(qint64 *value);
    bool readValue(QString *value);
    bool readValue(QByteArray *value);
    bool readValue(QStringList *value);
    bool readValue(QVariant *value);
    bool readValue(QVariantList *value);
    bool readValue(QDateTime *value);
    template<typename A, typename B> bool readValue(QPair<A, B> *value)
    {
        return readValue(&value->first) && readValue(&value->second);
    }

    template<typename T> bool readPlain(T *value);
    // Whether the rest of the block begins with a value of the kind that the toolkit reads
    // without danger.
    bool isSafeToRead(int metaType) const;
    bool checked();

    QByteArray m_data;
    QDataStream m_stream;
    bool m_ok = true;
};

// The path made absolute against the current directory, for the server, which does not run
// there; empty stays empty. Text only: no file object is made (that would ask for an engine).
QString absoluteRemotePath(const QString &path);

} // namespace Ovrin

#endif // OVRIN_REMOTEDATA_H
