// SPDX-License-Identifier: LGPL-2.1-or-later
#include "packagemanagergui.h"

#include "messageboxhandler.h"
#include "packagemanagercore.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStringListModel>
#include <QTimer>

namespace Ovrin {

// The custom title bar of a frameless wizard window. Pressing and moving the mouse inside the
// drag strip along the window's top edge moves the window.
class TitleHeadWidget : public QWidget
{
    Q_OBJECT

public:
    explicit TitleHeadWidget(QWidget *window) : QWidget(window), m_window(window)
    {
        setObjectName(QStringLiteral("TitleHeadWidget"));
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        m_label = new QLabel(this);
        m_label->setObjectName(QStringLiteral("HeadTitleLabel"));
        layout->addWidget(m_label, 1);
        auto *close = new QPushButton(this);
        close->setObjectName(QStringLiteral("HeadCloseButton"));
        layout->addWidget(close);
        connect(close, &QPushButton::clicked, window, [window] {
            if (auto *wizard = qobject_cast<PackageManagerGui *>(window))
                wizard->reject();
        });
        setGeometry(0, 0, window->width(), m_label->sizeHint().height());
        window->installEventFilter(this);
    }

    void setTitle(const QString &title) { m_label->setText(title); }
    int dragHeight() const { return m_dragHeight; }
    void setDragHeight(int height) { m_dragHeight = height; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_window)
            return false;
        switch (event->type()) {
        case QEvent::Resize:
            resize(m_window->width(), height());
            break;
        case QEvent::MouseButtonPress: {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::LeftButton && mouse->pos().y() >= 0 && mouse->pos().y() < m_dragHeight) {
                m_dragging = true;
                m_offset = mouse->globalPos() - m_window->frameGeometry().topLeft();
                return true;
            }
            break;
        }
        case QEvent::MouseMove:
            if (m_dragging) {
                m_window->move(static_cast<QMouseEvent *>(event)->globalPos() - m_offset);
                return true;
            }
            break;
        case QEvent::MouseButtonRelease:
            m_dragging = false;
            break;
        default:
            break;
        }
        return false;
    }

private:
    QWidget *const m_window;
    QLabel *m_label = nullptr;
    int m_dragHeight = 0;
    bool m_dragging = false;
    QPoint m_offset;
};

namespace {

QString buttonName(int wizardButton)
{
    switch (wizardButton) {
    case QWizard::BackButton:
        return QStringLiteral("BackButton");
    case QWizard::NextButton:
        return QStringLiteral("NextButton");
    case QWizard::CommitButton:
        return QStringLiteral("CommitButton");
    case QWizard::FinishButton:
        return QStringLiteral("FinishButton");
    case QWizard::CancelButton:
        return QStringLiteral("CancelButton");
    case QWizard::HelpButton:
        return QStringLiteral("HelpButton");
    case QWizard::CustomButton1:
        return QStringLiteral("CustomButton1");
    case QWizard::CustomButton2:
        return QStringLiteral("CustomButton2");
    case QWizard::CustomButton3:
        return QStringLiteral("CustomButton3");
    default:
        return QStringLiteral("unknown button");
    }
}

void warnMissingButton(int wizardButton)
{
    qWarning().noquote() << "Button with type:" << buttonName(wizardButton) << "not found!";
}

} // namespace

PackageManagerPage::PackageManagerPage(PackageManagerCore *core, QWidget *parent)
    : QWizardPage(parent), m_core(core)
{ }

PackageManagerGui::PackageManagerGui(PackageManagerCore *core, QWidget *parent)
    : QWizard(parent), m_core(core)
{
    connect(this, &QDialog::rejected, core, &PackageManagerCore::setCanceled);
    connect(this, &PackageManagerGui::interrupted, core, &PackageManagerCore::interrupt);
    connect(this, &PackageManagerGui::languageChanged, core, &PackageManagerCore::languageChanged,
            Qt::QueuedConnection);
    connect(core, &PackageManagerCore::installationFinished, this, &PackageManagerGui::showFinishedPage,
            Qt::QueuedConnection);
    connect(core, &PackageManagerCore::uninstallationFinished, this, &PackageManagerGui::showFinishedPage,
            Qt::QueuedConnection);
    connect(this, &QWizard::customButtonClicked, this, [this](int which) {
        if (which == QWizard::CustomButton1)
            Q_EMIT settingsButtonClicked();
    });
    connect(button(QWizard::FinishButton), &QAbstractButton::clicked, this,
            &PackageManagerGui::finishButtonClicked);
    connect(button(QWizard::FinishButton), &QAbstractButton::clicked, core,
            &PackageManagerCore::finishButtonClicked);
    connect(this, &QWizard::currentIdChanged, core, &PackageManagerCore::currentPageChanged);

    for (int which = QWizard::BackButton; which <= QWizard::HelpButton; ++which)
        m_defaultButtonText.insert(which, buttonText(QWizard::WizardButton(which)));

    core->setGuiObject(this);
}

