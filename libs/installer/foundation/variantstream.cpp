// SPDX-License-Identifier: LGPL-2.1-or-later
#include "variantstream.h"

#include <QMetaType>

namespace Ovrin {

namespace {

// Walks a streamed variant the way the toolkit reads it, without building anything.
class VariantScanner
{
public:
    VariantScanner(const QByteArray &data, int version) : m_data(data), m_version(version) { }

    bool variant(int depth = 0)
    {
        quint32 type = 0;
        if (depth > 32 || !number(&type))
            return false;
        if (m_version < QDataStream::Qt_5_0)
            type = currentType(type);
        if (m_version >= QDataStream::Qt_4_2 && !skip(1)) // the null flag
            return false;
        return value(type, depth);
    }

private:
    bool value(quint32 type, int depth)
    {
        switch (type) {
        case QMetaType::UnknownType:
            // Older streams carry an empty text after an invalid value.
            return m_version >= QDataStream::Qt_5_0 || string();
        case QMetaType::Bool:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
            return skip(1);
        case QMetaType::QChar:
        case QMetaType::Short:
        case QMetaType::UShort:
            return skip(2);
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::QTime:
            return skip(4);
        case QMetaType::Float: // a double from 4.6 on
            return skip(m_version >= QDataStream::Qt_4_6 ? 8 : 4);
        case QMetaType::QDate:
            return skip(dateSize());
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::QSize:
        case QMetaType::QPoint:
            return skip(8);
        case QMetaType::QRect:
        case QMetaType::QLine:
        case QMetaType::QSizeF:
        case QMetaType::QPointF:
        case QMetaType::QUuid:
            return skip(16);
        case QMetaType::QRectF:
        case QMetaType::QLineF:
            return skip(32);
        case QMetaType::QDateTime:
            return dateTime();
        case QMetaType::QString:
        case QMetaType::QLocale:
            return string();
        case QMetaType::QByteArray:
        case QMetaType::QUrl:
            return bytes();
        case QMetaType::QStringList:
            return list(&VariantScanner::string, depth);
        case QMetaType::QByteArrayList:
            return list(&VariantScanner::bytes, depth);
        case QMetaType::QVariantList:
            return list(&VariantScanner::variant, depth);
        case QMetaType::QVariantMap:
        case QMetaType::QVariantHash:
            return map(depth);
        case QMetaType::User:
            return userType(depth);
        default:
            return false;
        }
    }

    // A kind given by its name: the repository kind of the program's own settings (its
    // address, two flags, user, password and name), or in streams before 5.0 a core kind that
    // the toolkit wrote so (QUuid).
    bool userType(int depth)
    {
        quint32 size = 0;
        if (!number(&size) || size == 0xffffffffu || size > quint64(m_data.size() - m_pos))
            return false;
        // Up to its first zero byte, as the toolkit looks it up.
        const QByteArray name(m_data.mid(int(m_pos), int(size)).constData());
        m_pos += size;
        if (name == "Ovrin::Repository")
            return bytes() && skip(2) && bytes() && bytes() && bytes();
        if (m_version >= QDataStream::Qt_5_0)
            return false;
        const int type = QMetaType::type(name.constData());
        return type != QMetaType::UnknownType && type < QMetaType::User && value(quint32(type), depth);
    }

    // Before 5.0 the kinds had other numbers; the toolkit maps them as it reads.
    static quint32 currentType(quint32 type)
    {
        if (type == 127)
            return QMetaType::User;
        if (type >= 128)
            return type - 97;
        if (type == 75)
            return QMetaType::QSizePolicy;
        if (type > 75 && type <= 86)
            return type - 1;
        return type;
    }

    qint64 dateSize() const { return m_version >= QDataStream::Qt_5_0 ? 8 : 4; }

    bool skip(qint64 count)
    {
        if (count > m_data.size() - m_pos)
            return false;
        m_pos += count;
        return true;
    }

    bool number(quint32 *value)
    {
        if (m_data.size() - m_pos < 4)
            return false;
        const auto *p = reinterpret_cast<const uchar *>(m_data.constData() + m_pos);
        *value = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
        m_pos += 4;
        return true;
    }

    // A length, then as many bytes; all ones marks a null value.
    bool bytes(int = 0)
    {
        quint32 size = 0;
        return number(&size) && (size == 0xffffffffu || skip(size));
    }

    bool string(int = 0)
    {
        quint32 size = 0;
        return number(&size) && (size == 0xffffffffu || (size % 2 == 0 && skip(size)));
    }

    // Date, time, then the time spec. From 5.2 on an offset from UTC carries its seconds and
    // time zones do not pass; before, the spec is one byte whatever it says.
    bool dateTime()
    {
        if (!skip(dateSize() + 4) || m_pos >= m_data.size())
            return false;
        const char spec = m_data.at(int(m_pos++));
        if (m_version < QDataStream::Qt_5_2)
            return true;
        if (spec == Qt::OffsetFromUTC)
            return skip(4);
        return spec == Qt::LocalTime || spec == Qt::UTC;
    }

    // Every item takes four bytes at least.
    bool count(quint32 *items) { return number(items) && *items <= quint64(m_data.size() - m_pos) / 4; }

    bool list(bool (VariantScanner::*item)(int), int depth)
    {
        quint32 items = 0;
        if (!count(&items))
            return false;
        for (quint32 i = 0; i < items; ++i) {
            if (!(this->*item)(depth + 1))
                return false;
        }
        return true;
    }

    bool map(int depth)
    {
        quint32 items = 0;
        if (!count(&items))
            return false;
        for (quint32 i = 0; i < items; ++i) {
            if (!string() || !variant(depth + 1))
                return false;
        }
        return true;
    }

    const QByteArray &m_data;
    const int m_version;
    qint64 m_pos = 0;
};

} // namespace

bool isSafeStreamedVariant(const QByteArray &data, int version)
{
    // Streams older than 4.0 number their kinds in yet another way.
    if (version < QDataStream::Qt_4_0 || version > QDataStream::Qt_DefaultCompiledVersion)
        return false;
    return VariantScanner(data, version).variant();
}

} // namespace Ovrin
