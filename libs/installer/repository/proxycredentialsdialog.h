// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_PROXYCREDENTIALSDIALOG_H
#define OVRIN_PROXYCREDENTIALSDIALOG_H

#include <QDialog>

#include <memory>

QT_BEGIN_NAMESPACE
class QNetworkProxy;
QT_END_NAMESPACE

namespace Ovrin {

class Ui_ProxyCredentialsDialog;

// Asks for the user name and password of a proxy that refused a request; prefilled with the
// credentials the proxy carries.
class ProxyCredentialsDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(ProxyCredentialsDialog)

public:
    explicit ProxyCredentialsDialog(const QNetworkProxy &proxy, QWidget *parent = nullptr);
    ~ProxyCredentialsDialog() override;

    QString userName() const;
    void setUserName(const QString &username);

    QString password() const;
    void setPassword(const QString &password);

private:
    std::unique_ptr<Ui_ProxyCredentialsDialog> ui;
};

} // namespace Ovrin

#endif // OVRIN_PROXYCREDENTIALSDIALOG_H
