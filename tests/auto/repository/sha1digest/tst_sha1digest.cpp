// SPDX-License-Identifier: LGPL-2.1-or-later
#include "sha1digest_p.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QtTest>

using Ovrin::Sha1Digest;

class tst_Sha1Digest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // First: no digest may have been made before it.
    void libraryLoadsWithTheFirstDigest();
    void matchesReference_data();
    void matchesReference();
    void resultMidwayAndReset();
};

static bool cryptoLibraryLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/libcrypto.so");
}

void tst_Sha1Digest::libraryLoadsWithTheFirstDigest()
{
    QVERIFY(!cryptoLibraryLoaded());
    Sha1Digest::prepare();
    QVERIFY(cryptoLibraryLoaded());
    Sha1Digest digest;
    digest.addData("abc", 3);
    QCOMPARE(digest.result().toHex(), QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d"));
}

void tst_Sha1Digest::matchesReference_data()
{
    QTest::addColumn<int>("chunks");
    QTest::addColumn<int>("chunkSize");
    QTest::newRow("nothing") << 0 << 0;
    QTest::newRow("one small chunk") << 1 << 100;
    QTest::newRow("below the helper thread") << 100 << 32768;
    // Well past the point where chunks go to the helper thread and past its queue bound.
    QTest::newRow("with the helper thread") << 1024 << 32768;
    QTest::newRow("odd sizes") << 3000 << 12345;
}

void tst_Sha1Digest::matchesReference()
{
    QFETCH(int, chunks);
    QFETCH(int, chunkSize);

    QRandomGenerator generator(uint(chunks * 7 + chunkSize));
    QCryptographicHash reference(QCryptographicHash::Sha1);
    Sha1Digest digest;
    for (int i = 0; i < chunks; ++i) {
        QByteArray chunk(chunkSize, Qt::Uninitialized);
        for (char &c : chunk)
            c = char(generator.generate());
        reference.addData(chunk);
        // Every tenth chunk through the copying overload, which must keep the order.
        if (i % 10 == 9)
            digest.addData(chunk.constData(), chunk.size());
        else
            digest.addData(chunk);
    }
    QCOMPARE(digest.result().toHex(), reference.result().toHex());
}

void tst_Sha1Digest::resultMidwayAndReset()
{
    const QByteArray block(1024 * 1024, 'z');
    QCryptographicHash reference(QCryptographicHash::Sha1);
    Sha1Digest digest;
    for (int i = 0; i < 6; ++i) {
        digest.addData(block);
        reference.addData(block);
        QCOMPARE(digest.result(), reference.result()); // more data may follow a result
    }
    digest.reset();
    QCOMPARE(digest.result(), QCryptographicHash::hash(QByteArray(), QCryptographicHash::Sha1));
    digest.addData("abc", 3);
    QCOMPARE(digest.result(), QCryptographicHash::hash("abc", QCryptographicHash::Sha1));
}

QTEST_GUILESS_MAIN(tst_Sha1Digest)

#include "tst_sha1digest.moc"
