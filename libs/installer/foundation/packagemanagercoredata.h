// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_PACKAGEMANAGERCOREDATA_H
#define OVRIN_PACKAGEMANAGERCOREDATA_H

#include "settings.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace Ovrin {

// The run's text variables together with the installer configuration, and the substitution
// of names between two at-signs.
class PackageManagerCoreData
{
public:
    // An empty store without configuration, as after clear().
    PackageManagerCoreData() = default;
    // The given variables, the predefined ones and the installer configuration read from
    // ":/metadata/installer-config/config.xml"; predefined names replace the caller's values.
    // Throws Ovrin::Error when the configuration cannot be read.
    explicit PackageManagerCoreData(const QHash<QString, QString> &variables);

    // Sets the variables that describe the current machine again (root, home and
    // applications directories).
    void setDynamicPredefinedVariables();

    // "TargetDir": the variable, or when it is missing or empty the configured target directory
    // (else the default) with its variables replaced; a leading "~/" becomes the home directory.
    // Any other key: the variable, also when empty, else the configuration's value, else the
    // default.
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;

    // False when the variable already holds exactly this text.
    bool setValue(const QString &key, const QString &value);

    // The variable exists or the configuration holds the key.
    bool contains(const QString &key) const;
    // The names of the variables only, in no particular order.
    QStringList keys() const;

    const Settings &settings() const { return m_settings; }
    Settings &settings() { return m_settings; }

    // Empties the variables and replaces the configuration by an empty one.
    void clear();

    // Replace every @name@ by value(name); inserted values are not scanned again. The byte form
    // works on text in the local 8-bit encoding.
    QString replaceVariables(const QString &text) const;
    QByteArray replaceVariables(const QByteArray &text) const;

private:
    QString targetDir(const QVariant &defaultValue) const;
    QString substitute(const QString &text, bool expandingTargetDir) const;

    Settings m_settings;
    QHash<QString, QString> m_variables;
};

// Replaces every @name@ by the name's value in the table; a missing name gives an empty text.
QString replaceVariables(const QHash<QString, QString> &variables, const QString &text);

// Replaces every %name% by the process environment's value of the name; a missing name gives
// an empty text.
QString replaceWindowsEnvironmentVariables(const QString &text);

} // namespace Ovrin

#endif // OVRIN_PACKAGEMANAGERCOREDATA_H
