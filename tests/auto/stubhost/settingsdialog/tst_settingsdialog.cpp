// SPDX-License-Identifier: LGPL-2.1-or-later
#include "constants.h"
#include "debugrecorder.h"
#include "packagemanagercore.h"
#include "packagemanagerproxyfactory.h"
#include "passworddelegate.h"
#include "repositoryitem.h"
#include "serverauthenticationdialog.h"
#include "settings.h"
#include "settingsdialog.h"
#include "testhttpserver.h"

#include "repositorytestutils.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <memory>

using Ovrin::PackageManagerCore;
using Ovrin::Repository;
using Ovrin::Settings;

namespace {

const QString ProxyPassword = QStringLiteral("proxy-Pw-41");
const QString UserPassword = QStringLiteral("user-Pw-97");
const QString ServerPassword = QStringLiteral("server-Pw-53");
const QString WrongPassword = QStringLiteral("wrong-Pw-18");

Repository repository(const QString &url, bool isDefault, bool enabled = true, const QString &name = QString())
{
    Repository result{QUrl(url), isDefault};
    result.setEnabled(enabled);
    result.setDisplayName(name);
    return result;
}

Repository withCredentials(Repository repository, const QString &user, const QString &password)
{
    repository.setUsername(user);
    repository.setPassword(password);
    return repository;
}

// "<url>" with "+" (enabled) or "-", then " user:<name>" and " password:<length>" when set.
QString describe(const QSet<Repository> &repositories)
{
    QStringList lines;
    for (const Repository &repository : repositories) {
        QString line = repository.url().toString() + QLatin1Char(repository.isEnabled() ? '+' : '-');
        if (!repository.username().isEmpty())
            line += QStringLiteral(" user:") + repository.username();
        if (!repository.password().isEmpty())
            line += QStringLiteral(" password:%1").arg(repository.password().length());
        lines.append(line);
    }
    std::sort(lines.begin(), lines.end());
    return QLatin1Char('[') + lines.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString describe(const QNetworkProxy &proxy)
{
    if (proxy == QNetworkProxy())
        return QStringLiteral("none");
    QString text = QStringLiteral("%1 %2:%3").arg(int(proxy.type())).arg(proxy.hostName()).arg(proxy.port());
    if (!proxy.user().isEmpty())
        text += QStringLiteral(" user:") + proxy.user();
    if (!proxy.password().isEmpty())
        text += QStringLiteral(" password:%1").arg(proxy.password().length());
    return text;
}

// Everything the dialog hands on, in one line.
QString describe(const Settings &settings)
{
    return QStringLiteral("type %1; http %2; ftp %3; default %4; temporary %5%6; user %7")
        .arg(int(settings.proxyType()))
        .arg(describe(settings.httpProxy()), describe(settings.ftpProxy()),
             describe(settings.defaultRepositories()), describe(settings.temporaryRepositories()),
             settings.hasReplacementRepos() ? QStringLiteral(" only") : QString(),
             describe(settings.userRepositories()));
}

// Answers the windows a repository test opens: the server's credential dialog (filled in and
// accepted, or refused when no password is given) and the result box, of which it notes what
// it shows before pressing the given button.
class TestAnswerer : public QObject
{
public:
    TestAnswerer(QDialog *settingsDialog, const QString &password, QMessageBox::StandardButton button)
        : m_settingsDialog(settingsDialog), m_password(password), m_answer(button)
    {
        connect(&m_timer, &QTimer::timeout, this, [this] { answer(); });
        m_timer.start(20);
    }

    QString credentialUser;
    int credentialDialogs = 0;
    QString box;

private:
    void answer()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *dialog = qobject_cast<Ovrin::ServerAuthenticationDialog *>(modal)) {
            ++credentialDialogs;
            credentialUser = dialog->user();
            if (m_password.isEmpty()) {
                dialog->reject();
                return;
            }
            dialog->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->setText(m_password);
            dialog->accept();
        } else if (auto *message = qobject_cast<QMessageBox *>(modal)) {
            if (!box.isEmpty())
                return;
            QStringList buttons;
            for (QAbstractButton *button : message->buttons()) {
                // Not the button that shows the details.
                if (message->buttonRole(button) != QMessageBox::ActionRole)
                    buttons.append(button->text().remove(QLatin1Char('&')));
            }
            std::sort(buttons.begin(), buttons.end());
            const QWidget *tabs = m_settingsDialog->findChild<QTabWidget *>(QStringLiteral("tabWidget"));
            const QWidget *okCancel = m_settingsDialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
            box = QStringLiteral("%1 | %2 | %3 | default %4 | %5")
                      .arg(message->text(), message->informativeText(), buttons.join(QLatin1Char(' ')),
                           message->defaultButton()->text().remove(QLatin1Char('&')),
                           tabs->isEnabled() || okCancel->isEnabled() ? QStringLiteral("dialog usable")
                                                                      : QStringLiteral("dialog blocked"));
            m_detail = message->detailedText();
            message->button(m_answer)->click();
        }
    }

public:
    QString detail() const { return m_detail; }

private:
    QTimer m_timer;
    QDialog *m_settingsDialog;
    QString m_password;
    QMessageBox::StandardButton m_answer;
    QString m_detail;
};

} // namespace

