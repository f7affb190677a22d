// SPDX-License-Identifier: LGPL-2.1-or-later
#include "packagemanagercoredata.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace Ovrin {

namespace {

// Answers lookups from a table of text variables laid over the installer configuration, and
// expands names between delimiters. The constructor fills the table in a fixed order: machine
// values, then configuration values, then the target directories that may refer to both. Expansion
// runs from replaceVariables through substitute and substituteDelimited to value(), which may
// enter targetDir and substitute once more; the expandingTargetDir flag ends that cycle. The free
// functions use the same scanner over a plain table or the process environment.
const QLatin1String scTargetDir("TargetDir");
const QLatin1String scTargetConfigurationFile("TargetConfigurationFile");

// The name of the desktop platform the program runs on, as the toolkit names its families.
QString platformName()
{
#if defined(Q_OS_MACOS)
    return QStringLiteral("mac");
#elif defined(Q_OS_WIN)
    return QStringLiteral("win");
#else
    // The fallback for every platform that is neither macOS nor Windows, whatever window system is
    // in use.
    return QStringLiteral("x11");
#endif
}

// Copies the text, replacing each name between two delimiters by lookup(name). A delimiter
// without a partner stays with everything after it; inserted values are not scanned again.
template<typename Lookup> QString substituteDelimited(const QString &text, QChar delimiter, Lookup lookup)
{
    if (text.isNull())
        return text;
    // Most texts have no delimiter at all: the copy would equal them.
    if (!text.isEmpty() && !text.contains(delimiter))
        return text;

    // With b standing for X, "a@b@c@d" first yields "aX" and pos 4; the last at-sign has no
    // partner, so "c@d" is appended as it is and the result is "aXc@d".
    QString result;
    int pos = 0;
    while (true) {
        const int start = text.indexOf(delimiter, pos);
        if (start < 0)
            break;
        const int end = text.indexOf(delimiter, start + 1);
        if (end < 0)
            break;
        result += text.midRef(pos, start - pos);
        // Two adjacent delimiters make an empty name, which is looked up like the others.
        result += lookup(text.mid(start + 1, end - start - 1));
        // Steps past the closing delimiter, so that it cannot also open the next name.
        pos = end + 1;
    }
    result += text.midRef(pos);
    return result;
}

} // namespace

PackageManagerCoreData::PackageManagerCoreData(const QHash<QString, QString> &variables)
    : m_variables(variables)
{
    setDynamicPredefinedVariables();

    m_variables.insert(scTargetConfigurationFile, QStringLiteral("components.xml"));
    m_variables.insert(QStringLiteral("InstallerDirPath"), QCoreApplication::applicationDirPath());
    m_variables.insert(QStringLiteral("InstallerFilePath"), QCoreApplication::applicationFilePath());
    m_variables.insert(QStringLiteral("os"), platformName());

    m_settings = Settings::fromFileAndPrefix(QStringLiteral(":/metadata/installer-config/config.xml"),
                                             QStringLiteral(":/metadata/installer-config/"),
                                             Settings::RelaxedParsing);

    // These are copies: value() finds them before it asks the configuration, so a later change
    // through settings() does not alter what these names return.
    m_variables.insert(QStringLiteral("ProductName"), m_settings.applicationName());
    m_variables.insert(QStringLiteral("ProductVersion"), m_settings.version());
    m_variables.insert(QStringLiteral("Title"), m_settings.title());
    m_variables.insert(QStringLiteral("Publisher"), m_settings.publisher());
    m_variables.insert(QStringLiteral("Url"), m_settings.url());
    m_variables.insert(QStringLiteral("StartMenuDir"), m_settings.startMenuDir());
    m_variables.insert(scTargetConfigurationFile, m_settings.configurationFileName());
    m_variables.insert(QStringLiteral("LogoPixmap"), m_settings.logo());
    m_variables.insert(QStringLiteral("WatermarkPixmap"), m_settings.watermark());
    m_variables.insert(QStringLiteral("BannerPixmap"), m_settings.banner());

    // Inserted only when there is text, because even an empty variable would hide other values in
    // value(); a description passed in by the caller stays otherwise.
    const QString description = m_settings.runProgramDescription();
    if (!description.isEmpty())
        m_variables.insert(QStringLiteral("RunProgramDescription"), description);

    // A configured target directory that names @TargetDir@ gets the variable as it stands;
    // looking it up would fall back to this very text again.
    m_variables.insert(scTargetDir, substitute(m_settings.targetDir(), true));
    // Has to follow the insertion of "TargetDir", so that a reference to @TargetDir@ here gets the
    // directory already expanded.
    m_variables.insert(QStringLiteral("RemoveTargetDir"), replaceVariables(m_settings.removeTargetDir()));
}

