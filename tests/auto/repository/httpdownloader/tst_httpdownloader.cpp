// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filedownloaderfactory.h"
#include "httpdownloadertest.h"
#include "httpreply_p.h"
#include "testftpserver.h"
#include "testhttpserver.h"

#include "filetestutils.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

using RivoUpdater::FileDownloader;
using RivoUpdater::FileDownloaderFactory;
using RivoUpdater::HttpDownloader;

namespace {

// Runs real downloads against local HTTP, HTTPS and FTP servers and checks the signals, the result
// file and the requests that come of them. A typical test builds a DownloadRun for one URL, sets
// up its downloader, calls run() and compares what was recorded. initTestCase() must come first,
// because it writes the files the servers hand out. The request log of the shared m_server is
// emptied before a test function or data row starts, so request counts belong to that test alone.
// Where a dialog may open, a DialogAnswerer plays the user while run() is still waiting.
constexpr int BigSize = 1 << 20;

// Answers every dialog the code under test opens, from the event loop the dialog runs.
class DialogAnswerer
{
public:
    // A modal dialog runs its own event loop, so the test function is stuck inside run() while it
    // is open. Only something driven by events, here a timer, can reach the dialog and close it.
    // The answerer must therefore exist before run() is called and live until it returns.
    explicit DialogAnswerer(std::function<void(QDialog *)> answer)
        : m_answer(std::move(answer))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *dialog = qobject_cast<QDialog *>(widget);
                // Hidden dialogs are passed over, as are those marked by an earlier tick, since a
                // closed dialog object may stay among the top-level widgets for a while.
                if (!dialog || !dialog->isVisible() || dialog->property("answered").toBool())
                    continue;
                // The mark is set before the callback runs: if the callback lets events through,
                // the next tick must not answer the same dialog again.
                dialog->setProperty("answered", true);
                ++count;
                m_answer(dialog);
            }
        });
        // A tick every 20 ms keeps the delay small next to the shortest download deadline used
        // here, 500 ms.
        m_timer.start(20);
    }

    // Dialogs answered so far, over the whole life of the answerer. Tests that run several
    // downloads compare it with a running total.
    int count = 0;

private:
    std::function<void(QDialog *)> m_answer;
    // The timer stops when the answerer is destroyed, so the lambda that holds its address cannot
    // run after that.
    QTimer m_timer;
};

// Types the credentials into the dialog and closes it, which ends the dialog's event loop and lets
// the download go on.
void answerCredentials(QDialog *dialog, const QString &user, const QString &password, bool accept)
{
    // Any other dialog is rejected rather than left open, because an open modal dialog would keep
    // the test waiting. The warning tells which one it was.
    if (dialog->objectName() != QLatin1String("Dialog")) {
        qWarning("unexpected dialog %s", qPrintable(dialog->objectName()));
        dialog->reject();
        return;
    }
    // The fields are filled even when the dialog is then rejected. A download that used the typed
    // text in spite of the rejection would succeed and so fail the test.
    dialog->findChild<QLineEdit *>(QStringLiteral("userEdit"))->setText(user);
    dialog->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->setText(password);
    if (accept)
        dialog->accept();
    else
        dialog->reject();
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot ending in _data
// supplies the rows for the slot of the same name, and init() runs again before each row.
class tst_HttpDownloader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void plainDownload();
    void namedResult();
    void errorStatus();
    void redirects_data();
    void redirects();
    void redirectWithoutFollowing();
    void credentialsStayWithTheirServer();
    void authentication_data();
    void authentication();
    void thirdChallengeIsNotAnswered();
    void stallResumesWithRange_data();
    void stallResumesWithRange();
    void resumesAreBounded();
    void contentRangeStart_data();
    void contentRangeStart();
    void nothingArrivedEndsAtTheDeadline_data();
    void nothingArrivedEndsAtTheDeadline();
    void bigDownloadIsNotHeldInMemory();
    void networkLoss();
    void cancel();
    void https();
    void ftp();

private:
    // The requests the server saw since the last reset, without those of the test itself.
    QJsonArray requests(const TestHttpServer &server) const
    {
        QJsonArray result;
        // Asking for the log is a request too, as is the reset in init(). Their paths start with
        // "/_", which is how they are told apart from the downloads.
        for (const QJsonValue &request : QJsonDocument::fromJson(server.query(QStringLiteral("/_requests"))).array()) {
            if (!request.toObject().value(QStringLiteral("path")).toString().startsWith(QLatin1String("/_")))
                result.append(request);
        }
        return result;
    }

    // Members are destroyed in reverse order: the server goes first, and the directory it serves
    // is removed last.
    QTemporaryDir m_dir;
    QString m_root;
    // The bytes written to big.bin, kept so that results can be compared without reading the
    // source file again.
    QByteArray m_big;
    TestHttpServer m_server;
};

