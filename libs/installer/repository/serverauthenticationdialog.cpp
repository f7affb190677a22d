// SPDX-License-Identifier: LGPL-2.1-or-later
#include "serverauthenticationdialog.h"

#include "abstractfiletask.h"
#include "ui_serverauthenticationdialog.h"

#include <QAuthenticator>

namespace Ovrin {

// Shows a server's request for credentials and offers the ones already stored in the item for
// editing. The form is built first because the text and both fields live in it; user() and
// password() read the fields as they stand when called.
ServerAuthenticationDialog::ServerAuthenticationDialog(const QString &message, const FileTaskItem &item)
    : ui(new Ui_ServerAuthenticationDialog)
{
    ui->setupUi(this);
    ui->siteDescription->setText(message);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    // An item without stored credentials gives a default QAuthenticator, so both fields start
    // empty.
    const QAuthenticator authenticator = item.value(RoleCredentials).value<QAuthenticator>();
    ui->userEdit->setText(authenticator.user());
    ui->passwordEdit->setText(authenticator.password());
}

ServerAuthenticationDialog::~ServerAuthenticationDialog() = default;

QString ServerAuthenticationDialog::user() const
{
    return ui->userEdit->text();
}

QString ServerAuthenticationDialog::password() const
{
    return ui->passwordEdit->text();
}

} // namespace Ovrin
