// SPDX-License-Identifier: LGPL-2.1-or-later
// Runs the Settings and GlobalConfig operations on an arbitrary settings file, as they meet one
// that is already on the machine: each either sets its key, keeping every key that was read,
// or fails and leaves the file as it was.
#include "globalsettingsoperation.h"
#include "settingsfile.h"
#include "settingsoperation.h"

#include "fuzzinput.h"

#include <QFile>
#include <QGuiApplication>
#include <QSettings>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

const QString key = QStringLiteral("fuzz/key");
const QString value = QStringLiteral("set by fuzzing");

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        std::abort();
    return file.readAll();
}

// The keys as the operations' reader sees them; false when it refuses the file.
bool readKeys(const QString &path, QStringList *keys)
{
    const QSettings settings(path, Ovrin::checkedSettingsFormat(QSettings::IniFormat));
    *keys = settings.allKeys();
    keys->sort();
    return settings.status() == QSettings::NoError;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // As in the program, the application object is there and decodes graphical kinds.
    static int argc = 1;
    static char name[] = "fuzz_settingsoperation";
    static char *argv[] = {name, nullptr};
    static QGuiApplication application(argc, argv);
    // Every write of a settings file goes to disk before it counts.
    FuzzInput::useMemoryForTemporaryFiles();

    // A new name each time: the toolkit caches what it read of a file by name, size and time.
    static int run = 0;
    for (const bool global : {false, true}) {
        const QString path = FuzzInput::writeToFile(QStringLiteral("settings-%1.ini").arg(++run), data, size);
        const QByteArray before = contentOf(path);
        QStringList keys;
        const bool readable = readKeys(path, &keys);

        std::unique_ptr<RivoUpdater::UpdateOperation> operation;
        if (global) {
            operation.reset(new Ovrin::GlobalSettingsOperation(nullptr));
            operation->setArguments({path, key, value});
        } else {
            operation.reset(new Ovrin::SettingsOperation(nullptr));
            operation->setArguments({QLatin1String("path=") + path, QStringLiteral("method=set"),
                                     QLatin1String("key=") + key, QLatin1String("value=") + value});
        }
        const bool done = operation->performOperation();
        operation.reset();

        if (!done || !readable) {
            if (done || contentOf(path) != before)
                std::abort();
        } else {
            QStringList after;
            if (!readKeys(path, &after))
                std::abort();
            if (!keys.contains(key)) {
                keys.append(key);
                keys.sort();
            }
            if (after != keys)
                std::abort();
            const QSettings settings(path, Ovrin::checkedSettingsFormat(QSettings::IniFormat));
            if (settings.value(key) != QVariant(value))
                std::abort();
        }
        QFile::remove(path);
    }
    return 0;
}