void tst_HttpDownloader::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_root = m_dir.filePath(QStringLiteral("www"));
    m_big = patternData(BigSize);
    QVERIFY(FileTest::writeFile(m_root + QStringLiteral("/small.txt"), "hello"));
    QVERIFY(FileTest::writeFile(m_root + QStringLiteral("/big.bin"), m_big));
    // A single byte, for the row in which the server stops halfway through the body: half of one,
    // rounded down, is zero bytes.
    QVERIFY(FileTest::writeFile(m_root + QStringLiteral("/one.bin"), "1"));
    // A file ending in .redirect makes the server redirect its name without that ending to the
    // path inside it: /moved.bin leads to /big.bin.
    QVERIFY(FileTest::writeFile(m_root + QStringLiteral("/moved.bin.redirect"), "/big.bin"));
    // These two point at each other, so following them from /loopa comes back to /loopa after two
    // steps.
    QVERIFY(FileTest::writeFile(m_root + QStringLiteral("/loopa.redirect"), "/loopb"));
    QVERIFY(FileTest::writeFile(m_root + QStringLiteral("/loopb.redirect"), "/loopa"));
    // A target outside HTTP. Following it would turn a download into a read of a local file.
    QVERIFY(FileTest::writeFile(m_root + QStringLiteral("/tofile.redirect"), "file:///etc/hostname"));
    TestHttpServer::Options options;
    options.slowDelay = 0.002;
    QVERIFY2(m_server.start(m_root, options), qPrintable(m_server.errorString()));
}

void tst_HttpDownloader::init()
{
    // Tests check exact request counts, so the log has to start empty.
    m_server.query(QStringLiteral("/_stats/reset"));
    // This setting holds for the whole process. Putting it back keeps one test from switching off
    // the certificate questions of the next.
    FileDownloaderFactory::setIgnoreSslErrors(false);
}

// The plain case: one request, one completion, and a temporary file that holds exactly what the
// server sent.
void tst_HttpDownloader::plainDownload()
{
    DownloadRun run(m_server.url(QStringLiteral("/big.bin")));
    QVERIFY(run.downloader->canDownload());
    QCOMPARE(run.downloader->scheme(), QStringLiteral("http"));
    QVERIFY(run.run());
    // Counting the signal, not just checking that it came, catches a completion that is reported
    // twice.
    QCOMPARE(run.completed.count(), 1);
    QCOMPARE(run.result(), m_big);
    QCOMPARE(run.downloader->sha1Sum(), QCryptographicHash::hash(m_big, QCryptographicHash::Sha1));
    QCOMPARE(run.status.last().at(0).toString(), QStringLiteral("Download finished."));
    // Progress is a fraction from 0.0 to 1.0, and the last report has to reach the end exactly.
    QCOMPARE(run.progress.last().at(0).toDouble(), 1.0);

    // The temporary result lives as long as the downloader.
    const QString result = run.downloader->downloadedFileName();
    // The name had to be read before this, since destroying the downloader is what removes the
    // file.
    run.downloader.reset();
    QVERIFY(!QFile::exists(result));
}

// Checks a target chosen by the caller: an existing file is replaced, and one that cannot be
// created fails the download.
void tst_HttpDownloader::namedResult()
{
    const QString target = m_dir.filePath(QStringLiteral("named.txt"));
    // The old content has 41 bytes and the new one 5. If the file were overwritten without being
    // truncated, "hello" would be followed by 36 old bytes.
    QVERIFY(FileTest::writeFile(target, "previous content, longer than the new one"));
    DownloadRun run(m_server.url(QStringLiteral("/small.txt")));
    run.downloader->setDownloadedFileName(target);
    // Without this the file could be removed together with the downloader, before it is read
    // below.
    run.downloader->setAutoRemoveDownloadedFile(false);
    QVERIFY(run.run());
    QCOMPARE(run.completed.count(), 1);
    QCOMPARE(run.downloader->downloadedFileName(), target);
    // The downloader is destroyed before the file is read, which shows both that the file outlives
    // it and that everything was written out.
    run.downloader.reset();
    QCOMPARE(FileTest::readFile(target), QByteArray("hello"));

    // A result file that cannot be created ends the download at once.
    DownloadRun failing(m_server.url(QStringLiteral("/small.txt")));
    failing.downloader->setDownloadedFileName(m_dir.filePath(QStringLiteral("missing/dir/file")));
    QVERIFY(failing.run());
    // Only the beginning is compared, because the text after the colon is the reason given by the
    // system and may vary.
    QVERIFY2(failing.error().startsWith(QStringLiteral("Cannot download %1. Cannot create file \"%2\": ")
                                            .arg(m_server.url(QStringLiteral("/small.txt")),
                                                 m_dir.filePath(QStringLiteral("missing/dir/file")))),
             qPrintable(failing.error()));
}

