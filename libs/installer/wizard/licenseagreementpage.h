// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_LICENSEAGREEMENTPAGE_H
#define OVRIN_LICENSEAGREEMENTPAGE_H

#include "packagemanagerpage.h"

#include <QHash>
#include <QPair>
#include <QString>

QT_BEGIN_NAMESPACE
class QAbstractButton;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QRadioButton;
class QTextBrowser;
class QUrl;
QT_END_NAMESPACE

namespace Ovrin {

// The licences of the components about to be installed, with accept and reject buttons; Next
// is enabled only while the licences are accepted. The acceptance lasts for the life of the
// page, the list is rebuilt from the install list on every entry.
class LicenseAgreementPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(LicenseAgreementPage)

    // A click on a label selects its radio button. Without a meta-object of its own: moc
    // takes none for a nested class, and the filter needs none.
    class ClickForwarder : public QObject
    {
    public:
        explicit ClickForwarder(QAbstractButton *button);

    protected:
        bool eventFilter(QObject *object, QEvent *event) override;

    private:
        QAbstractButton *const m_button;
    };

public:
    explicit LicenseAgreementPage(PackageManagerCore *core);

    bool isComplete() const override;

protected:
    void entering() override;

private Q_SLOTS:
    void openLicenseUrl(const QUrl &url);
    void currentItemChanged(QListWidgetItem *current);

private:
    // One item per licence name: the name as text, the licence text as Qt::UserRole data.
    void addLicenseItem(const QHash<QString, QPair<QString, QString>> &licenses);
    void updateUi();

    QTextBrowser *m_textBrowser;
    QListWidget *m_licenseListWidget;
    QRadioButton *m_acceptRadioButton;
    QRadioButton *m_rejectRadioButton;
    QLabel *m_acceptLabel;
    QLabel *m_rejectLabel;
};

} // namespace Ovrin

#endif // OVRIN_LICENSEAGREEMENTPAGE_H
