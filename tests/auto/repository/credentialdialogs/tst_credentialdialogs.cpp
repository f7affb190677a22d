// SPDX-License-Identifier: LGPL-2.1-or-later
#include "abstractfiletask.h"
#include "proxycredentialsdialog.h"
#include "serverauthenticationdialog.h"

#include "contexttranslator.h"

#include <QAuthenticator>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using Ovrin::FileTaskItem;
using Ovrin::ProxyCredentialsDialog;
using Ovrin::ServerAuthenticationDialog;

namespace {

// Searches all levels below the parent for a child that has both the name and the type T. Returns
// null on a miss, and the warning tells which name was asked for.
template<typename T> T *child(QObject *parent, const char *name)
{
    T *widget = parent->findChild<T *>(QLatin1String(name));
    if (!widget)
        qWarning("no child %s", name);
    return widget;
}

// Runs the dialog modally and presses the button once the dialog shows.
int execAndPress(QDialog *dialog, QDialogButtonBox::StandardButton which)
{
    // exec() blocks, so the click has to be queued first; the zero timer fires once the dialog's
    // own event loop runs. With the dialog as context, the call is dropped if the dialog is
    // destroyed before that.
    QTimer::singleShot(0, dialog, [dialog, which] {
        child<QDialogButtonBox>(dialog, "buttonBox")->button(which)->click();
    });
    // Gives back the dialog's result code, which shows whether the button was wired to accept or
    // to reject.
    return dialog->exec();
}

FileTaskItem itemWithCredentials(const QString &user, const QString &password)
{
    FileTaskItem item(QStringLiteral("http://127.0.0.1/Updates.xml"));
    QAuthenticator authenticator;
    authenticator.setUser(user);
    authenticator.setPassword(password);
    // The dialog takes its prefill from this role, so user and password travel together as one
    // QAuthenticator inside a QVariant.
    item.insert(Ovrin::RoleCredentials, QVariant::fromValue(authenticator));
    return item;
}

} // namespace

class tst_CredentialDialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void proxyDialogForm();
    // Qt Test pairs this slot with proxyDialogPrefill() by its _data suffix and runs that test
    // once per row.
    void proxyDialogPrefill_data();
    void proxyDialogPrefill();
    void proxyDialogAnswers();
    void serverDialogForm();
    void serverDialogPrefill();
    void serverDialogAnswers();
    void translationContexts();
};

void tst_CredentialDialogs::proxyDialogForm()
{
    const QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example"), 8080);
    ProxyCredentialsDialog dialog(proxy);
    QCOMPARE(dialog.objectName(), QStringLiteral("Ovrin__ProxyCredentialsDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Proxy Credentials"));
    // Qt 5 gives dialogs this hint by default, so the dialog has to clear it itself.
    QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
    // Children are looked up by object name, so a rename in the form breaks these checks even when
    // the dialog looks the same.
    QCOMPARE(child<QLabel>(&dialog, "infotext")->text(),
             QStringLiteral("The proxy proxy.example:8080 requires a username and password."));
    QCOMPARE(child<QLabel>(&dialog, "usernameLabel")->text(), QStringLiteral("Username:"));
    QCOMPARE(child<QLabel>(&dialog, "passwordLabel")->text(), QStringLiteral("Password:"));
    QCOMPARE(child<QLineEdit>(&dialog, "usernameLineEdit")->placeholderText(), QStringLiteral("Username"));
    QLineEdit *password = child<QLineEdit>(&dialog, "passwordLineEdit");
    QCOMPARE(password->placeholderText(), QStringLiteral("Password"));
    // Typed characters are masked on screen, while text() still returns the real password.
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QDialogButtonBox *buttons = child<QDialogButtonBox>(&dialog, "buttonBox");
    QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QCOMPARE(buttons->orientation(), Qt::Horizontal);
}

void tst_CredentialDialogs::proxyDialogPrefill_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    // A proxy without credentials must leave both fields blank instead of showing some default.
    QTest::newRow("none") << QString() << QString();
    QTest::newRow("both") << QStringLiteral("alice") << QStringLiteral("s3cret");
}

void tst_CredentialDialogs::proxyDialogPrefill()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    // The credentials reach the dialog through the proxy alone; no setter is called, so this tests
    // what the constructor reads.
    QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example"), 3128, user, password);
    ProxyCredentialsDialog dialog(proxy);
    QCOMPARE(dialog.userName(), user);
    QCOMPARE(dialog.password(), password);
    // Compares the widget as well, so a password() that merely remembered the constructor's value
    // would not be enough.
    QCOMPARE(child<QLineEdit>(&dialog, "passwordLineEdit")->text(), password);
}