void tst_HttpDownloader::errorStatus()
{
    // Credentials in the URL never reach a message.
    QUrl url(m_server.url(QStringLiteral("/missing.txt")));
    url.setUserName(QStringLiteral("user"));
    url.setPassword(QStringLiteral("topsecret"));
    DownloadRun run(url.toString());
    // run() returns true once the download has ended in whatever way. Success or failure shows
    // only in the counts of completed and aborted.
    QVERIFY(run.run());
    QCOMPARE(run.aborted.count(), 1);
    QCOMPARE(run.completed.count(), 0);
    QVERIFY2(run.error().contains(QStringLiteral("Not Found")), qPrintable(run.error()));
    QVERIFY(!run.error().contains(QStringLiteral("topsecret")));
    QCOMPARE(run.downloader->errorString(), run.error());
    // A failed download must not leave the name of a file behind that a caller could take for a
    // result.
    QVERIFY(run.downloader->downloadedFileName().isEmpty());
    QVERIFY(!run.downloader->isDownloaded());
}

void tst_HttpDownloader::redirects_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("error"); // empty: completes with big.bin

    QTest::newRow("mirror, relative") << "/moved.bin" << QString();
    // "%1" stands for the base URL of the server, which redirects() fills in both in the path and
    // in the expected error.
    QTest::newRow("mirror, absolute") << "/redirect?to=%1/big.bin" << QString();
    // An address comes up a second time here, so the loop is recognised before the limit on
    // redirects matters.
    QTest::newRow("loop") << "/loopa" << "Redirect loop detected for \"%1/loopa\".";
    // This chain never ends and is reported differently from a loop: only the limit on the number
    // of redirects stops it.
    QTest::newRow("endless chain") << "/many/0" << "Too many redirects for \"%1/many/0\".";
    QTest::newRow("to file") << "/tofile"
                             << "Redirect from \"%1/tofile\" to \"file:///etc/hostname\" refused: only http "
                                "and https are followed.";
}

void tst_HttpDownloader::redirects()
{
    QFETCH(QString, path);
    QFETCH(QString, error);

    const QString base = m_server.url();
    // replace() changes the fetched path in place. Rows without "%1" pass through unchanged.
    DownloadRun run(m_server.url(path.replace(QLatin1String("%1"), base)));
    QVERIFY(run.run());
    if (error.isEmpty()) {
        QCOMPARE(run.completed.count(), 1);
        QCOMPARE(run.result(), m_big);
        QCOMPARE(run.downloader->sha1Sum(), QCryptographicHash::hash(m_big, QCryptographicHash::Sha1));
        // The redirect answer's body counts for no progress: only the end reaches 1.0.
        int complete = 0;
        for (const QList<QVariant> &value : qAsConst(run.progress))
            complete += value.at(0).toDouble() == 1.0 ? 1 : 0;
        // Exactly one report of 1.0: a second one would mean that the small body of the redirect
        // answer had been counted as a finished download.
        QCOMPARE(complete, 1);
    } else {
        QCOMPARE(run.aborted.count(), 1);
        // The messages name the address first asked for, even when the failure comes several
        // redirects later.
        QCOMPARE(run.error(), error.arg(base));
        QVERIFY(run.downloader->downloadedFileName().isEmpty());
    }
    // The first request and MaxRedirects followed ones make MaxRedirects + 1. The bound leaves
    // room for one more, and an unlimited chain would go far beyond it.
    QVERIFY(requests(m_server).count() <= HttpDownloader::MaxRedirects + 2);
}

// With false as the second argument redirects are not followed: the redirect answer itself becomes
// the result, and its target is never requested.
void tst_HttpDownloader::redirectWithoutFollowing()
{
    DownloadRun run(m_server.url(QStringLiteral("/moved.bin")), false);
    QVERIFY(run.run());
    QCOMPARE(run.completed.count(), 1);
    QVERIFY(run.result().contains("302"));
    QCOMPARE(requests(m_server).count(), 1);
}

void tst_HttpDownloader::credentialsStayWithTheirServer()
{
    TestHttpServer other;
    QVERIFY2(other.start(m_root), qPrintable(other.errorString()));

    // Stored credentials for this server are not offered to the one it redirects to; there the
    // user is asked, with nothing prefilled.
    QString prefilledUser = QStringLiteral("<none>");
    // The marker differs from an empty string, so the checks for empty fields below pass only if a
    // dialog was really opened and read.
    QString prefilledPassword = QStringLiteral("<none>");
    DialogAnswerer answerer([&](QDialog *dialog) {
        prefilledUser = dialog->findChild<QLineEdit *>(QStringLiteral("userEdit"))->text();
        prefilledPassword = dialog->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->text();
        dialog->reject();
    });
    // The first server only redirects. It is the second one that asks for credentials, under its
    // /auth/ path.
    DownloadRun run(m_server.url(QStringLiteral("/redirect?to=") + other.url(QStringLiteral("/auth/small.txt"))));
    // This pair would be accepted by the second server. If it were passed along, the download
    // would succeed without a dialog, and the test would notice.
    run.downloader->setAuthenticator(DownloadRun::credentials(QStringLiteral("user"), QStringLiteral("secret")));
    QVERIFY(run.run());
    QCOMPARE(answerer.count, 1);
    QVERIFY(prefilledUser.isEmpty());
    QVERIFY(prefilledPassword.isEmpty());
    QCOMPARE(run.error(), QStringLiteral("Authentication request canceled."));
    // The log of the second server says for each request whether it carried credentials. None may,
    // not even a first attempt.
    for (const QJsonValue &request : requests(other))
        QVERIFY(!request.toObject().value(QStringLiteral("authorization")).toBool());
}

