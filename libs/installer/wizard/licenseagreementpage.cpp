// SPDX-License-Identifier: LGPL-2.1-or-later
#include "licenseagreementpage.h"

#include "component.h"
#include "packagemanagercore.h"

#include <QDesktopServices>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace Ovrin {

// Fills the licence list from the engine's install list when the page is entered and shows the
// text of the current item in the browser. Making an item current is what loads its text, through
// currentItemChanged(). The radio buttons carry no text; the labels beside them can wrap, and an
// event filter passes clicks on them to the buttons. Toggling a button emits completeChanged, on
// which the wizard asks isComplete() again. updateUi() words the page by the number of items, so
// it runs after the list is filled.
LicenseAgreementPage::ClickForwarder::ClickForwarder(QAbstractButton *button) : QObject(button), m_button(button)
{ }

bool LicenseAgreementPage::ClickForwarder::eventFilter(QObject *object, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        m_button->click();
        // The release is used up here and does not reach the label.
        return true;
    }
    return QObject::eventFilter(object, event);
}

LicenseAgreementPage::LicenseAgreementPage(PackageManagerCore *core) : PackageManagerPage(core)
{
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(QStringLiteral("LicenseAgreementPage"));
    setColoredTitle(tr("License Agreement"));

    m_licenseListWidget = new QListWidget(this);
    m_licenseListWidget->setObjectName(QStringLiteral("LicenseListWidget"));
    m_licenseListWidget->setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed));
    connect(m_licenseListWidget, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem *current, QListWidgetItem *) { currentItemChanged(current); });

    m_textBrowser = new QTextBrowser(this);
    m_textBrowser->setReadOnly(true);
    // The browser then follows no link itself and just emits anchorClicked. openLicenseUrl() hands
    // the address to the desktop, and the licence text stays on the page.
    m_textBrowser->setOpenLinks(false);
    m_textBrowser->setOpenExternalLinks(true);
    m_textBrowser->setObjectName(QStringLiteral("LicenseTextBrowser"));
    m_textBrowser->setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding));
    connect(m_textBrowser, &QTextBrowser::anchorClicked, this, &LicenseAgreementPage::openLicenseUrl);

    auto *licenseBoxLayout = new QVBoxLayout();
    licenseBoxLayout->addWidget(m_licenseListWidget);
    licenseBoxLayout->addWidget(m_textBrowser);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(licenseBoxLayout);

    m_acceptRadioButton = new QRadioButton(this);
    m_acceptRadioButton->setShortcut(QKeySequence(tr("Alt+A", "agree license")));
    m_acceptRadioButton->setObjectName(QStringLiteral("AcceptLicenseRadioButton"));
    m_acceptLabel = new QLabel(this);
    m_acceptLabel->setWordWrap(true);
    m_acceptLabel->setObjectName(QStringLiteral("AcceptLicenseLabel"));
    m_acceptLabel->setSizePolicy(QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum));
    // The forwarder is a child of the button it clicks, so the two are deleted together.
    m_acceptLabel->installEventFilter(new ClickForwarder(m_acceptRadioButton));

    m_rejectRadioButton = new QRadioButton(this);
    m_rejectRadioButton->setShortcut(QKeySequence(tr("Alt+D", "do not agree license")));
    m_rejectRadioButton->setObjectName(QStringLiteral("RejectLicenseRadioButton"));
    m_rejectLabel = new QLabel(this);
    m_rejectLabel->setWordWrap(true);
    m_rejectLabel->setObjectName(QStringLiteral("RejectLicenseLabel"));
    m_rejectLabel->setSizePolicy(QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum));
    m_rejectLabel->installEventFilter(new ClickForwarder(m_rejectRadioButton));

    auto *gridLayout = new QGridLayout;
    gridLayout->setColumnStretch(1, 1);
    gridLayout->addWidget(m_acceptRadioButton, 0, 0);
    gridLayout->addWidget(m_acceptLabel, 0, 1);
    gridLayout->addWidget(m_rejectRadioButton, 1, 0);
    gridLayout->addWidget(m_rejectLabel, 1, 1);
    layout->addLayout(gridLayout);

    connect(m_acceptRadioButton, &QAbstractButton::toggled, this, &QWizardPage::completeChanged);
    connect(m_rejectRadioButton, &QAbstractButton::toggled, this, &QWizardPage::completeChanged);

    // Both buttons have the page as parent, so checking one unchecks the other. Starting with
    // reject keeps Next disabled until the user accepts.
    m_rejectRadioButton->setChecked(true);
}

void LicenseAgreementPage::entering()
{
    // Items and text of an earlier visit go first, since the selection of components may have
    // changed since then.
    m_licenseListWidget->clear();
    m_textBrowser->setHtml(QString());
    m_licenseListWidget->setVisible(false);

    PackageManagerCore *const core = packageManagerCore();
    // The install list is worked out anew before it is read in the next step.
    core->calculateComponentsToInstall();
    const QList<Component *> components = core->orderedComponentsToInstall();
    for (const Component *component : components)
        addLicenseItem(component->licenses());

    const int count = m_licenseListWidget->count();
    if (count > 0) {
        // A single licence leaves nothing to choose, so its text stands alone; from two on the
        // list appears.
        m_licenseListWidget->setVisible(count > 1);
        // This fires currentItemChanged(), which puts the first licence text into the browser.
        m_licenseListWidget->setCurrentItem(m_licenseListWidget->item(0));
    }
    updateUi();
}

bool LicenseAgreementPage::isComplete() const
{
    return m_acceptRadioButton->isChecked();
}

void LicenseAgreementPage::openLicenseUrl(const QUrl &url)
{
    QDesktopServices::openUrl(url);
}

void LicenseAgreementPage::currentItemChanged(QListWidgetItem *current)
{
    // The current item is null when the list loses it; the browser then keeps its text.
    if (current)
        m_textBrowser->setText(current->data(Qt::UserRole).toString());
}

void LicenseAgreementPage::addLicenseItem(const QHash<QString, QPair<QString, QString>> &licenses)
{
    for (auto it = licenses.cbegin(); it != licenses.cend(); ++it) {
        // Giving the list as parent appends the item and makes the list its owner.
        auto *item = new QListWidgetItem(it.key(), m_licenseListWidget);
        item->setData(Qt::UserRole, it.value().second);
    }
}

void LicenseAgreementPage::updateUi()
{
    QString subTitleText;
    QString acceptButtonText;
    QString rejectButtonText;
    // The plural wording also serves an empty list.
    if (m_licenseListWidget->count() == 1) {
        subTitleText = tr("Please read the following license agreement. You must accept the terms "
                          "contained in this agreement before continuing with the installation.");
        acceptButtonText = tr("I accept the license.");
        rejectButtonText = tr("I do not accept the license.");
    } else {
        subTitleText = tr("Please read the following license agreements. You must accept the terms "
                          "contained in these agreements before continuing with the installation.");
        acceptButtonText = tr("I accept the licenses.");
        rejectButtonText = tr("I do not accept the licenses.");
    }

    // With the fixed vertical size policy from the constructor, the list is made as tall as its
    // entries ask for, and the browser gets the rest.
    m_licenseListWidget->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);

    setColoredSubTitle(subTitleText);
    m_acceptLabel->setText(acceptButtonText);
    m_rejectLabel->setText(rejectButtonText);
}

} // namespace Ovrin