class tst_SettingsDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void networkTab_data();
    void networkTab();
    void reportsOnlyRealChanges_data();
    void reportsOnlyRealChanges();
    void withoutRepositoryPage();
    void repositoryRows();
    void buttonsFollowTheCurrentRow_data();
    void buttonsFollowTheCurrentRow();
    void addAndRemove();
    void temporaryRepositoriesOnly();
    void editors();
    void testRepository_data();
    void testRepository();

private:
    template<typename T>
    static T *widget(const QWidget *dialog, const char *name)
    {
        T *found = dialog->findChild<T *>(QLatin1String(name));
        if (!found)
            qFatal("no widget %s", name);
        return found;
    }
    static QTreeWidget *view(const QWidget *dialog) { return widget<QTreeWidget>(dialog, "m_repositoriesView"); }
    static QTreeWidgetItem *group(const QWidget *dialog, int index) { return view(dialog)->topLevelItem(index); }
    static RepositoryItem *row(const QWidget *dialog, int groupIndex, int index = 0)
    {
        return static_cast<RepositoryItem *>(group(dialog, groupIndex)->child(index));
    }
    static QLineEdit *openEditor(QTreeWidget *view)
    {
        const QList<QLineEdit *> editors = view->viewport()->findChildren<QLineEdit *>();
        return editors.isEmpty() ? nullptr : editors.first();
    }
    // The settings the tests start from: manual proxies with credentials, one repository in
    // each group.
    void storeSettings(Settings::ProxyType type, bool replace);

    TestHttpServer m_server;
    QTemporaryDir m_root;
    std::unique_ptr<PackageManagerCore> m_core;
};

void tst_SettingsDialog::initTestCase()
{
    QVERIFY(m_root.isValid());
    RepositoryTest::isolateTemporaryFiles(m_root.path());
    const QString served = m_root.filePath(QStringLiteral("served"));
    RepositoryTest::writeRepository(served + QStringLiteral("/repo"), {{QStringLiteral("a")}});
    TestHttpServer::Options options;
    options.password = ServerPassword;
    QVERIFY2(m_server.start(served, options), qPrintable(m_server.errorString()));
}

void tst_SettingsDialog::init()
{
    m_core = std::make_unique<PackageManagerCore>(Ovrin::UninstallerMarker);
    storeSettings(Settings::ProxyNone, false);
    m_core->setProxyFactory(new Ovrin::PackageManagerProxyFactory(m_core.get()));
}

void tst_SettingsDialog::storeSettings(Settings::ProxyType type, bool replace)
{
    Settings &settings = m_core->settings();
    settings.setProxyType(type);
    settings.setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.invalid"), 3128,
                                        QStringLiteral("puser"), ProxyPassword));
    settings.setFtpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("ftp.invalid"), 2121));
    settings.setDefaultRepositories({repository(QStringLiteral("http://example.invalid/default"), true, true,
                                                QStringLiteral("Main"))});
    settings.setTemporaryRepositories({repository(QStringLiteral("http://example.invalid/temporary"), false)}, replace);
    settings.setUserRepositories({withCredentials(repository(QStringLiteral("http://example.invalid/user"), false),
                                                  QStringLiteral("bob"), UserPassword)});
}

void tst_SettingsDialog::networkTab_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("checked");

    QTest::newRow("no proxy") << int(Settings::ProxyNone) << QStringLiteral("m_noProxySettings");
    QTest::newRow("system") << int(Settings::ProxySystem) << QStringLiteral("m_systemProxySettings");
    QTest::newRow("manual") << int(Settings::ProxyUser) << QStringLiteral("m_manualProxySettings");
    QTest::newRow("unknown type") << 7 << QStringLiteral("m_noProxySettings");
}