// The server accepts "user" with "secret". The rows differ in what is stored beforehand, whether a
// dialog is expected, how it is closed and whether the download then completes.
void tst_HttpDownloader::authentication_data()
{
    QTest::addColumn<QString>("storedUser");
    QTest::addColumn<QString>("storedPassword");
    QTest::addColumn<bool>("dialog");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<bool>("completes");

    QTest::newRow("right, silently") << "user" << "secret" << false << false << true;
    QTest::newRow("wrong, then typed") << "user" << "wrong" << true << true << true;
    // A null user name means that no authenticator is set at all, which is not the same as setting
    // one with wrong values.
    QTest::newRow("none, then typed") << QString() << QString() << true << true << true;
    QTest::newRow("wrong, dialog rejected") << "user" << "wrong" << true << false << false;
}

void tst_HttpDownloader::authentication()
{
    QFETCH(QString, storedUser);
    QFETCH(QString, storedPassword);
    QFETCH(bool, dialog);
    QFETCH(bool, accept);
    QFETCH(bool, completes);

    QString site;
    QString prefilled;
    DialogAnswerer answerer([&](QDialog *box) {
        // The texts are read before the dialog is answered, because afterwards they would show
        // what was typed instead of what the downloader had filled in.
        site = box->findChild<QLabel *>(QStringLiteral("siteDescription"))->text();
        prefilled = box->findChild<QLineEdit *>(QStringLiteral("userEdit"))->text();
        QCOMPARE(box->windowTitle(), QStringLiteral("Http authentication required"));
        answerCredentials(box, QStringLiteral("user"), QStringLiteral("secret"), accept);
    });
    DownloadRun run(m_server.url(QStringLiteral("/auth/small.txt")));
    if (!storedUser.isNull())
        run.downloader->setAuthenticator(DownloadRun::credentials(storedUser, storedPassword));
    // Taken after setAuthenticator(), so that a signal caused by that call is not mistaken for the
    // announcement of typed credentials.
    const int changedBefore = run.authenticatorChanged.count();
    QVERIFY(run.run());

    // Right credentials that are stored must work without a question, and wrong ones must lead to
    // one question, not several.
    QCOMPARE(answerer.count, dialog ? 1 : 0);
    QCOMPARE(run.completed.count(), completes ? 1 : 0);
    if (completes)
        QCOMPARE(run.result(), QByteArray("hello"));
    if (dialog) {
        QCOMPARE(site, QStringLiteral("Test Realm at 127.0.0.1"));
        // The stored user name is offered again even though it was refused with its password. With
        // nothing stored, both sides are empty.
        QCOMPARE(prefilled, storedUser);
        // What the user typed is announced, not stored.
        QCOMPARE(run.downloader->authenticator().password(), storedPassword);
    }
    if (dialog && accept) {
        // Exactly one announcement, which carries the typed password. A caller that wants to keep
        // the credentials has to take them from this signal.
        QCOMPARE(run.authenticatorChanged.count(), changedBefore + 1);
        QCOMPARE(run.authenticatorChanged.last().at(0).value<QAuthenticator>().password(), QStringLiteral("secret"));
    }
    if (!completes) {
        QCOMPARE(run.error(), QStringLiteral("Authentication request canceled."));
        // Rejecting the dialog counts as a cancellation and as a failure with a message.
        // cancelDownload(), tested further down, leaves no error text.
        QCOMPARE(run.canceled.count(), 1);
        QCOMPARE(run.aborted.count(), 1);
    }
}

// Wrong credentials are stored and wrong ones are typed. After these two attempts the download has
// to fail instead of asking forever.
void tst_HttpDownloader::thirdChallengeIsNotAnswered()
{
    DialogAnswerer answerer([](QDialog *dialog) {
        answerCredentials(dialog, QStringLiteral("user"), QStringLiteral("still wrong"), true);
    });
    DownloadRun run(m_server.url(QStringLiteral("/auth/small.txt")));
    run.downloader->setAuthenticator(DownloadRun::credentials(QStringLiteral("user"), QStringLiteral("wrong")));
    QVERIFY(run.run());
    QCOMPARE(answerer.count, 1);
    QCOMPARE(run.aborted.count(), 1);
    QVERIFY(!run.error().isEmpty());
    // "wrong" is part of both passwords, so this one check covers the stored and the typed one.
    QVERIFY(!run.error().contains(QStringLiteral("wrong")));
    // At most one request without credentials, one with the stored pair and one with the typed
    // pair.
    QVERIFY(requests(m_server).count() <= 3);
}

