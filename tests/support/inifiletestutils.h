// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef INIFILETESTUTILS_H
#define INIFILETESTUTILS_H

#include "filetestutils.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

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
    explicit ImmutableFile(const QString &path) : m_path(QFile::encodeName(path))
    {
        m_set = FileTest::setImmutable(m_path, true);
    }
    ~ImmutableFile()
    {
        if (m_set)
            FileTest::setImmutable(m_path, false);
    }
    bool isSet() const { return m_set; }

private:
    QByteArray m_path;
    bool m_set = false;
};

} // namespace IniTest

#endif // INIFILETESTUTILS_H