void tst_SettingsDialog::networkTab()
{
    QFETCH(int, type);
    QFETCH(QString, checked);

    m_core->settings().setProxyType(Settings::ProxyType(type));
    SettingsDialog dialog(m_core.get());
    QCOMPARE(dialog.objectName(), QStringLiteral("SettingsDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Settings"));
    const auto *tabs = widget<QTabWidget>(&dialog, "tabWidget");
    QCOMPARE(tabs->count(), 2);
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(tabs->tabText(0) + QLatin1Char(' ') + tabs->tabText(1), QStringLiteral("Network Repositories"));

    QStringList radios;
    for (const QRadioButton *radio : dialog.findChildren<QRadioButton *>()) {
        if (radio->isChecked())
            radios.append(radio->objectName());
    }
    QCOMPARE(radios, QStringList{checked});

    // The manual fields show the stored proxies whatever the type, and are editable only for
    // a manual configuration.
    QCOMPARE(widget<QLineEdit>(&dialog, "m_httpProxy")->text(), QStringLiteral("proxy.invalid"));
    QCOMPARE(widget<QSpinBox>(&dialog, "m_httpProxyPort")->value(), 3128);
    QCOMPARE(widget<QLineEdit>(&dialog, "m_ftpProxy")->text(), QStringLiteral("ftp.invalid"));
    QCOMPARE(widget<QSpinBox>(&dialog, "m_ftpProxyPort")->value(), 2121);
    const QWidget *grid = widget<QWidget>(&dialog, "m_rootWidget");
    const QList<QWidget *> fields = grid->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    QCOMPARE(fields.count(), 10);
    for (const QWidget *field : fields)
        QVERIFY2(field->isEnabled() == (type == Settings::ProxyUser), qPrintable(field->objectName()));

    widget<QRadioButton>(&dialog, "m_manualProxySettings")->setChecked(true);
    for (const QWidget *field : fields)
        QVERIFY2(field->isEnabled(), qPrintable(field->objectName()));
    widget<QRadioButton>(&dialog, "m_systemProxySettings")->setChecked(true);
    for (const QWidget *field : fields)
        QVERIFY2(!field->isEnabled(), qPrintable(field->objectName()));
}

void tst_SettingsDialog::reportsOnlyRealChanges_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("replace");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("reported");

    const QString stored = QStringLiteral("default [http://example.invalid/default+]; "
                                          "temporary [http://example.invalid/temporary+]%1; "
                                          "user [http://example.invalid/user+ user:bob password:10]");
    const QString manual = QStringLiteral("type 2; http 3 proxy.invalid:3128 user:puser password:11; ftp 3 ftp.invalid:2121; ");
    const int none = Settings::ProxyNone;
    const int user = Settings::ProxyUser;

    QTest::newRow("no edit") << none << false << QString() << QString();
    QTest::newRow("no edit, manual proxies") << user << false << QString() << QString();
    QTest::newRow("no edit, temporary only") << none << true << QString() << QString();
    QTest::newRow("cancel after an edit") << none << false << QStringLiteral("uncheck default, cancel") << QString();
    QTest::newRow("same manual proxies typed again") << user << false << QStringLiteral("retype proxies") << QString();
    QTest::newRow("repository added and removed again") << none << false << QStringLiteral("add and remove")
                                                        << QString();
    QTest::newRow("unknown proxy type") << 7 << false << QString()
                                        << QStringLiteral("type 0; http none; ftp none; ") + stored.arg(QString());
    QTest::newRow("manual to no proxy") << user << false << QStringLiteral("no proxy")
                                        << QStringLiteral("type 0; http none; ftp none; ") + stored.arg(QString());
    QTest::newRow("system proxy") << none << false << QStringLiteral("system proxy")
                                  << QStringLiteral("type 1; http none; ftp none; ") + stored.arg(QString());
    // Credentials of a proxy go to no other host.
    QTest::newRow("other HTTP proxy host")
        << user << false << QStringLiteral("http host")
        << QStringLiteral("type 2; http 3 other.invalid:3128; ftp 3 ftp.invalid:2121; ") + stored.arg(QString());
    QTest::newRow("other FTP proxy port")
        << user << false << QStringLiteral("ftp port")
        << QStringLiteral("type 2; http 3 proxy.invalid:3128 user:puser password:11; ftp 3 ftp.invalid:21; ")
            + stored.arg(QString());
    QTest::newRow("default repository disabled")
        << user << false << QStringLiteral("uncheck default")
        << manual + QString(stored).replace(QStringLiteral("default+"), QStringLiteral("default-")).arg(QString());
    QTest::newRow("temporary only switched off")
        << none << true << QStringLiteral("temporary only off")
        << QStringLiteral("type 0; http none; ftp none; ") + stored.arg(QString());
    QTest::newRow("user repository removed")
        << none << false << QStringLiteral("remove user")
        << QStringLiteral("type 0; http none; ftp none; ")
            + QString(stored).replace(QStringLiteral("[http://example.invalid/user+ user:bob password:10]"),
                                      QStringLiteral("[]")).arg(QString());
    QTest::newRow("user repository URL edited")
        << none << false << QStringLiteral("edit user URL")
        << QStringLiteral("type 0; http none; ftp none; ")
            + QString(stored).replace(QStringLiteral("invalid/user+"), QStringLiteral("invalid/moved+")).arg(QString());
}