void PackageManagerCoreData::setDynamicPredefinedVariables()
{
    const QString root = QDir::rootPath();
    const QString home = QDir::homePath();
    // Variable names are case-sensitive, so both spellings need their own entry.
    m_variables.insert(QStringLiteral("rootDir"), root);
    m_variables.insert(QStringLiteral("homeDir"), home);
    m_variables.insert(QStringLiteral("RootDir"), root);
    m_variables.insert(QStringLiteral("HomeDir"), home);

    // value(0) gives an empty text when the platform reports no such location, where first() would
    // need a non-empty list.
    const QString applications
        = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation).value(0);
    m_variables.insert(QStringLiteral("ApplicationsDir"), applications);
    m_variables.insert(QStringLiteral("ApplicationsDirX86"), applications);
    m_variables.insert(QStringLiteral("ApplicationsDirX64"), applications);
}

QVariant PackageManagerCoreData::value(const QString &key, const QVariant &defaultValue) const
{
    // "TargetDir" goes its own way because an empty variable counts as missing there and a leading
    // "~/" is expanded.
    if (key == scTargetDir)
        return targetDir(defaultValue);

    // Looked up by iterator to tell a variable set to an empty text from a missing one; only the
    // missing one falls through to the configuration.
    const auto it = m_variables.constFind(key);
    if (it != m_variables.constEnd())
        return it.value();
    return m_settings.value(key, defaultValue);
}

bool PackageManagerCoreData::setValue(const QString &key, const QString &value)
{
    // Compares with the stored variable alone, not with value(): setting a missing variable
    // returns true even if the text is empty or equals the configured value.
    const auto it = m_variables.constFind(key);
    if (it != m_variables.constEnd() && it.value() == value)
        return false;
    m_variables.insert(key, value);
    return true;
}

bool PackageManagerCoreData::contains(const QString &key) const
{
    return m_variables.contains(key) || m_settings.containsValue(key);
}

QStringList PackageManagerCoreData::keys() const
{
    return m_variables.keys();
}

void PackageManagerCoreData::clear()
{
    m_variables.clear();
    m_settings = Settings();
}

QString PackageManagerCoreData::replaceVariables(const QString &text) const
{
    return substitute(text, false);
}

// Does the same scan on bytes, so that text outside the names is copied without passing through a
// character conversion. Only the names and their values are converted.
QByteArray PackageManagerCoreData::replaceVariables(const QByteArray &text) const
{
    if (text.isNull())
        return text;

    QByteArray result;
    int pos = 0;
    while (true) {
        const int start = text.indexOf('@', pos);
        if (start < 0)
            break;
        const int end = text.indexOf('@', start + 1);
        if (end < 0)
            break;
        QByteArray name = text.mid(start + 1, end - start - 1);
        // A name ends at its first zero byte: "Url" padded with zeros up to the closing at-sign
        // still finds "Url", and the padding is dropped with the name.
        const int zero = name.indexOf('\0');
        if (zero >= 0)
            name.truncate(zero);
        result += text.mid(pos, start - pos);
        result += value(QString::fromLocal8Bit(name)).toString().toLocal8Bit();
        pos = end + 1;
    }
    result += text.mid(pos);
    return result;
}

QString PackageManagerCoreData::targetDir(const QVariant &defaultValue) const
{
    // Reads the table directly, since value() would call back into this method. A variable found
    // here is returned without substitution; only the configured fallback is expanded.
    QString dir = m_variables.value(scTargetDir);
    if (dir.isEmpty())
        dir = substitute(m_settings.value(scTargetDir, defaultValue).toString(), true);
    // With the home directory /home/user, "~/Apps" becomes "/home/user/Apps". A lone "~" or a
    // "~name" stays as it is.
    if (dir.startsWith(QLatin1String("~/")))
        return QDir::home().absoluteFilePath(dir.mid(2));
    return dir;
}

QString PackageManagerCoreData::substitute(const QString &text, bool expandingTargetDir) const
{
    return substituteDelimited(text, QLatin1Char('@'), [this, expandingTargetDir](const QString &name) {
        // While the fall-back of "TargetDir" is itself being substituted, a reference to
        // "TargetDir" would start the same substitution again; it takes the bare variable.
        if (expandingTargetDir && name == scTargetDir)
            return m_variables.value(name);
        // A name known to neither the variables nor the configuration gives an invalid QVariant,
        // hence an empty text.
        return value(name).toString();
    });
}

// Uses the given table alone: "TargetDir" is an ordinary name here, with no configuration fallback
// or home expansion.
QString replaceVariables(const QHash<QString, QString> &variables, const QString &text)
{
    return substituteDelimited(text, QLatin1Char('@'),
                               [&variables](const QString &name) { return variables.value(name); });
}

QString replaceWindowsEnvironmentVariables(const QString &text)
{
    // One snapshot serves the whole text, so repeated names get the same value. A single percent
    // sign, as in "100%", stays.
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    return substituteDelimited(text, QLatin1Char('%'),
                               [&environment](const QString &name) { return environment.value(name); });
}

} // namespace Ovrin