PackageManagerGui::~PackageManagerGui()
{
    m_core->setGuiObject(nullptr);
}

QWidget *PackageManagerGui::pageById(int id) const
{
    return page(id);
}

QWidget *PackageManagerGui::currentPageWidget() const
{
    return currentPage();
}

QWidget *PackageManagerGui::pageByObjectName(const QString &name) const
{
    QList<int> ids = pageIds();
    std::sort(ids.begin(), ids.end());
    for (int id : qAsConst(ids)) {
        auto *candidate = qobject_cast<PackageManagerPage *>(page(id));
        if (candidate && candidate->objectName() == name)
            return candidate;
    }
    qWarning() << "No page found for object name" << name;
    return nullptr;
}

QWidget *PackageManagerGui::pageWidgetByObjectName(const QString &name) const
{
    QWidget *widget = pageByObjectName(name);
    if (!widget)
        qWarning() << "No page found for object name" << name;
    // Pages made from component forms come with the wizard's custom pages.
    return widget;
}

QString PackageManagerGui::defaultButtonText(int wizardButton) const
{
    return m_defaultButtonText.value(wizardButton);
}

int PackageManagerGui::mappedButton(int wizardButton) const
{
    if (wizardButton == QWizard::FinishButton && currentId() == PackageManagerCore::InstallationFinished
        && !m_core->isInstaller() && !m_core->isUninstaller()) {
        return QWizard::CancelButton;
    }
    return wizardButton;
}

QAbstractButton *PackageManagerGui::wizardButton(int which) const
{
    // The toolkit creates the standard and custom buttons on demand and knows no others.
    if (which < QWizard::BackButton || which > QWizard::CustomButton3)
        return nullptr;
    return button(QWizard::WizardButton(which));
}

void PackageManagerGui::clickButton(int wizardButton, int delayInMs)
{
    QAbstractButton *target = this->wizardButton(mappedButton(wizardButton));
    if (!target) {
        warnMissingButton(wizardButton);
        return;
    }
    QPointer<QAbstractButton> guarded(target);
    QTimer::singleShot(delayInMs, delayInMs >= 2000 ? Qt::CoarseTimer : Qt::PreciseTimer, this, [guarded] {
        if (guarded)
            guarded->click();
    });
}

bool PackageManagerGui::isButtonEnabled(int wizardButton)
{
    QAbstractButton *target = this->wizardButton(mappedButton(wizardButton));
    if (!target) {
        warnMissingButton(wizardButton);
        return false;
    }
    return target->isEnabled();
}

void PackageManagerGui::setButtonText2(int wizardButton, const QString &name)
{
    if (wizardButton < QWizard::BackButton || wizardButton > QWizard::CustomButton3)
        return;
    m_defaultButtonText.insert(wizardButton, name);
    setButtonText(QWizard::WizardButton(wizardButton),
                  QCoreApplication::translate("Ovrin::PackageManagerGui", name.toLatin1().constData()));
}

void PackageManagerGui::useSettingsButton(bool use)
{
    m_useSettingsButton = use;
}

void PackageManagerGui::showSettingsButton(bool show)
{
    if (!m_useSettingsButton || show == testOption(QWizard::HaveCustomButton1))
        return;
    setOption(QWizard::HaveCustomButton1, show);
    setButtonText(QWizard::CustomButton1, tr("Settings"));
}

void PackageManagerGui::setSettingsButtonEnabled(bool enable)
{
    if (QAbstractButton *settings = button(QWizard::CustomButton1))
        settings->setEnabled(enable);
}

void PackageManagerGui::setSilent(bool silent)
{
    m_silent = silent;
    setVisible(!silent);
}

void PackageManagerGui::setModified(bool value)
{
    m_modified = value;
}

