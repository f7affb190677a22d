// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_SETTINGS_H
#define OVRIN_SETTINGS_H

#include "repository.h"

#include <QCoreApplication>
#include <QMetaType>
#include <QMultiHash>
#include <QPair>
#include <QSet>
#include <QSharedDataPointer>
#include <QStringList>
#include <QVariant>

QT_BEGIN_NAMESPACE
class QNetworkProxy;
QT_END_NAMESPACE

namespace Ovrin {

// Changes to a repository list: under "add" and "remove" the first repository of each pair
// counts; under "replace" the first is replaced by the second. A key may hold several pairs.
using RepositoryUpdate = QMultiHash<QString, QPair<Repository, Repository>>;

// The installer configuration read from config.xml plus the settings that change at run time
// (proxies, URL query, repository lists). One string-keyed store of values; a key may hold
// several values, of which single lookups return the one stored last.
class Settings
{
    Q_DECLARE_TR_FUNCTIONS(Settings)

public:
    enum Update { UpdatesApplied, NoUpdatesApplied };

    // Any number is kept as read; the proxy factory takes one beyond these as ProxyUser.
    enum ProxyType : int { ProxyNone, ProxySystem, ProxyUser };

    enum ParseMode { StrictParsing, RelaxedParsing };

    Settings();
    Settings(const Settings &other);
    ~Settings();
    Settings &operator=(const Settings &other);
    void swap(Settings &other) noexcept { d.swap(other.d); }

    // Reads a configuration file (":/overrideconfig.xml" instead when that resource exists).
    // Relative paths in it are later resolved against prefix. Throws Ovrin::Error.
    static Settings fromFileAndPrefix(const QString &path, const QString &prefix,
                                      ParseMode parseMode = StrictParsing);

    bool containsValue(const QString &key) const;
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    // Every value of the key, the one stored last first.
    QVariantList values(const QString &key, const QVariantList &defaultValues = QVariantList()) const;

    QString applicationName() const;
    QString version() const;
    QString title() const;
    QString publisher() const;
    QString url() const;
    QString targetDir() const;
    QString adminTargetDir() const;

    // Paths resolved against the prefix.
    QString installerApplicationIcon() const;
    QString installerWindowIcon() const;
    QString logo() const;
    QString watermark() const;
    QString banner() const;
    QString background() const;
    QString styleSheet() const;

    // File suffix of application icons on this platform.
    static QString systemIconSuffix();

    QString startMenuDir() const;
    QString maintenanceToolName() const;
    QString maintenanceToolIniFile() const;
    QString removeTargetDir() const;
    QString configurationFileName() const;

    QString runProgram() const;
    QStringList runProgramArguments() const;
    void setRunProgramArguments(const QStringList &arguments);
    QString runProgramDescription() const;

    bool dependsOnLocalInstallerBinary() const;
    bool allowSpaceInPath() const;
    bool allowNonAsciiCharacters() const;
    bool disableAuthorizationFallback() const;
    bool createLocalRepository() const;
    bool installActionColumnVisible() const;
    bool supportsModify() const;

    QString wizardStyle() const;
    QString titleColor() const;
    // In pixels; "em" and "ex" scale with the application font; 0 when absent or unreadable.
    int wizardDefaultWidth() const;
    int wizardDefaultHeight() const;

    bool repositorySettingsPageVisible() const;
    void setRepositorySettingsPageVisible(bool visible);

    QStringList translations() const;
    void setTranslations(const QStringList &translations);

    QString controlScript() const;

    QString urlQueryString() const;
    void setUrlQueryString(const QString &query);

    ProxyType proxyType() const;
    void setProxyType(ProxyType type);
    QNetworkProxy ftpProxy() const;
    void setFtpProxy(const QNetworkProxy &proxy);
    QNetworkProxy httpProxy() const;
    void setHttpProxy(const QNetworkProxy &proxy);

    // Repository lists. Adding never checks for duplicates; readers return sets.
    QSet<Repository> defaultRepositories() const;
    void setDefaultRepositories(const QSet<Repository> &repositories);
    void addDefaultRepositories(const QSet<Repository> &repositories);
    Update updateDefaultRepositories(const RepositoryUpdate &updates);

    QSet<Repository> userRepositories() const;
    void setUserRepositories(const QSet<Repository> &repositories);
    void addUserRepositories(const QSet<Repository> &repositories);
    Update updateUserRepositories(const RepositoryUpdate &updates);

    // With replace set, the temporary repositories are the only ones used.
    QSet<Repository> temporaryRepositories() const;
    void setTemporaryRepositories(const QSet<Repository> &repositories, bool replace);
    void addTemporaryRepositories(const QSet<Repository> &repositories, bool replace);
    bool hasReplacementRepos() const;

    // The repositories a run uses: default, user and temporary ones, or the temporary ones
    // alone when they replace the others.
    QSet<Repository> repositories() const;

private:
    class Private;
    QSharedDataPointer<Private> d;
};

} // namespace Ovrin

Q_DECLARE_SHARED(Ovrin::Settings)
Q_DECLARE_METATYPE(Ovrin::Settings)

#endif // OVRIN_SETTINGS_H
