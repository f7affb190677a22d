// SPDX-License-Identifier: LGPL-2.1-or-later
#include "windowpicture.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <cstdlib>

namespace WindowPicture {

namespace {

// Takes a picture of a window once it has stopped changing and judges it against a stored PNG.
// grab() yields an RGB32 image and matchesStored() converts the stored one to that format, so both
// can be read as rows of QRgb. One per-channel test serves the count of differing pixels and the
// red marks of the comparison image, so the two agree on the tolerance.
bool channelsDiffer(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) > tolerance || std::abs(qGreen(a) - qGreen(b)) > tolerance
        || std::abs(qBlue(a) - qBlue(b)) > tolerance;
}

// Stored | new | differences in red over a faded copy of the new picture.
QImage sideBySide(const QImage &stored, const QImage &picture, int tolerance)
{
    // Each panel gets the larger width: pictures 100 and 120 wide are drawn at 0 and 128, the
    // differences at 256, in a result 376 wide.
    const int width = qMax(stored.width(), picture.width());
    const int height = qMax(stored.height(), picture.height());
    QImage differences(picture.size(), QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb now = picture.pixel(x, y);
            // Pixels outside the stored picture count as different; valid() must come first,
            // because pixel() needs coordinates inside the image.
            const bool differs = !stored.valid(x, y) || channelsDiffer(stored.pixel(x, y), now, tolerance);
            // Grey 0 to 255 becomes 192 to 255, pale enough for the red to stand out.
            const int grey = 192 + qGray(now) / 4;
            differences.setPixel(x, y, differs ? qRgb(255, 0, 0) : qRgb(grey, grey, grey));
        }
    }
    const int gap = 8;
    QImage result(3 * width + 2 * gap, height, QImage::Format_RGB32);
    result.fill(Qt::white);
    QPainter painter(&result);
    painter.drawImage(0, 0, stored);
    painter.drawImage(width + gap, 0, picture);
    painter.drawImage(2 * (width + gap), 0, differences);
    return result;
}

} // namespace

bool onXServer()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

QImage grab(QWidget *window, int timeoutMs)
{
    if (!QTest::qWaitForWindowExposed(window, timeoutMs))
        return QImage();
    QImage previous;
    QImage settled;
    // qWaitFor() processes events between the attempts, so the window can go on painting.
    const bool settledInTime = QTest::qWaitFor([&] {
        window->repaint();
        QImage now;
        if (onXServer())
            now = window->windowHandle()->screen()->grabWindow(window->winId()).toImage();
        else
            now = window->grab().toImage();
        // A common format keeps the comparison of two grabs to their pixels and is what
        // matchesStored() relies on.
        now = now.convertToFormat(QImage::Format_RGB32);
        if (!previous.isNull() && now == previous) {
            settled = now;
            return true;
        }
        previous = now;
        return false;
    }, timeoutMs);
    return settledInTime ? settled : QImage();
}

bool matchesStored(const QImage &picture, const QString &storedFolder, const QString &name, QString *message,
                   int channelTolerance, double maxDifferentPixels)
{
    const QString storedPath = QDir(storedFolder).filePath(name + QLatin1String(".png"));
    // Update mode returns before the stored picture is read, so nothing is compared.
    if (qEnvironmentVariableIsSet("OVRIN_UPDATE_PICTURES")) {
        if (storedFolder.isEmpty() || !picture.save(storedPath)) {
            *message = QStringLiteral("Cannot store the picture as %1.").arg(storedPath);
            return false;
        }
        qInfo().noquote() << "Stored the picture" << storedPath;
        return true;
    }

    const QImage stored = QImage(storedPath).convertToFormat(QImage::Format_RGB32);
    qint64 different = 0;
    if (!stored.isNull() && stored.size() == picture.size()) {
        for (int y = 0; y < picture.height(); ++y) {
            const auto *a = reinterpret_cast<const QRgb *>(stored.constScanLine(y));
            const auto *b = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
            for (int x = 0; x < picture.width(); ++x)
                different += channelsDiffer(a[x], b[x], channelTolerance) ? 1 : 0;
        }
        // The share is cut to whole pixels: 333x100 with 0.002 gives 66.6, so 66 differing pixels
        // pass and 67 fail.
        const qint64 allowed = qint64(maxDifferentPixels * picture.width() * picture.height());
        if (different <= allowed)
            return true;
    }

    QDir output(QCoreApplication::applicationDirPath());
    output.mkpath(QStringLiteral("picture-differences"));
    output.cd(QStringLiteral("picture-differences"));
    const QString comparison = output.filePath(name + QLatin1String(".png"));
    const QString newPicture = output.filePath(name + QLatin1String("-new.png"));
    picture.save(newPicture);
    sideBySide(stored, picture, channelTolerance).save(comparison);
    // A missing file loads as a null image of size 0x0, so this case must be tested before the
    // sizes.
    if (stored.isNull()) {
        *message = QStringLiteral("No stored picture %1; the new one is %2.").arg(storedPath, newPicture);
    } else if (stored.size() != picture.size()) {
        *message = QStringLiteral("The window is %1x%2, its stored picture %3 is %4x%5; stored | new | "
                                  "differences: %6")
                       .arg(picture.width()).arg(picture.height()).arg(storedPath)
                       .arg(stored.width()).arg(stored.height()).arg(comparison);
    } else {
        *message = QStringLiteral("%1 of %2 pixels differ from the stored picture %3; stored | new | "
                                  "differences: %4")
                       .arg(different).arg(qint64(picture.width()) * picture.height()).arg(storedPath, comparison);
    }
    return false;
}

} // namespace WindowPicture