// The value goes to the server as its "range" option. Without it the server honours a Range
// header, and with "ignore" it sends the whole file again.
void tst_HttpDownloader::stallResumesWithRange_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("partial answer appended") << QString();
    QTest::newRow("server ignores Range") << "ignore";
}

void tst_HttpDownloader::stallResumesWithRange()
{
    QFETCH(QString, answer);

    DownloadRun run(m_server.url(QStringLiteral("/stall-once/big.bin"))
                    + (answer.isEmpty() ? QString() : QStringLiteral("?range=") + answer));
    // In milliseconds. It has to run out once, since the stalled transfer is continued only after
    // the deadline.
    run.downloader->setDownloadDeadlineInterval(1500);
    QVERIFY(run.run());

    QCOMPARE(run.completed.count(), 1);
    QCOMPARE(run.result(), m_big);
    QCOMPARE(run.downloader->sha1Sum(), QCryptographicHash::hash(m_big, QCryptographicHash::Sha1));
    // Bytes counted twice, once before the stall and once after the continuation, would push the
    // progress above 1.0.
    for (const QList<QVariant> &value : qAsConst(run.progress))
        QVERIFY(value.at(0).toDouble() <= 1.0);

    // The continuation asks for the rest from where the file ended: half of it, unless a busy
    // machine let the deadline pass earlier.
    const QJsonArray seen = requests(m_server);
    QVERIFY(seen.count() >= 2);
    // The first request asks for the whole file, as there is nothing on disk yet to continue from.
    QVERIFY(seen.at(0).toObject().value(QStringLiteral("range")).toString().isEmpty());
    const QString range = seen.last().toObject().value(QStringLiteral("range")).toString();
    QVERIFY2(range.startsWith(QLatin1String("bytes=")) && range.endsWith(QLatin1Char('-')), qPrintable(range));
    // For "bytes=524288-" mid(6) leaves "524288-" and chopped(1) leaves "524288", the position
    // from which the rest is wanted.
    const qint64 offset = range.mid(6).chopped(1).toLongLong();
    // An offset of 0 would be a restart, not a continuation. More than 524288, half of the file,
    // cannot have arrived before the stall.
    QVERIFY2(offset > 0 && offset <= BigSize / 2, qPrintable(range));
    // Both answers are used as they come: the part appended, the whole file written anew; neither
    // needs a fresh request.
    int plain = 0;
    for (const QJsonValue &request : seen)
        plain += request.toObject().value(QStringLiteral("range")).toString().isEmpty() ? 1 : 0;
    QCOMPARE(plain, 1);
}

void tst_HttpDownloader::resumesAreBounded()
{
    // Every resume gets a part that does not start where the file ends, so the download starts
    // over, stalls again, and gives up after the limit.
    DownloadRun run(m_server.url(QStringLiteral("/stall-once/big.bin?range=wrong")));
    // Shorter than in the test before, because this deadline has to pass several times until the
    // download gives up.
    run.downloader->setDownloadDeadlineInterval(800);
    QVERIFY(run.run());
    QCOMPARE(run.aborted.count(), 1);
    QVERIFY2(run.error().startsWith(QStringLiteral("Cannot download %1: the transfer was interrupted ")
                                        .arg(m_server.url(QStringLiteral("/stall-once/big.bin?range=wrong")))),
             qPrintable(run.error()));
    QVERIFY(run.downloader->downloadedFileName().isEmpty());
    // Each resume is answered wrongly and followed by a fresh request.
    const int count = requests(m_server).count();
    // A resume costs two requests, the ranged one and the fresh one after its wrong answer, and
    // the first request comes on top. A single resume would make 2 * 1 + 1 = 3.
    QVERIFY2(count >= 2 * HttpDownloader::MaxResumesWithoutProgress + 1 && count <= 2 * HttpDownloader::MaxResumes + 1,
             qPrintable(QString::number(count)));
}

void tst_HttpDownloader::contentRangeStart_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<qint64>("start");

    QTest::newRow("part") << QByteArray("bytes 524288-1048575/1048576") << qint64(524288);
    // Blanks before the unit and several blanks after it are accepted, and nothing needs to follow
    // the dash.
    QTest::newRow("blanks") << QByteArray(" \tbytes  12-") << qint64(12);
    QTest::newRow("unsatisfied") << QByteArray("bytes */100") << qint64(-1);
    QTest::newRow("other unit") << QByteArray("items 0-1/2") << qint64(-1);
    QTest::newRow("upper case") << QByteArray("BYTES 0-1/2") << qint64(-1);
    // The dash is required: without it the number cannot be told to be the start of a range.
    QTest::newRow("no dash") << QByteArray("bytes 12") << qint64(-1);
    QTest::newRow("empty") << QByteArray() << qint64(-1);
    // Too large for a position: no match, not position 0.
    QTest::newRow("overflow") << QByteArray("bytes 18446744073709551616-1/2") << qint64(-1);
}

