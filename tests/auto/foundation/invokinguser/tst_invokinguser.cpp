// SPDX-License-Identifier: LGPL-2.1-or-later
// The user who started the program, and programs started as that user: detached, with their
// arguments as a list, and without root's rights when the program runs elevated.

#include "environmentguard.h"
#include "filetestutils.h"
#include "invokinguser.h"

#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace Ovrin;

namespace {

// The account every Debian system has for unprivileged services.
constexpr uint scNobody = 65534;

} // namespace

// Checks which user id counts as the invoking one and that a detached program runs as that user.
// The id rules are tested with explicit ids and environments, so they need no privileges; the
// start tests go through the real SUDO_UID and PKEXEC_UID variables, which each test sets or
// unsets before the start. Started programs are observed only through the files they leave in a
// temporary directory, so the tests poll for these. Cases that switch to another account are
// skipped unless the effective user is root.
class tst_InvokingUser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void invokingUserId_data();
    void invokingUserId();
    void argumentsReachTheProgramLiterally();
    void elevatedStartDropsToTheInvokingUser();
    void failures_data();
    void failures();
};

void tst_InvokingUser::invokingUserId_data()
{
    QTest::addColumn<uint>("real");
    QTest::addColumn<uint>("effective");
    QTest::addColumn<QString>("sudoUid");
    QTest::addColumn<QString>("pkexecUid");
    QTest::addColumn<uint>("expected");

    QTest::newRow("plain user") << 1000u << 1000u << QString() << QString() << 1000u;
    QTest::newRow("plain user ignores the variables") << 1000u << 1000u << "0" << "0" << 1000u;
    // Only the effective id is root's here. The real id already names the user, so the 1001 in the
    // variable is ignored.
    QTest::newRow("set-user-id root") << 1000u << 0u << "1001" << QString() << 1000u;
    QTest::newRow("sudo") << 0u << 0u << "1000" << QString() << 1000u;
    QTest::newRow("pkexec") << 0u << 0u << QString() << "1002" << 1002u;
    // With both variables set, SUDO_UID wins: 1000, not 1002.
    QTest::newRow("sudo before pkexec") << 0u << 0u << "1000" << "1002" << 1000u;
    // A value that does not parse as an unsigned number leaves the real id, 0, as the result. The
    // same goes for the negative row below.
    QTest::newRow("not a number") << 0u << 0u << "me" << QString() << 0u;
    QTest::newRow("negative") << 0u << 0u << "-5" << QString() << 0u;
    QTest::newRow("logged in as root") << 0u << 0u << QString() << QString() << 0u;
}

void tst_InvokingUser::invokingUserId()
{
    QFETCH(uint, real);
    QFETCH(uint, effective);
    QFETCH(QString, sudoUid);
    QFETCH(QString, pkexecUid);
    QFETCH(uint, expected);

    QProcessEnvironment environment;
    // A null string in a row means that the variable is absent, which differs from one present
    // with an empty value.
    if (!sudoUid.isNull())
        environment.insert(QStringLiteral("SUDO_UID"), sudoUid);
    if (!pkexecUid.isNull())
        environment.insert(QStringLiteral("PKEXEC_UID"), pkexecUid);
    QCOMPARE(Ovrin::invokingUserId(real, effective, environment), expected);
}

void tst_InvokingUser::argumentsReachTheProgramLiterally()
{
    EnvironmentGuard sudo("SUDO_UID");
    EnvironmentGuard pkexec("PKEXEC_UID");
    // Without the variables the invoking user is the one running the test, even when the test
    // itself was started through sudo. The owner check at the end depends on this.
    qunsetenv("SUDO_UID");
    qunsetenv("PKEXEC_UID");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    // Words a shell would act on are plain file names here.
    const QStringList names = { QStringLiteral("a; touch b"), QStringLiteral("$(touch c)"), QStringLiteral("d e") };
    QStringList arguments;
    for (const QString &name : names)
        arguments.append(dir.filePath(name));
    qint64 pid = 0;
    QString error;
    QVERIFY2(startDetachedAsInvokingUser(QStringLiteral("touch"), arguments, dir.path(), &pid, &error),
             qPrintable(error));
    QVERIFY(pid > 0);
    // The start returns without waiting for touch, so the count is polled until all three files
    // exist. A shell would have split or run the names and left other entries.
    QTRY_COMPARE(FileTest::entriesBelow(dir.path()).count(), names.count());
    QStringList sorted = names;
    sorted.sort();
    QCOMPARE(FileTest::entriesBelow(dir.path()), sorted);
    QCOMPARE(QFileInfo(arguments.first()).ownerId(), uint(geteuid()));
}

