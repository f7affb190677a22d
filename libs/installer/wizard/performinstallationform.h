// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_PERFORMINSTALLATIONFORM_H
#define OVRIN_PERFORMINSTALLATIONFORM_H

#include <QObject>
#include <QString>

class LazyPlainTextEdit;

QT_BEGIN_NAMESPACE
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QWidget;
QT_END_NAMESPACE

namespace Ovrin {

// The widgets of the progress page: the overall progress polled every 30 ms while a run goes
// on, the current step's label, the download status, and the details log behind a button.
class PerformInstallationForm : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PerformInstallationForm)

public:
    explicit PerformInstallationForm(QObject *parent);

    // Builds the widgets on widget, which owns them, and the refresh timer.
    void setupUi(QWidget *widget);
    void setDetailsWidgetVisible(bool visible);
    bool isShowingDetails() const;
    // The details button enabled with "&Show Details", the details hidden.
    void enableDetails();
    void startUpdateProgress();
    void stopUpdateProgress();
    void setDetailsButtonEnabled(bool enable);
    void scrollDetailsToTheEnd();

Q_SIGNALS:
    void showDetailsChanged();

public Q_SLOTS:
    void appendProgressDetails(const QString &details);
    void updateProgress();
    // Nothing while the details button is not on screen.
    void toggleDetails();
    void clearDetailsBrowser();
    void onDownloadStatusChanged(const QString &status);

private:
    QProgressBar *m_progressBar = nullptr;
    QLabel *m_progressLabel = nullptr;
    QLabel *m_downloadStatus = nullptr;
    QPushButton *m_detailsButton = nullptr;
    LazyPlainTextEdit *m_detailsBrowser = nullptr;
    QTimer *m_updateTimer = nullptr;
};

} // namespace Ovrin

#endif // OVRIN_PERFORMINSTALLATIONFORM_H