void tst_SettingsDialog::reportsOnlyRealChanges()
{
    QFETCH(int, type);
    QFETCH(bool, replace);
    QFETCH(QString, edit);
    QFETCH(QString, reported);

    storeSettings(Settings::ProxyType(type), replace);
    const QString before = describe(m_core->settings());
    SettingsDialog dialog(m_core.get());
    dialog.show();
    QSignalSpy changed(&dialog, &SettingsDialog::networkSettingsChanged);
    QTreeWidget *tree = view(&dialog);

    bool cancel = false;
    for (const QString &step : edit.split(QStringLiteral(", "), Qt::SkipEmptyParts)) {
        if (step == QLatin1String("cancel")) {
            cancel = true;
        } else if (step == QLatin1String("uncheck default")) {
            row(&dialog, 0)->setCheckState(RepositoryItem::UseColumn, Qt::Unchecked);
        } else if (step == QLatin1String("retype proxies")) {
            widget<QLineEdit>(&dialog, "m_httpProxy")->setText(QStringLiteral("proxy.invalid"));
            widget<QSpinBox>(&dialog, "m_httpProxyPort")->setValue(3128);
            widget<QLineEdit>(&dialog, "m_ftpProxy")->setText(QStringLiteral("ftp.invalid"));
        } else if (step == QLatin1String("add and remove")) {
            tree->setCurrentItem(group(&dialog, 2));
            widget<QPushButton>(&dialog, "m_addRepository")->click();
            QCOMPARE(group(&dialog, 2)->childCount(), 2);
            widget<QPushButton>(&dialog, "m_removeRepository")->click();
            QCOMPARE(group(&dialog, 2)->childCount(), 1);
        } else if (step == QLatin1String("no proxy")) {
            widget<QRadioButton>(&dialog, "m_noProxySettings")->setChecked(true);
        } else if (step == QLatin1String("system proxy")) {
            widget<QRadioButton>(&dialog, "m_systemProxySettings")->setChecked(true);
        } else if (step == QLatin1String("http host")) {
            widget<QLineEdit>(&dialog, "m_httpProxy")->setText(QStringLiteral("other.invalid"));
        } else if (step == QLatin1String("ftp port")) {
            widget<QSpinBox>(&dialog, "m_ftpProxyPort")->setValue(21);
        } else if (step == QLatin1String("temporary only off")) {
            QTest::mouseClick(widget<QCheckBox>(&dialog, "m_useTmpRepositories"), Qt::LeftButton);
            QVERIFY(!widget<QCheckBox>(&dialog, "m_useTmpRepositories")->isChecked());
        } else if (step == QLatin1String("remove user")) {
            tree->setCurrentItem(row(&dialog, 2));
            widget<QPushButton>(&dialog, "m_removeRepository")->click();
        } else if (step == QLatin1String("edit user URL")) {
            row(&dialog, 2)->setData(RepositoryItem::UrlColumn, Qt::EditRole,
                                     QStringLiteral("example.invalid/moved"));
        } else {
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
        }
    }

    if (cancel)
        QTest::keyClick(&dialog, Qt::Key_Escape);
    else
        widget<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();
    QCOMPARE(dialog.result(), int(cancel ? QDialog::Rejected : QDialog::Accepted));
    QVERIFY(!dialog.isVisible());
    QStringList reports;
    for (const QList<QVariant> &arguments : qAsConst(changed))
        reports.append(describe(arguments.at(0).value<Settings>()));
    QCOMPARE(reports, reported.isEmpty() ? QStringList() : QStringList{reported});
    // The dialog itself never changes the engine.
    QCOMPARE(describe(m_core->settings()), before);
}

void tst_SettingsDialog::withoutRepositoryPage()
{
    m_core->settings().setRepositorySettingsPageVisible(false);
    SettingsDialog dialog(m_core.get());
    const auto *tabs = widget<QTabWidget>(&dialog, "tabWidget");
    QCOMPARE(tabs->count(), 1);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Network"));
    const QWidget *page = widget<QWidget>(&dialog, "m_repositories");
    QCOMPARE(page->parentWidget(), &dialog);
    QVERIFY(page->isHidden());

    QSignalSpy changed(&dialog, &SettingsDialog::networkSettingsChanged);
    dialog.accept();
    QCOMPARE(changed.count(), 0);

    SettingsDialog second(m_core.get());
    QSignalSpy secondChanged(&second, &SettingsDialog::networkSettingsChanged);
    widget<QRadioButton>(&second, "m_systemProxySettings")->setChecked(true);
    second.accept();
    QCOMPARE(secondChanged.count(), 1);
    const Settings reported = secondChanged.at(0).at(0).value<Settings>();
    QCOMPARE(reported.proxyType(), Settings::ProxySystem);
    QCOMPARE(reported.userRepositories(), m_core->settings().userRepositories());
}