// The result is the first byte position of the header value, or -1 if there is none to be used. 0
// cannot serve as the failure value, since it is a valid start. The number in the overflow row is
// 2 to the power of 64, one more than an unsigned 64-bit integer can hold.
void tst_HttpDownloader::contentRangeStart()
{
    QFETCH(QByteArray, value);
    QFETCH(qint64, start);
    QCOMPARE(Ovrin::contentRangeStart(value), start);
}

void tst_HttpDownloader::nothingArrivedEndsAtTheDeadline_data()
{
    QTest::addColumn<QString>("path");
    // The path named in the message. After a redirect this is the target that stayed silent, not
    // the address first asked for.
    QTest::addColumn<QString>("shownPath");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("requestCount");

    QTest::newRow("no answer") << "/silent/big.bin" << "/silent/big.bin"
                               << "Cannot download %1: the server did not answer within 0.5 seconds." << 1;
    // Headers, then nothing: half of one byte is none.
    QTest::newRow("headers only") << "/stall/one.bin" << "/stall/one.bin"
                                  << "Cannot download %1: the server sent no data within 0.5 seconds." << 1;
    // The body of the redirect answer is no data of the target.
    QTest::newRow("no answer after a redirect") << "/redirect?to=/silent/big.bin" << "/silent/big.bin"
                                                << "Cannot download %1: the server did not answer within 0.5 seconds."
                                                << 2;
}

void tst_HttpDownloader::nothingArrivedEndsAtTheDeadline()
{
    QFETCH(QString, path);
    QFETCH(QString, shownPath);
    QFETCH(QString, error);
    QFETCH(int, requestCount);

    DownloadRun run(m_server.url(path));
    // 500 milliseconds, which the messages show as "0.5 seconds". Changing one means changing the
    // other.
    run.downloader->setDownloadDeadlineInterval(500);
    QVERIFY(run.run());
    QCOMPARE(run.aborted.count(), 1);
    QCOMPARE(run.error(), error.arg(m_server.url(shownPath)));
    QVERIFY(run.downloader->downloadedFileName().isEmpty());
    // There was nothing to continue: no ranged request followed.
    QCOMPARE(requests(m_server).count(), requestCount);
}

// Compares the peak memory of this process during a 256 MiB download with its memory before. It
// relies on the /proc files of Linux and is skipped where the peak cannot be reset.
void tst_HttpDownloader::bigDownloadIsNotHeldInMemory()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer keeps freed memory resident");
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    QSKIP("AddressSanitizer keeps freed memory resident");
#endif
#endif
    // The reply holds only a few MiB ahead of the file, however fast the server sends. A sparse
    // source: the server reads zeros as fast as it can send them.
    constexpr qint64 HugeSize = qint64(256) << 20;
    // Far below the 256 MiB of the file, so holding the whole body in memory fails, while ordinary
    // buffers still fit.
    constexpr qint64 MemoryLimit = qint64(48) << 20;
    QFile source(m_root + QStringLiteral("/huge.bin"));
    // resize() extends the empty file without writing data, so making it costs hardly any time.
    QVERIFY(source.open(QIODevice::WriteOnly) && source.resize(HugeSize));
    source.close();
    // Returns one field of the process status in KiB, or -1 if it cannot be read. From "VmRSS:
    // 12345 kB" mid() cuts the name, trimmed() the blanks, and the first word left is 12345.
    const auto residentKiB = [](const char *field) {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return qint64(-1);
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith(field))
                return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
        }
        return qint64(-1);
    };
    QFile peakReset(QStringLiteral("/proc/self/clear_refs"));
    // Writing "5" makes the kernel set the recorded peak back to the present size. Otherwise the
    // peak of an earlier test would be measured.
    if (!peakReset.open(QIODevice::WriteOnly) || peakReset.write("5") != 1)
        QSKIP("the peak memory of this process cannot be reset");
    peakReset.close();

    const QString target = m_dir.filePath(QStringLiteral("huge.out"));
    const qint64 before = residentKiB("VmRSS:");
    {
        DownloadRun run(m_server.url(QStringLiteral("/huge.bin")));
        run.downloader->setDownloadedFileName(target);
        QVERIFY(run.run());
        QCOMPARE(run.completed.count(), 1);
        // Only the size is checked: reading 256 MiB back for a comparison would itself take the
        // memory being measured.
        QCOMPARE(QFileInfo(target).size(), HugeSize);
    }
    // The peak is used, not the size at the end, because buffers freed before the download
    // finished have to count as well. The factor 1024 turns KiB into bytes, the unit of the limit.
    const qint64 grown = (residentKiB("VmHWM:") - before) * 1024;
    QFile::remove(m_root + QStringLiteral("/huge.bin"));
    // A starting value of -1 means that the field could not be read, and then the difference would
    // say nothing.
    QVERIFY2(before > 0 && grown < MemoryLimit, qPrintable(QStringLiteral("grew by %1 MiB").arg(grown >> 20)));
}

