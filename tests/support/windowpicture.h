// SPDX-License-Identifier: LGPL-2.1-or-later
// Pictures of windows on a real X server, compared with stored pictures.
//
// A stored picture lives in the test's source folder, data/pictures/<name>.png. When a window
// differs from it by more than the tolerance, the stored picture, the new one and their
// differences (in red) are written side by side to <test program's folder>/picture-differences/
// <name>.png, the new picture alone to <name>-new.png, and the comparison fails naming them.
// A deliberate change of a window is taken over into the stored pictures by running the
// picture tests with OVRIN_UPDATE_PICTURES=1 (see the README).
#ifndef WINDOWPICTURE_H
#define WINDOWPICTURE_H

#include <QImage>
#include <QString>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace WindowPicture {

// Whether the program runs on an X server, where the window system's own picture is taken.
bool onXServer();

// The window as the X server shows it, once two grabs in a row agree (the window has finished
// painting); a null image when that does not happen within the timeout.
QImage grab(QWidget *window, int timeoutMs = 10000);

// Compares the picture with the stored picture of that name. False with the reason in
// message when they differ: sizes differ, or more than maxDifferentPixels of the pixels differ
// in a colour channel by more than channelTolerance. storedFolder is the source folder of the
// stored pictures (QFINDTESTDATA("data/pictures")).
bool matchesStored(const QImage &picture, const QString &storedFolder, const QString &name, QString *message,
                   int channelTolerance = 24, double maxDifferentPixels = 0.002);

} // namespace WindowPicture

// Fails the test function unless the window looks like its stored picture.
#define OVRIN_COMPARE_WINDOW_PICTURE(window, name)                                                           \
    do {                                                                                                     \
        const QImage picture_ = WindowPicture::grab(window);                                                 \
        QVERIFY2(!picture_.isNull(), "The window did not settle into one picture.");                         \
        QString message_;                                                                                    \
        const bool matches_ = WindowPicture::matchesStored(picture_, QFINDTESTDATA("data/pictures"), name,   \
                                                           &message_);                                       \
        QVERIFY2(matches_, qPrintable(message_));                                                            \
    } while (false)

#endif // WINDOWPICTURE_H