void tst_SettingsDialog::repositoryRows()
{
    Repository secured = repository(QStringLiteral("http://alice:typed-Pw@example.invalid/secured"), false);
    secured.setUsername(QStringLiteral("alice"));
    secured.setPassword(QStringLiteral("12345"));
    m_core->settings().addUserRepositories({secured});
    SettingsDialog dialog(m_core.get());
    QTreeWidget *tree = view(&dialog);

    QVERIFY(!tree->header()->isHidden());
    QStringList headers;
    for (int column = 0; column < tree->columnCount(); ++column)
        headers.append(tree->headerItem()->text(column));
    QCOMPARE(headers, (QStringList{QString(), QStringLiteral("Use"), QStringLiteral("Username"),
                                   QStringLiteral("Password"), QStringLiteral("Repository")}));

    QStringList groups;
    for (int index = 0; index < tree->topLevelItemCount(); ++index) {
        QTreeWidgetItem *item = tree->topLevelItem(index);
        QCOMPARE(item->type(), int(RepositoryItem::Type));
        QVERIFY(item->isExpanded());
        QVERIFY(item->isFirstColumnSpanned());
        QVERIFY(item->data(0, Qt::UserRole).toBool());
        groups.append(QStringLiteral("%1 (%2)").arg(item->text(0)).arg(item->childCount()));
    }
    QCOMPARE(groups, (QStringList{QStringLiteral("Default repositories (1)"), QStringLiteral("Temporary repositories (1)"),
                                  QStringLiteral("User defined repositories (2)")}));

    // What each column shows: the title column is blank, the Repository column the display
    // name, else the URL without credentials.
    const auto shown = [tree](QTreeWidgetItem *item) {
        const QModelIndex group = tree->model()->index(tree->indexOfTopLevelItem(item->parent()), 0);
        QStringList cells;
        for (int column = 0; column < tree->columnCount(); ++column) {
            const QVariant value = tree->model()->index(item->parent()->indexOfChild(item), column, group).data();
            const auto *delegate = qobject_cast<QStyledItemDelegate *>(tree->itemDelegateForColumn(column));
            cells.append(delegate ? delegate->displayText(value, QLocale::c()) : value.toString());
        }
        cells.append(QString::number(item->checkState(RepositoryItem::UseColumn)));
        return cells.join(QLatin1Char('|'));
    };
    const QString mask5(5, QChar(0x25CF));
    QCOMPARE(shown(row(&dialog, 0)), QStringLiteral(" ||||Main|2"));
    QCOMPARE(shown(row(&dialog, 1)), QStringLiteral(" ||||http://example.invalid/temporary|2"));
    QTreeWidgetItem *securedRow = row(&dialog, 2, 0)->text(RepositoryItem::UsernameColumn) == QLatin1String("alice")
        ? row(&dialog, 2, 0)
        : row(&dialog, 2, 1);
    QCOMPARE(shown(securedRow), QStringLiteral(" ||alice|%1|http://example.invalid/secured|2").arg(mask5));
    // The model itself hands out no password for display.
    QCOMPARE(securedRow->text(RepositoryItem::PasswordColumn), mask5);
    QCOMPARE(securedRow->data(RepositoryItem::PasswordColumn, Qt::EditRole).toString(), QStringLiteral("12345"));

    QCOMPARE(securedRow->toolTip(RepositoryItem::UseColumn), QStringLiteral("Check this to use repository during fetch."));
    QCOMPARE(securedRow->toolTip(RepositoryItem::UsernameColumn),
             QStringLiteral("Add the username to authenticate on the server."));
    QCOMPARE(securedRow->toolTip(RepositoryItem::PasswordColumn),
             QStringLiteral("Add the password to authenticate on the server."));
    QCOMPARE(securedRow->toolTip(RepositoryItem::UrlColumn),
             QStringLiteral("The servers URL that contains a valid repository."));
    QVERIFY(!securedRow->data(RepositoryItem::TitleColumn, Qt::ToolTipRole).isValid());

    // Default repositories are read-only but for their Use box; the others are editable.
    QVERIFY(!(row(&dialog, 0)->flags() & Qt::ItemIsEditable));
    QVERIFY(row(&dialog, 0)->flags() & Qt::ItemIsUserCheckable);
    QVERIFY(row(&dialog, 0)->data(0, Qt::UserRole).toBool());
    for (const QTreeWidgetItem *item : {static_cast<QTreeWidgetItem *>(row(&dialog, 1)), securedRow}) {
        QVERIFY(item->flags() & Qt::ItemIsEditable);
        QVERIFY(!item->data(0, Qt::UserRole).toBool());
    }

    // The Use box switches the repository itself.
    row(&dialog, 0)->setCheckState(RepositoryItem::UseColumn, Qt::Unchecked);
    QVERIFY(!row(&dialog, 0)->repository().isEnabled());
    QCOMPARE(describe(static_cast<RepositoryItem *>(group(&dialog, 0))->repositories()),
             QStringLiteral("[http://example.invalid/default-]"));
    QCOMPARE(static_cast<RepositoryItem *>(group(&dialog, 2))->repositories().count(), 2);
}

void tst_SettingsDialog::buttonsFollowTheCurrentRow_data()
{
    QTest::addColumn<int>("group");
    QTest::addColumn<int>("child");
    QTest::addColumn<QString>("enabled");

    QTest::newRow("default group") << 0 << -1 << QStringLiteral("");
    QTest::newRow("default repository") << 0 << 0 << QStringLiteral("test");
    QTest::newRow("temporary group") << 1 << -1 << QStringLiteral("add");
    QTest::newRow("temporary repository") << 1 << 0 << QStringLiteral("add remove test");
    QTest::newRow("user group") << 2 << -1 << QStringLiteral("add");
    QTest::newRow("user repository") << 2 << 0 << QStringLiteral("add remove test");
}

