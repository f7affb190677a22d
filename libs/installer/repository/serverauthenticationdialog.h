// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_SERVERAUTHENTICATIONDIALOG_H
#define OVRIN_SERVERAUTHENTICATIONDIALOG_H

#include <QDialog>

#include <memory>

namespace Ovrin {

class FileTaskItem;
class Ui_ServerAuthenticationDialog;

// Asks for the user name and password of a repository server that refused a download; shows
// the server's request (realm and host) and is prefilled with the item's credentials.
class ServerAuthenticationDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(ServerAuthenticationDialog)

public:
    ServerAuthenticationDialog(const QString &message, const FileTaskItem &item);
    ~ServerAuthenticationDialog() override;

    QString user() const;
    QString password() const;

private:
    std::unique_ptr<Ui_ServerAuthenticationDialog> ui;
};

} // namespace Ovrin

#endif // OVRIN_SERVERAUTHENTICATIONDIALOG_H