// Plays a lost network in the middle of a transfer: the download has to pause without ending, and
// then either continues or can be canceled.
void tst_HttpDownloader::networkLoss()
{
    // The accessibility type of QNetworkAccessManager is deprecated in Qt 5.15, hence the silenced
    // warnings around its uses.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    const auto accessibility = [](HttpDownloader *downloader, QNetworkAccessManager::NetworkAccessibility value) {
        // The slot is called by its name, as the network manager's signal would do it. In the same
        // thread the call is direct, so the loss has been handled when it returns.
        QVERIFY(QMetaObject::invokeMethod(downloader, "onNetworkAccessibleChanged",
                                          Q_ARG(QNetworkAccessManager::NetworkAccessibility, value)));
    };

    for (const bool cancelWhilePaused : {false, true}) {
        // Both passes belong to one test function, so init() does not run between them and the log
        // has to be emptied here.
        m_server.query(QStringLiteral("/_stats/reset"));
        DownloadRun run(m_server.url(QStringLiteral("/slow/big.bin")));
        bool lost = false;
        QObject::connect(run.downloader.get(), qOverload<double>(&FileDownloader::downloadProgress),
                         run.downloader.get(), [&](double value) {
                             // Waits until more than 5% has arrived, about 52 KB of 1 MiB, so that
                             // there is something to continue. The flag keeps later reports from
                             // triggering the loss again.
                             if (!lost && value > 0.05) {
                                 lost = true;
                                 accessibility(run.downloader.get(), QNetworkAccessManager::NotAccessible);
                             }
                         });
        // Started without run(), because the test has to act while the download is still going on.
        run.downloader->download();
        QTRY_VERIFY(lost);
        // Losing the network is neither a failure nor an end. The download waits.
        QCOMPARE(run.ends(), 0);
        if (cancelWhilePaused) {
            // Canceling has to work at once even though no transfer is running that could report
            // an end.
            run.downloader->cancelDownload();
            QCOMPARE(run.canceled.count(), 1);
            QCOMPARE(run.status.last().at(0).toString(), QStringLiteral("Download canceled."));
            continue;
        }
        accessibility(run.downloader.get(), QNetworkAccessManager::Accessible);
        QTRY_VERIFY_WITH_TIMEOUT(run.ends() > 0, 120000);
        QCOMPARE(run.completed.count(), 1);
        QCOMPARE(run.result(), m_big);
        const QJsonArray seen = requests(m_server);
        // One request before the loss and one after it. The second has to ask for a range, so what
        // had already arrived is kept.
        QCOMPARE(seen.count(), 2);
        QVERIFY(seen.at(1).toObject().value(QStringLiteral("range")).toString().startsWith(QStringLiteral("bytes=")));
    }
    QT_WARNING_POP
}

void tst_HttpDownloader::cancel()
{
    DownloadRun idle(m_server.url(QStringLiteral("/small.txt")));
    // Nothing was started, so canceling must not report an end.
    idle.downloader->cancelDownload();
    QCOMPARE(idle.ends(), 0);

    DownloadRun run(m_server.url(QStringLiteral("/slow/big.bin")));
    QObject::connect(run.downloader.get(), qOverload<double>(&FileDownloader::downloadProgress),
                     run.downloader.get(), [&run](double value) {
                         // Cancels from inside the downloader's own progress signal, so the
                         // downloader has to cope with being stopped in the middle of its own
                         // work.
                         if (value > 0.0)
                             run.downloader->cancelDownload();
                     });
    QVERIFY(run.run());
    // Gives queued events a chance to run, so that a second, late report of the end would be seen
    // by the counts below.
    QCoreApplication::processEvents();
    QCOMPARE(run.canceled.count(), 1);
    QCOMPARE(run.completed.count(), 0);
    // A cancellation the caller asked for is not an error, so there is no message.
    QCOMPARE(run.error(), QString());
    QCOMPARE(run.status.last().at(0).toString(), QStringLiteral("Download canceled."));
    QVERIFY(run.downloader->downloadedFileName().isEmpty());
}