void tst_SettingsDialog::buttonsFollowTheCurrentRow()
{
    QFETCH(int, group);
    QFETCH(int, child);
    QFETCH(QString, enabled);

    SettingsDialog dialog(m_core.get());
    QTreeWidget *tree = view(&dialog);
    // The dialog opens on the default group.
    QCOMPARE(tree->currentItem(), this->group(&dialog, 0));
    // From another row, so that the current row changes in every case.
    tree->setCurrentItem(this->group(&dialog, group == 1 ? 2 : 1));
    tree->setCurrentItem(child < 0 ? this->group(&dialog, group) : row(&dialog, group, child));
    QStringList buttons;
    for (const char *name : {"m_addRepository", "m_removeRepository", "m_testRepository"}) {
        if (widget<QPushButton>(&dialog, name)->isEnabled())
            buttons.append(QString::fromLatin1(name + 2).remove(QStringLiteral("Repository")).toLower());
    }
    QCOMPARE(buttons.join(QLatin1Char(' ')), enabled);
}

void tst_SettingsDialog::addAndRemove()
{
    m_core->settings().setTemporaryRepositories({}, false);
    SettingsDialog dialog(m_core.get());
    dialog.show();
    QTreeWidget *tree = view(&dialog);
    auto *onlyTemporary = widget<QCheckBox>(&dialog, "m_useTmpRepositories");
    QVERIFY(!onlyTemporary->isEnabled());

    // Into a group: first, enabled and empty, with its URL editor open.
    tree->setCurrentItem(group(&dialog, 1));
    widget<QPushButton>(&dialog, "m_addRepository")->click();
    QCOMPARE(group(&dialog, 1)->childCount(), 1);
    RepositoryItem *added = row(&dialog, 1);
    QCOMPARE(tree->currentItem(), added);
    QVERIFY(added->repository().isEnabled());
    QVERIFY(!added->repository().isDefault());
    QVERIFY(added->repository().url().isEmpty());
    QLineEdit *editor = openEditor(tree);
    QVERIFY(editor);
    QCOMPARE(editor->echoMode(), QLineEdit::Normal);
    editor->setText(QStringLiteral("example.invalid/added"));
    // The delegate commits queued.
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_VERIFY(!openEditor(tree));
    QCOMPARE(added->repository().url(), QUrl(QStringLiteral("http://example.invalid/added")));
    QVERIFY(onlyTemporary->isEnabled());
    QVERIFY(!onlyTemporary->isChecked());

    // Beside a row: just above it.
    tree->setCurrentItem(row(&dialog, 2));
    widget<QPushButton>(&dialog, "m_addRepository")->click();
    QVERIFY(openEditor(tree));
    QTest::keyClick(openEditor(tree), Qt::Key_Escape);
    QTRY_VERIFY(!openEditor(tree));
    QCOMPARE(group(&dialog, 2)->childCount(), 2);
    QVERIFY(row(&dialog, 2, 0)->repository().url().isEmpty());
    QCOMPARE(row(&dialog, 2, 1)->repository().url(), QUrl(QStringLiteral("http://example.invalid/user")));

    // Removing the last temporary repository gives the other groups back.
    QTest::mouseClick(onlyTemporary, Qt::LeftButton);
    QVERIFY(onlyTemporary->isChecked());
    QVERIFY(!(group(&dialog, 0)->flags() & Qt::ItemIsEnabled));
    tree->setCurrentItem(added);
    widget<QPushButton>(&dialog, "m_removeRepository")->click();
    QCOMPARE(group(&dialog, 1)->childCount(), 0);
    QVERIFY(group(&dialog, 0)->flags() & Qt::ItemIsEnabled);
    QVERIFY(group(&dialog, 2)->flags() & Qt::ItemIsEnabled);
    QVERIFY(!onlyTemporary->isChecked());
    QVERIFY(!onlyTemporary->isEnabled());

    // Default repositories and group rows stay, also when asked for directly.
    tree->setCurrentItem(row(&dialog, 0));
    QVERIFY(!widget<QPushButton>(&dialog, "m_removeRepository")->isEnabled());
    QVERIFY(QMetaObject::invokeMethod(&dialog, "removeRepository"));
    tree->setCurrentItem(group(&dialog, 2));
    QVERIFY(QMetaObject::invokeMethod(&dialog, "removeRepository"));
    QCOMPARE(group(&dialog, 0)->childCount(), 1);
    QCOMPARE(tree->topLevelItemCount(), 3);
    QCOMPARE(group(&dialog, 2)->childCount(), 2);
}