void PackageManagerGui::setTextItems(QObject *object, const QStringList &items)
{
    if (auto *comboBox = qobject_cast<QComboBox *>(object)) {
        comboBox->setModel(new QStringListModel(items, comboBox));
        return;
    }
    if (auto *view = qobject_cast<QAbstractItemView *>(object)) {
        view->setModel(new QStringListModel(items, view));
        return;
    }
    qDebug() << "Cannot set text items on object of type"
             << (object ? object->metaObject()->className() : "null") << ".";
}

void PackageManagerGui::showHeadTitle(bool show, const QString &titleName)
{
    if (!m_titleHead) {
        if (!show)
            return;
        m_titleHead = new TitleHeadWidget(this);
    }
    m_titleHead->setVisible(show);
    m_titleHead->setTitle(titleName);
}

QWidget *PackageManagerGui::headTitle() const
{
    return m_titleHead;
}

void PackageManagerGui::setDragHeight(int height)
{
    if (m_titleHead)
        m_titleHead->setDragHeight(height);
}

int PackageManagerGui::dragHeight() const
{
    return m_titleHead ? m_titleHead->dragHeight() : 0;
}

QWidget *PackageManagerGui::showProtocol(const QString &text, int x, int y, int width, int height)
{
    auto *protocol = new QWidget(this);
    protocol->setObjectName(QStringLiteral("ProtocolWidget"));
    protocol->setGeometry(x, y, width, height);
    auto *layout = new QHBoxLayout(protocol);
    layout->setObjectName(QStringLiteral("ProtocolLayout"));
    layout->setContentsMargins(0, 0, 0, 0);
    auto *checkBox = new QCheckBox(protocol);
    checkBox->setObjectName(QStringLiteral("ProtocolCheckBox"));
    layout->addWidget(checkBox);
    auto *label = new QLabel(text, protocol);
    label->setObjectName(QStringLiteral("ProtocolLabel"));
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(label);
    protocol->show();
    return protocol;
}

QWidget *PackageManagerGui::showTipLabel(const QString &text, int x, int y, int width, int height)
{
    auto *label = new QLabel(text, this);
    label->setObjectName(QStringLiteral("TipLabel"));
    label->setGeometry(x, y, width, height);
    label->show();
    return label;
}

bool PackageManagerGui::askToCancel()
{
    QString question;
    bool interrupt = false;
    const PackageManagerCore::Status status = m_core->status();
    auto *page = qobject_cast<PackageManagerPage *>(currentPage());
    if (page && page->isInterruptible() && status != PackageManagerCore::Canceled
        && status != PackageManagerCore::Failure) {
        interrupt = true;
        question = m_core->isUninstaller() ? tr("Do you want to cancel the uninstallation process?")
                                           : tr("Do you want to cancel the installation process?");
    } else if (m_core->isUninstaller()) {
        question = tr("Do you want to quit the uninstaller application?");
    } else if (m_core->isMaintainer()) {
        question = tr("Do you want to quit the maintenance application?");
    } else {
        question = tr("Do you want to quit the installer application?");
    }
    const QMessageBox::StandardButton answer = MessageBoxHandler::question(
        MessageBoxHandler::currentBestSuitParent(), QStringLiteral("cancelInstallation"),
        tr("%1 Question").arg(m_core->value(QStringLiteral("Title"))), question,
        QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return false;
    if (interrupt)
        Q_EMIT interrupted();
    else
        QWizard::reject();
    return true;
}

void PackageManagerGui::cancelButtonClicked()
{
    const int id = currentId();
    if (id == PackageManagerCore::InstallationFinished || id == PackageManagerCore::Introduction) {
        m_core->setNeedsHardRestart(false);
        QWizard::reject();
        return;
    }
    askToCancel();
}

void PackageManagerGui::reject()
{
    cancelButtonClicked();
}

void PackageManagerGui::rejectWithoutPrompt()
{
    QWizard::reject();
}

void PackageManagerGui::showFinishedPage()
{
    if (m_autoSwitchPage) {
        next();
        return;
    }
    if (QAbstractButton *cancel = button(QWizard::CancelButton))
        cancel->setEnabled(false);
}

void PackageManagerGui::setAutomatedPageSwitchEnabled(bool request)
{
    m_autoSwitchPage = request;
}

} // namespace Ovrin

#include "packagemanagergui.moc"
