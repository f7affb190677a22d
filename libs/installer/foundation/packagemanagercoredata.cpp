// SPDX-License-Identifier: LGPL-2.1-or-later
#include "packagemanagercoredata.h"

#include <QDir>

namespace Ovrin {

namespace {
const QLatin1String scTargetDir("TargetDir");
}

PackageManagerCoreData::PackageManagerCoreData(const QHash<QString, QString> &variables)
    : m_variables(variables)
{ }

QVariant PackageManagerCoreData::value(const QString &key, const QVariant &defaultValue) const
{
    if (key == scTargetDir)
        return targetDir(defaultValue);

    const auto it = m_variables.constFind(key);
    if (it != m_variables.constEnd())
        return it.value();
    return defaultValue;
}

bool PackageManagerCoreData::setValue(const QString &key, const QString &value)
{
    const auto it = m_variables.constFind(key);
    if (it != m_variables.constEnd() && it.value() == value)
        return false;
    m_variables.insert(key, value);
    return true;
}

QString PackageManagerCoreData::replaceVariables(const QString &text) const
{
    return substitute(text, false);
}

QString PackageManagerCoreData::targetDir(const QVariant &defaultValue) const
{
    QString dir = m_variables.value(scTargetDir);
    if (dir.isEmpty())
        dir = substitute(defaultValue.toString(), true);
    if (dir.startsWith(QLatin1String("~/")))
        return QDir::home().absoluteFilePath(dir.mid(2));
    return dir;
}

QString PackageManagerCoreData::substitute(const QString &text, bool expandingTargetDir) const
{
    if (text.isNull())
        return text;

    QString result;
    int pos = 0;
    while (true) {
        const int start = text.indexOf(QLatin1Char('@'), pos);
        if (start < 0)
            break;
        const int end = text.indexOf(QLatin1Char('@'), start + 1);
        if (end < 0)
            break;
        const QString name = text.mid(start + 1, end - start - 1);
        result += text.midRef(pos, start - pos);
        // While the fall-back of "TargetDir" is itself being substituted, a reference to
        // "TargetDir" would start the same substitution again; it takes the bare variable.
        if (expandingTargetDir && name == scTargetDir)
            result += m_variables.value(name);
        else
            result += value(name).toString();
        pos = end + 1;
    }
    result += text.midRef(pos);
    return result;
}

} // namespace Ovrin