void tst_SettingsDialog::temporaryRepositoriesOnly()
{
    for (const bool replace : {false, true}) {
        storeSettings(Settings::ProxyNone, replace);
        SettingsDialog dialog(m_core.get());
        auto *box = widget<QCheckBox>(&dialog, "m_useTmpRepositories");
        QCOMPARE(box->isChecked(), replace);
        QCOMPARE(box->isEnabled(), replace);
        QCOMPARE(view(&dialog)->currentItem(), group(&dialog, replace ? 1 : 0));
        for (const int index : {0, 2})
            QCOMPARE(bool(group(&dialog, index)->flags() & Qt::ItemIsEnabled), !replace);
        QVERIFY(group(&dialog, 1)->flags() & Qt::ItemIsEnabled);
        if (!replace)
            continue;
        // A click switches the other groups; checking from code does not.
        QTest::mouseClick(box, Qt::LeftButton);
        for (const int index : {0, 2})
            QVERIFY(group(&dialog, index)->flags() & Qt::ItemIsEnabled);
        box->setChecked(true);
        for (const int index : {0, 2})
            QVERIFY(group(&dialog, index)->flags() & Qt::ItemIsEnabled);
        QTest::mouseClick(box, Qt::LeftButton);
        QTest::mouseClick(box, Qt::LeftButton);
        QVERIFY(box->isChecked());
        for (const int index : {0, 2})
            QVERIFY(!(group(&dialog, index)->flags() & Qt::ItemIsEnabled));
    }
}

void tst_SettingsDialog::editors()
{
    SettingsDialog dialog(m_core.get());
    dialog.show();
    QTreeWidget *tree = view(&dialog);
    RepositoryItem *item = row(&dialog, 2);

    // The title and Use columns of editable rows open no editor.
    for (QTreeWidgetItem *target : {row(&dialog, 1), item}) {
        for (const int column : {int(RepositoryItem::TitleColumn), int(RepositoryItem::UseColumn)}) {
            tree->editItem(target, column);
            QVERIFY2(!openEditor(tree), qPrintable(QString::number(column)));
        }
    }

    // Nothing shows a password in the clear: no button reveals them, and the password editor
    // masks what it holds and what is typed.
    for (const QPushButton *button : dialog.findChildren<QPushButton *>())
        QVERIFY2(!button->text().contains(QStringLiteral("Password")), qPrintable(button->text()));
    tree->editItem(item, RepositoryItem::PasswordColumn);
    QLineEdit *editor = openEditor(tree);
    QVERIFY(editor);
    QCOMPARE(editor->echoMode(), QLineEdit::Password);
    QCOMPARE(editor->text(), UserPassword);
    editor->clear();
    QTest::keyClicks(editor, QStringLiteral("new-secret"));
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_VERIFY(!openEditor(tree));
    QCOMPARE(item->repository().password(), QStringLiteral("new-secret"));
    QCOMPARE(item->text(RepositoryItem::PasswordColumn), QString(10, QChar(0x25CF)));

    // Editing the URL starts from the URL, not from a display name; credentials typed into
    // it move into their columns.
    Repository named = item->repository();
    named.setDisplayName(QStringLiteral("Named"));
    item->setRepository(named);
    QCOMPARE(item->text(RepositoryItem::UrlColumn), QStringLiteral("Named"));
    tree->editItem(item, RepositoryItem::UrlColumn);
    editor = openEditor(tree);
    QVERIFY(editor);
    QCOMPARE(editor->text(), QStringLiteral("http://example.invalid/user"));
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_VERIFY(!openEditor(tree));
    QCOMPARE(item->repository().url(), QUrl(QStringLiteral("http://example.invalid/user")));

    item->setData(RepositoryItem::UrlColumn, Qt::EditRole, QStringLiteral("https://carol:typed-Pw@example.invalid/other"));
    QCOMPARE(item->repository().url(), QUrl(QStringLiteral("https://example.invalid/other")));
    QCOMPARE(item->repository().username(), QStringLiteral("carol"));
    QCOMPARE(item->repository().password(), QStringLiteral("typed-Pw"));
    QCOMPARE(item->text(RepositoryItem::UsernameColumn), QStringLiteral("carol"));
    QCOMPARE(item->text(RepositoryItem::PasswordColumn), QString(8, QChar(0x25CF)));
    QVERIFY(!item->text(RepositoryItem::UrlColumn).contains(QStringLiteral("typed-Pw")));

    // A user name edit; an empty URL stays empty.
    item->setData(RepositoryItem::UsernameColumn, Qt::EditRole, QStringLiteral("dave"));
    QCOMPARE(item->repository().username(), QStringLiteral("dave"));
    item->setData(RepositoryItem::UrlColumn, Qt::EditRole, QString());
    QVERIFY(item->repository().url().isEmpty());
    QCOMPARE(item->repository().password(), QStringLiteral("typed-Pw"));
}