void tst_HttpDownloader::https()
{
    TestHttpServer secure;
    // The returned text is empty on success and otherwise tells why the server could not be
    // started.
    const QString started = startSelfSigned(secure, m_dir.path(), m_root);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const QString url = secure.url(QStringLiteral("/small.txt"));

    QString title;
    // The lambda holds a reference to this variable, so changing it between downloads changes how
    // the next dialog is answered.
    QMessageBox::StandardButton answer = QMessageBox::Cancel;
    DialogAnswerer answerer([&](QDialog *dialog) {
        auto *box = qobject_cast<QMessageBox *>(dialog);
        QVERIFY(box);
        title = box->windowTitle();
        // Cancel is the default, so pressing Enter without reading does not accept an unknown
        // certificate.
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::Cancel));
        QCOMPARE(box->button(QMessageBox::Yes)->text(), QStringLiteral("Try again"));
        box->button(answer)->click();
    });

    // Canceled: the download fails.
    DownloadRun refused(url);
    QVERIFY(refused.run());
    QCOMPARE(answerer.count, 1);
    QCOMPARE(title, QStringLiteral("Secure Connection Failed"));
    QCOMPARE(refused.aborted.count(), 1);

    // "Try again" trusts this certificate of this server from now on, without asking again...
    answer = QMessageBox::Yes;
    DownloadRun trusted(url);
    QVERIFY(trusted.run());
    QCOMPARE(answerer.count, 2);
    QCOMPARE(trusted.completed.count(), 1);
    QCOMPARE(trusted.result(), QByteArray("hello"));
    DownloadRun later(secure.url(QStringLiteral("/big.bin")));
    QVERIFY(later.run());
    // Still 2: the decision outlives the downloader that asked and holds for other files of the
    // same server.
    QCOMPARE(answerer.count, 2);
    QCOMPARE(later.completed.count(), 1);
    // ...but not every certificate in the process.
    QVERIFY(!FileDownloaderFactory::ignoreSslErrors());

    TestHttpServer another;
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("second")));
    // A directory of its own keeps this server's certificate apart from the first one's.
    const QString anotherStarted = startSelfSigned(another, m_dir.filePath(QStringLiteral("second")), m_root);
    QVERIFY2(anotherStarted.isEmpty(), qPrintable(anotherStarted));
    answer = QMessageBox::Cancel;
    DownloadRun elsewhere(another.url(QStringLiteral("/small.txt")));
    QVERIFY(elsewhere.run());
    // The trust given to the first server does not extend to this one, so the question comes
    // again.
    QCOMPARE(answerer.count, 3);
    QCOMPARE(elsewhere.aborted.count(), 1);

    // A downloader told to ignore certificate errors asks nobody.
    DownloadRun ignoring(another.url(QStringLiteral("/small.txt")));
    ignoring.downloader->setIgnoreSslErrors(true);
    QVERIFY(ignoring.run());
    // No new question, although this certificate was refused a moment ago: the downloader's own
    // setting goes first.
    QCOMPARE(answerer.count, 3);
    QCOMPARE(ignoring.completed.count(), 1);

    // Redirects never leave a secure connection.
    DownloadRun downgrade(secure.url(QStringLiteral("/redirect?to=")) + m_server.url(QStringLiteral("/small.txt")));
    // The certificate of this server was accepted above, so no dialog interferes and only the
    // redirect from https to http can fail.
    QVERIFY(downgrade.run());
    QVERIFY2(downgrade.error().endsWith(QStringLiteral("refused: it leaves a secure connection.")),
             qPrintable(downgrade.error()));
}

// FTP goes through the same downloader class as HTTP, so results, checksums and errors have to
// behave alike.
void tst_HttpDownloader::ftp()
{
    TestFtpServer server;
    if (!server.start(m_root))
        QFAIL(qPrintable(QStringLiteral("FTP server: ") + server.errorString()));

    QVERIFY(FileDownloaderFactory::isSupportedScheme(QStringLiteral("ftp")));
    std::unique_ptr<FileDownloader> created(FileDownloaderFactory::instance().create(QStringLiteral("ftp")));
    QVERIFY(qobject_cast<HttpDownloader *>(created.get()));
    // The downloader names its own scheme, "http", even when it was created for "ftp".
    QCOMPARE(created->scheme(), QStringLiteral("http"));

    DownloadRun anonymous(server.url(QStringLiteral("/big.bin")));
    QVERIFY(anonymous.run());
    QCOMPARE(anonymous.error(), QString());
    QCOMPARE(anonymous.completed.count(), 1);
    QCOMPARE(anonymous.result(), m_big);
    QCOMPARE(anonymous.downloader->sha1Sum(), QCryptographicHash::hash(m_big, QCryptographicHash::Sha1));

    // Here the credentials come with the URL, without an authenticator being set.
    DownloadRun user(server.url(QStringLiteral("/small.txt"), QStringLiteral("user:secret")));
    QVERIFY(user.run());
    QCOMPARE(user.result(), QByteArray("hello"));

    DownloadRun missing(server.url(QStringLiteral("/missing.txt")));
    QVERIFY(missing.run());
    QCOMPARE(missing.aborted.count(), 1);

    DownloadRun wrong(server.url(QStringLiteral("/small.txt"), QStringLiteral("user:badpassword")));
    // If the refused login leads to a question, it is rejected so that the test cannot hang. How
    // many dialogs open is not checked.
    DialogAnswerer answerer([](QDialog *dialog) { dialog->reject(); });
    QVERIFY(wrong.run());
    QCOMPARE(wrong.completed.count(), 0);
    // The password was part of the URL, so a message quoting the address unfiltered would reveal
    // it.
    QVERIFY(!wrong.error().contains(QStringLiteral("badpassword")));
}

QTEST_MAIN(tst_HttpDownloader)

#include "tst_httpdownloader.moc"
