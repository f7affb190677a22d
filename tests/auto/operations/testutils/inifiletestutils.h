// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef INIFILETESTUTILS_H
#define INIFILETESTUTILS_H

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace IniTest {

// An independent reader of INI files: Python's configparser, printed as sorted JSON of every
// section. Empty when Python is missing; the reader's complaint when it cannot parse the file.
inline QString readWithConfigParser(const QString &path)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        return QString();
    QProcess process;
    process.start(
        python,
        {QStringLiteral("-c"),
         QStringLiteral("import configparser, json, sys\n"
                        "c = configparser.RawConfigParser(strict=True)\n"
                        "c.optionxform = str\n"
                        "with open(sys.argv[1], encoding='utf-8') as f: c.read_file(f)\n"
                        "print(json.dumps({s: dict(c[s]) for s in c.sections()}, sort_keys=True))\n"),
         path});
    if (!process.waitForFinished(30000))
        return QStringLiteral("<timeout>");
    if (process.exitCode() != 0)
        return QStringLiteral("<error> ") + QString::fromLocal8Bit(process.readAllStandardError());
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

inline bool hasPython()
{
    return !QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty();
}

// Makes a file unchangeable, also for root, while the object lives.
class ImmutableFile
{
public:
    explicit ImmutableFile(const QString &path) : m_path(QFile::encodeName(path)) { m_set = setFlag(true); }
    ~ImmutableFile()
    {
        if (m_set)
            setFlag(false);
    }
    bool isSet() const { return m_set; }

private:
    bool setFlag(bool on)
    {
        const int fd = ::open(m_path.constData(), O_RDONLY);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }

    QByteArray m_path;
    bool m_set = false;
};

} // namespace IniTest

#endif // INIFILETESTUTILS_H
