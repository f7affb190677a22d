// SPDX-License-Identifier: LGPL-2.1-or-later
#include "proxycredentialsdialog.h"

#include "ui_proxycredentialsdialog.h"

#include <QNetworkProxy>

namespace Ovrin {

// Shows which proxy wants credentials and lets the user edit them. The constructor builds the form
// first, because the setters write straight into its line edits, and the getters read back
// whatever those fields hold at the time.
ProxyCredentialsDialog::ProxyCredentialsDialog(const QNetworkProxy &proxy, QWidget *parent)
    : QDialog(parent), ui(new Ui_ProxyCredentialsDialog)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    setUserName(proxy.user());
    setPassword(proxy.password());

    const QString proxyString = QStringLiteral("%1:%2").arg(proxy.hostName()).arg(proxy.port());
    // The form's own label text is the template: its place marker is replaced by host and port,
    // such as proxy:8080.
    ui->infotext->setText(ui->infotext->text().arg(proxyString));
}

ProxyCredentialsDialog::~ProxyCredentialsDialog() = default;

QString ProxyCredentialsDialog::userName() const
{
    return ui->usernameLineEdit->text();
}

void ProxyCredentialsDialog::setUserName(const QString &username)
{
    ui->usernameLineEdit->setText(username);
}

QString ProxyCredentialsDialog::password() const
{
    return ui->passwordLineEdit->text();
}

void ProxyCredentialsDialog::setPassword(const QString &password)
{
    ui->passwordLineEdit->setText(password);
}

} // namespace Ovrin