void tst_SettingsDialog::testRepository_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("typedPassword");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("box");
    QTest::addColumn<bool>("enabledAfter");

    const QString works = QStringLiteral("The repository was tested successfully. | ");
    const QString fails = QStringLiteral("An error occurred while testing this repository. | ");
    const QString disable = QStringLiteral("Do you want to disable the repository? | No Yes | default Yes");
    const QString enable = QStringLiteral("Do you want to enable the repository? | No Yes | default Yes");
    const QString close = QStringLiteral(" | Close | default Close");
    const int yes = QMessageBox::Yes;
    const int no = QMessageBox::No;

    QTest::newRow("works, enabled") << QStringLiteral("repo") << true << QString() << int(QMessageBox::Close)
                                    << works + close << true;
    QTest::newRow("works, disabled, enabled on Yes")
        << QStringLiteral("repo") << false << QString() << yes << works + enable << true;
    QTest::newRow("wrong password, disabled on Yes")
        << QStringLiteral("wrong password") << true << QString() << yes << fails + disable << false;
    QTest::newRow("wrong password, kept on No")
        << QStringLiteral("wrong password") << true << QString() << no << fails + disable << true;
    QTest::newRow("wrong password corrected while testing")
        << QStringLiteral("wrong password") << true << ServerPassword << int(QMessageBox::Close) << works + close
        << true;
    QTest::newRow("unreachable host, enabled") << QStringLiteral("unreachable") << true << QString() << no
                                               << fails + disable << true;
    QTest::newRow("unreachable host, disabled") << QStringLiteral("unreachable") << false << QString()
                                                << int(QMessageBox::Close) << fails + close << false;
}

void tst_SettingsDialog::testRepository()
{
    QFETCH(QString, target);
    QFETCH(bool, enabled);
    QFETCH(QString, typedPassword);
    QFETCH(int, answer);
    QFETCH(QString, box);
    QFETCH(bool, enabledAfter);

    Repository tested = repository(m_server.url(QStringLiteral("/repo")), false, enabled);
    if (target == QLatin1String("wrong password"))
        tested = withCredentials(repository(m_server.url(QStringLiteral("/auth/repo")), false, enabled),
                                 QStringLiteral("user"), WrongPassword);
    if (target == QLatin1String("unreachable")) {
        // A port that was free a moment ago: nothing listens there.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        tested = repository(QStringLiteral("http://127.0.0.1:%1/repo").arg(port), false, enabled);
    }
    m_core->settings().setUserRepositories({tested});

    DebugRecorder messages;
    SettingsDialog dialog(m_core.get());
    dialog.show();
    QSignalSpy changed(&dialog, &SettingsDialog::networkSettingsChanged);
    RepositoryItem *item = row(&dialog, 2);
    view(&dialog)->setCurrentItem(item);
    auto *button = widget<QPushButton>(&dialog, "m_testRepository");
    QVERIFY(button->isEnabled());
    {
        TestAnswerer answerer(&dialog, typedPassword, QMessageBox::StandardButton(answer));
        button->click();
        QCOMPARE(answerer.box, box + QStringLiteral(" | dialog blocked"));
        const bool asked = target == QLatin1String("wrong password");
        QCOMPARE(answerer.credentialDialogs, asked ? 1 : 0);
        if (asked)
            QCOMPARE(answerer.credentialUser, QStringLiteral("user"));
        if (box.startsWith(QLatin1String("An error")))
            QVERIFY(!answerer.detail().isEmpty());
        else
            QVERIFY(answerer.detail().isEmpty());
        QVERIFY(!answerer.detail().contains(WrongPassword));
    }
    QVERIFY(widget<QTabWidget>(&dialog, "tabWidget")->isEnabled());
    QVERIFY(widget<QDialogButtonBox>(&dialog, "buttonBox")->isEnabled());

    QCOMPARE(item->repository().isEnabled(), enabledAfter);
    QCOMPARE(item->checkState(RepositoryItem::UseColumn), enabledAfter ? Qt::Checked : Qt::Unchecked);
    // Credentials entered while testing belong to the row, shown masked.
    const QString password = typedPassword.isEmpty() ? tested.password() : typedPassword;
    QCOMPARE(item->repository().password(), password);
    QCOMPARE(item->text(RepositoryItem::PasswordColumn), QString(password.length(), QChar(0x25CF)));
    const QString logged = messages.everything().join(QLatin1Char('\n'));
    QVERIFY(!logged.isEmpty() || !box.startsWith(QLatin1String("An error")));
    for (const QString &secret : {WrongPassword, ServerPassword, ProxyPassword, UserPassword})
        QVERIFY2(!logged.contains(secret), qPrintable(secret));

    // Only OK hands the outcome on.
    dialog.accept();
    const bool differs = enabledAfter != enabled || !typedPassword.isEmpty();
    QCOMPARE(changed.count(), differs ? 1 : 0);
    if (differs)
        QCOMPARE(describe(changed.at(0).at(0).value<Settings>().userRepositories()),
                 describe(QSet<Repository>{item->repository()}));
}

QTEST_MAIN(tst_SettingsDialog)

#include "tst_settingsdialog.moc"