void tst_InvokingUser::elevatedStartDropsToTheInvokingUser()
{
    if (geteuid() != 0)
        QSKIP("Only root can start a program as another user");
    EnvironmentGuard sudo("SUDO_UID", QByteArray::number(scNobody));
    EnvironmentGuard pkexec("PKEXEC_UID");
    qunsetenv("PKEXEC_UID");
    // Confirms the precondition through the overload that reads the process itself: real id 0 and
    // SUDO_UID together give the unprivileged account.
    QCOMPARE(Ovrin::invokingUserId(), scNobody);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // QTemporaryDir creates the directory for its owner alone, here root. Without wider
    // permissions the script could not create its files after the switch.
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | QFileDevice::ExeOwner | QFileDevice::ReadOther | QFileDevice::WriteOther
                                      | QFileDevice::ExeOther | QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                      | QFileDevice::ExeGroup));
    const QString report = dir.filePath(QStringLiteral("report"));
    const QString done = dir.filePath(QStringLiteral("done"));
    // The script writes its ids, groups and home, then, last, a second file.
    const QString script = QStringLiteral("id -u; id -g; id -G; echo \"$HOME $USER $LOGNAME\"");
    QString error;
    // With -c, the shell takes the first word after the script as $0. Hence the extra "sh", which
    // makes report $1 and done $2.
    QVERIFY2(startDetachedAsInvokingUser(QStringLiteral("/bin/sh"),
                                         { QStringLiteral("-c"), QStringLiteral("(%1) > \"$1\"; touch \"$2\"").arg(script),
                                           QStringLiteral("sh"), report, done },
                                         dir.path(), nullptr, &error),
             qPrintable(error));
    // The script creates this file only after the redirected output is complete, so the report can
    // be read in full once it exists.
    QTRY_VERIFY(QFileInfo::exists(done));
    QCOMPARE(QFileInfo(report).ownerId(), scNobody);
    QCOMPARE(QFileInfo(report).groupId(), scNobody);
    // Trimming removes the final line break, which would otherwise add an empty fifth line. Below,
    // value() yields an empty array for a missing line, so a short report fails a comparison
    // instead of an assertion.
    const QList<QByteArray> lines = FileTest::readFile(report).trimmed().split('\n');
    QCOMPARE(lines.value(0), QByteArray::number(scNobody));
    QCOMPARE(lines.value(1), QByteArray::number(scNobody));
    // Root's groups are gone: only those of the account.
    QCOMPARE(lines.value(2), QByteArray::number(scNobody));
    // Home and names must come from the account's own entry; root's values would show that the
    // environment was passed on unchanged.
    QCOMPARE(lines.value(3), QByteArray("/nonexistent nobody nobody"));
    QCOMPARE(lines.count(), 4);
}

void tst_InvokingUser::failures_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QByteArray>("sudoUid");
    QTest::addColumn<QString>("error");

    // An empty id stands for an unset SUDO_UID, so the start involves no switch of user and
    // reports the general message.
    QTest::newRow("own user, no such program") << "/nonexistent/program" << QByteArray() << "Cannot start the program.";
    QTest::newRow("other user, no such program")
        << "no-such-program-here" << QByteArray::number(scNobody) << "Cannot find the program \"no-such-program-here\".";
    // The file exists but has no execute permission, so the expected text is the system's own
    // error message.
    QTest::newRow("other user, not executable")
        << "/dev/null" << QByteArray::number(scNobody) << "Permission denied";
    // The id fits an unsigned 32-bit number but exceeds the signed maximum of 2147483647, so the
    // message also shows that it is not turned negative on the way.
    QTest::newRow("user without an account") << "touch" << QByteArray("3999999999") << "There is no account for the user id 3999999999.";
}

void tst_InvokingUser::failures()
{
    QFETCH(QString, program);
    QFETCH(QByteArray, sudoUid);
    QFETCH(QString, error);

    // Decided per row: the row for the own user still runs without root.
    if (!sudoUid.isEmpty() && geteuid() != 0)
        QSKIP("Only root starts a program as another user");
    EnvironmentGuard sudo("SUDO_UID", sudoUid);
    EnvironmentGuard pkexec("PKEXEC_UID");
    qunsetenv("PKEXEC_UID");
    // The variable has to be absent for this row, not merely empty.
    if (sudoUid.isEmpty())
        qunsetenv("SUDO_UID");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // No process has this id, so finding it unchanged at the end proves that a failed start does
    // not write to pid.
    qint64 pid = -7;
    QString message;
    QVERIFY(!startDetachedAsInvokingUser(program, { dir.filePath(QStringLiteral("x")) }, dir.path(), &pid, &message));
    QCOMPARE(message, error);
    QCOMPARE(pid, qint64(-7));
}

QTEST_GUILESS_MAIN(tst_InvokingUser)

#include "tst_invokinguser.moc"
