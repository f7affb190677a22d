// SPDX-License-Identifier: LGPL-2.1-or-later
// What the file-reading fuzz targets share: a scratch file that holds the input, and silence.
#ifndef FUZZINPUT_H
#define FUZZINPUT_H

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace FuzzInput {

// Writes the input to a file named name in a directory that lives as long as the process.
inline QString writeToFile(const QString &name, const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    if (!dir.isValid())
        std::abort();
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    if (file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
        std::abort();
    return path;
}

// Temporary files in memory where the machine has it: for targets that write and flush much.
// Call it before the first writeToFile.
inline void useMemoryForTemporaryFiles()
{
    static const bool done = QFileInfo(QStringLiteral("/dev/shm")).isWritable()
        && qputenv("TMPDIR", QByteArrayLiteral("/dev/shm"));
    Q_UNUSED(done)
}

inline void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) { }

// For readers that need the program's directory, as in the real program.
inline void makeApplication()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

} // namespace FuzzInput

// Refusals log warnings; they are expected here.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(FuzzInput::dropMessage);
    return 0;
}

#endif // FUZZINPUT_H
