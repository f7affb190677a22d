// SPDX-License-Identifier: LGPL-2.1-or-later
#include "performinstallationform.h"

#include "lazyplaintextedit.h"
#include "progresscoordinator.h"

#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextOption>
#include <QTimer>
#include <QVBoxLayout>

namespace Ovrin {

namespace {

// Shows the progress of a run: a bar, a status label, a download line and a details log that can
// be folded away. setupUi() must come first, because the constructor creates no widgets and the
// other methods use them unchecked. Between startUpdateProgress() and stopUpdateProgress() a timer
// polls the shared progress coordinator at this interval in milliseconds, about 33 times a second,
// while download status arrives by signal. The owner appends the log text and decides when the
// details button can be used.
constexpr int scRefreshInterval = 30;

// The label text last shown, for every form of the process.
QString &lastLabelText()
{
    static QString text;
    return text;
}

} // namespace

PerformInstallationForm::PerformInstallationForm(QObject *parent) : QObject(parent)
{ }

void PerformInstallationForm::setupUi(QWidget *widget)
{
    auto *baseLayout = new QVBoxLayout(widget);
    baseLayout->setObjectName(QStringLiteral("BaseLayout"));

    auto *topLayout = new QVBoxLayout();
    topLayout->setObjectName(QStringLiteral("TopLayout"));

    m_progressBar = new QProgressBar(widget);
    m_progressBar->setRange(0, 100);
    m_progressBar->setObjectName(QStringLiteral("ProgressBar"));
    topLayout->addWidget(m_progressBar);

    m_progressLabel = new QLabel(widget);
    m_progressLabel->setObjectName(QStringLiteral("ProgressLabel"));
    m_progressLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    topLayout->addWidget(m_progressLabel);

    m_downloadStatus = new QLabel(widget);
    m_downloadStatus->setObjectName(QStringLiteral("DownloadStatus"));
    m_downloadStatus->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    topLayout->addWidget(m_downloadStatus);

    m_detailsButton = new QPushButton(tr("&Show Details"), widget);
    m_detailsButton->setObjectName(QStringLiteral("DetailsButton"));
    m_detailsButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(m_detailsButton, &QAbstractButton::clicked, this, &PerformInstallationForm::toggleDetails);
    topLayout->addWidget(m_detailsButton);

    auto *bottomLayout = new QVBoxLayout();
    bottomLayout->setObjectName(QStringLiteral("BottomLayout"));
    bottomLayout->addStretch();

    m_detailsBrowser = new LazyPlainTextEdit(widget);
    m_detailsBrowser->setReadOnly(true);
    m_detailsBrowser->setWordWrapMode(QTextOption::NoWrap);
    m_detailsBrowser->setObjectName(QStringLiteral("DetailsBrowser"));
    m_detailsBrowser->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // While the log is visible its stretch factor gives it the spare height; while it is hidden
    // the empty stretch above takes that space and keeps the upper widgets at the top.
    bottomLayout->addWidget(m_detailsBrowser, 10);

    baseLayout->addLayout(topLayout);
    baseLayout->addLayout(bottomLayout);

    // Created stopped, and owned by the page's widget instead of by this object.
    m_updateTimer = new QTimer(widget);
    m_updateTimer->setInterval(scRefreshInterval);
    connect(m_updateTimer, &QTimer::timeout, this, &PerformInstallationForm::updateProgress);

    connect(ProgressCoordinator::instance(), &ProgressCoordinator::downloadStatusChanged, this,
            &PerformInstallationForm::onDownloadStatusChanged);
}

void PerformInstallationForm::setDetailsWidgetVisible(bool visible)
{
    // Affects the button alone; a log that is already open stays open.
    m_detailsButton->setVisible(visible);
}

bool PerformInstallationForm::isShowingDetails() const
{
    // Also false while the surrounding page is hidden, even if the log was left open.
    return m_detailsBrowser->isVisible();
}

void PerformInstallationForm::enableDetails()
{
    // Returns to the folded state. Button text and log visibility change together, since the text
    // names what the next click does; showDetailsChanged() is not emitted.
    m_detailsButton->setEnabled(true);
    m_detailsButton->setText(tr("&Show Details"));
    m_detailsBrowser->setVisible(false);
}

void PerformInstallationForm::startUpdateProgress()
{
    m_updateTimer->start();
    // Shows the current state at once instead of after the first interval.
    updateProgress();
}

void PerformInstallationForm::stopUpdateProgress()
{
    m_updateTimer->stop();
    // Picks up whatever changed since the last timeout, such as the final percentage.
    updateProgress();
}

void PerformInstallationForm::setDetailsButtonEnabled(bool enable)
{
    m_detailsButton->setEnabled(enable);
}

void PerformInstallationForm::scrollDetailsToTheEnd()
{
    m_detailsBrowser->updateCursor(LazyPlainTextEdit::MoveToEnd);
}

void PerformInstallationForm::appendProgressDetails(const QString &details)
{
    m_detailsBrowser->append(details);
}

void PerformInstallationForm::updateProgress()
{
    ProgressCoordinator *const progress = ProgressCoordinator::instance();
    m_progressBar->setValue(progress->progressInPercentage());

    const QString text = progress->labelText();
    // The full text is compared, not the shortened one, so two long texts that differ only beyond
    // the cut still count as a change. The bar above is updated regardless.
    if (text == lastLabelText())
        return;
    lastLabelText() = text;
    m_progressLabel->setText(m_progressLabel->fontMetrics().elidedText(text, Qt::ElideRight,
                                                                       m_progressLabel->width()));
}

void PerformInstallationForm::toggleDetails()
{
    // With the button hidden the log stays as it is and no signal is sent.
    if (!m_detailsButton->isVisible())
        return;
    // Read before anything changes, because both the new text and the new visibility depend on it.
    const bool willShow = !isShowingDetails();
    m_detailsButton->setText(willShow ? tr("&Hide Details") : tr("&Show Details"));
    m_detailsBrowser->setVisible(willShow);
    Q_EMIT showDetailsChanged();
}

void PerformInstallationForm::clearDetailsBrowser()
{
    m_detailsBrowser->clear();
}

void PerformInstallationForm::onDownloadStatusChanged(const QString &status)
{
    // Shortened to the label's width at the moment the status arrives, with an ellipsis at the
    // right end.
    m_downloadStatus->setText(m_downloadStatus->fontMetrics().elidedText(status, Qt::ElideRight,
                                                                         m_downloadStatus->width()));
}

} // namespace Ovrin
