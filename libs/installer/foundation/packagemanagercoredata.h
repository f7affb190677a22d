// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_PACKAGEMANAGERCOREDATA_H
#define OVRIN_PACKAGEMANAGERCOREDATA_H

#include <QHash>
#include <QString>
#include <QVariant>

namespace Ovrin {

// The run's text variables and the substitution of names between two at-signs.
class PackageManagerCoreData
{
public:
    PackageManagerCoreData() = default;
    explicit PackageManagerCoreData(const QHash<QString, QString> &variables);

    // "TargetDir" falls back to the default with its variables replaced when the variable is
    // missing or empty; a leading "~/" becomes the home directory. Any other key gives the
    // variable, also when empty, else the default.
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;

    // False when the variable already holds exactly this text.
    bool setValue(const QString &key, const QString &value);

    // Replaces every @name@ by value(name); inserted values are not scanned again.
    QString replaceVariables(const QString &text) const;

private:
    QString targetDir(const QVariant &defaultValue) const;
    QString substitute(const QString &text, bool expandingTargetDir) const;

    QHash<QString, QString> m_variables;
};

} // namespace Ovrin

#endif // OVRIN_PACKAGEMANAGERCOREDATA_H
