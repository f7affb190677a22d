// SPDX-License-Identifier: LGPL-2.1-or-later
// Runs a fuzz target's entry point once for every file of the given files and directories,
// without libFuzzer. Usage: <target> FILE_OR_DIRECTORY...
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstdint>
#include <cstdio>

// Gathers the paths of all inputs first, then opens them one by one and passes their bytes to the
// target in a single process, so a target's static state carries over from one input to the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
// Weak, because some targets define no initializer: the symbol is then null and main skips the
// call.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

int main(int argc, char **argv)
{
    QStringList files;
    for (int i = 1; i < argc; ++i) {
        const QString path = QFile::decodeName(argv[i]);
        if (!QFileInfo(path).isDir()) {
            files.append(path);
            continue;
        }
        QStringList found;
        QDirIterator it(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(it.next());
        // QDirIterator promises no order; sorting makes a replay of the same folder repeatable.
        found.sort();
        files += found;
    }
    if (files.isEmpty()) {
        std::fprintf(stderr, "No inputs given.\n");
        return 2;
    }

    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    for (const QString &path : qAsConst(files)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "Cannot read %s\n", qPrintable(path));
            return 2;
        }
        const QByteArray data = file.readAll();
        // Printed before the call, so that when the target aborts, the last path shown is the
        // input that did it.
        std::fprintf(stderr, "%s\n", qPrintable(path));
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(data.constData()), size_t(data.size()));
    }
    std::fprintf(stderr, "%d inputs replayed.\n", int(files.size()));
    return 0;
}