void tst_CredentialDialogs::proxyDialogAnswers()
{
    ProxyCredentialsDialog dialog(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("p"), 1));
    // The blanks on both sides would reveal any trimming between the field and userName().
    dialog.setUserName(QStringLiteral(" bob "));
    dialog.setPassword(QString());
    QCOMPARE(execAndPress(&dialog, QDialogButtonBox::Ok), int(QDialog::Accepted));
    // Texts come back as typed, untrimmed; an empty field is an empty string.
    QCOMPARE(dialog.userName(), QStringLiteral(" bob "));
    QCOMPARE(dialog.password(), QString());

    // The same dialog is run a second time, so the Accepted of the first run must not linger as
    // its result.
    QCOMPARE(execAndPress(&dialog, QDialogButtonBox::Cancel), int(QDialog::Rejected));
}

void tst_CredentialDialogs::serverDialogForm()
{
    // A default-built item has no credentials role, and no parent is passed, which makes the
    // dialog a top-level window.
    ServerAuthenticationDialog dialog(QStringLiteral("Realm at 127.0.0.1"), FileTaskItem());
    QVERIFY(!dialog.parent());
    QCOMPARE(dialog.objectName(), QStringLiteral("Ovrin__ServerAuthenticationDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Server Requires Authentication"));
    QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
    QLabel *label = child<QLabel>(&dialog, "label");
    QCOMPARE(label->text(), QStringLiteral("You need to supply a username and password to access this site."));
    QVERIFY(!label->wordWrap());
    QLabel *site = child<QLabel>(&dialog, "siteDescription");
    QCOMPARE(site->text(), QStringLiteral("Realm at 127.0.0.1"));
    // The site text comes from the caller and can be long, so it wraps, unlike the fixed sentence
    // above it.
    QVERIFY(site->wordWrap());
    // On the weight scale of Qt 5, which ends at 99, 75 is QFont::Bold.
    QCOMPARE(site->font().weight(), 75);
    QCOMPARE(child<QLabel>(&dialog, "label_2")->text(), QStringLiteral("Username:"));
    QCOMPARE(child<QLabel>(&dialog, "label_3")->text(), QStringLiteral("Password:"));
    QCOMPARE(child<QLineEdit>(&dialog, "passwordEdit")->echoMode(), QLineEdit::Password);
    // No credentials in the item: two empty fields.
    QCOMPARE(dialog.user(), QString());
    QCOMPARE(dialog.password(), QString());
}

void tst_CredentialDialogs::serverDialogPrefill()
{
    ServerAuthenticationDialog dialog(QStringLiteral("m"), itemWithCredentials(QStringLiteral("carol"),
                                                                               QStringLiteral("pw")));
    QCOMPARE(dialog.user(), QStringLiteral("carol"));
    QCOMPARE(dialog.password(), QStringLiteral("pw"));
    // Accepting without typing anything must hand back the prefilled values unchanged.
    QCOMPARE(execAndPress(&dialog, QDialogButtonBox::Ok), int(QDialog::Accepted));
    QCOMPARE(dialog.user(), QStringLiteral("carol"));
    QCOMPARE(dialog.password(), QStringLiteral("pw"));
}

void tst_CredentialDialogs::serverDialogAnswers()
{
    ServerAuthenticationDialog dialog(QStringLiteral("m"), FileTaskItem());
    QLineEdit *user = child<QLineEdit>(&dialog, "userEdit");
    QLineEdit *password = child<QLineEdit>(&dialog, "passwordEdit");
    // Real key events go straight to the field, although the dialog is not shown yet. The trailing
    // blank here and the leading one in the password would expose trimming at either end.
    QTest::keyClicks(user, QStringLiteral("dave "));
    QTest::keyClicks(password, QStringLiteral(" x"));
    QCOMPARE(execAndPress(&dialog, QDialogButtonBox::Ok), int(QDialog::Accepted));
    QCOMPARE(dialog.user(), QStringLiteral("dave "));
    QCOMPARE(dialog.password(), QStringLiteral(" x"));
    QCOMPARE(execAndPress(&dialog, QDialogButtonBox::Cancel), int(QDialog::Rejected));
}

void tst_CredentialDialogs::translationContexts()
{
    // Must exist before the dialogs, which translate their texts while they are built. Being
    // declared first, it is also destroyed after them.
    ContextTranslator translator;
    ProxyCredentialsDialog proxyDialog(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("h"), 2));
    QCOMPARE(proxyDialog.windowTitle(), QStringLiteral("[Ovrin::ProxyCredentialsDialog] Proxy Credentials"));
    // The prefix stands before the whole sentence and the host and port are still filled in, so
    // the sentence is translated as a template and the values are inserted afterwards.
    QCOMPARE(child<QLabel>(&proxyDialog, "infotext")->text(),
             QStringLiteral("[Ovrin::ProxyCredentialsDialog] The proxy h:2 requires a username and password."));
    // The context is the class name with its namespace. A different context would make lookups in
    // a translation file miss.
    ServerAuthenticationDialog serverDialog(QStringLiteral("m"), FileTaskItem());
    QCOMPARE(serverDialog.windowTitle(),
             QStringLiteral("[Ovrin::ServerAuthenticationDialog] Server Requires Authentication"));
}

// Widgets need a full application object, so the variant without a GUI would not do here.
QTEST_MAIN(tst_CredentialDialogs)

#include "tst_credentialdialogs.moc"
