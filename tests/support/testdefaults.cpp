// SPDX-License-Identifier: LGPL-2.1-or-later
// Linked into every test program (ovrin_add_test): what CTest sets for a test also holds when
// the program is started by hand. A variable that is already set keeps its value.

#include <QByteArray>
#include <QtGlobal>

namespace {

void setDefault(const char *name, const char *value)
{
    if (!qEnvironmentVariableIsSet(name))
        qputenv(name, value);
}

// Runs before main(), so before the application object reads the environment.
[[maybe_unused]] const bool defaultsSet = [] {
    // Widgets without a display.
    setDefault("QT_QPA_PLATFORM", "offscreen");
    // UTF-8 file names and untranslated system messages, whatever the user's locale.
    setDefault("LC_ALL", "C.UTF-8");
    return true;
}();

} // namespace
