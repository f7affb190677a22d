// SPDX-License-Identifier: LGPL-2.1-or-later
#include "sha1digest_p.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <openssl/crypto.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <memory>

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
    void threadStateFreedBeforeWaitEnds();
};

namespace {

// Blocks the digest library holds, counted from its first allocation on.
std::atomic<qint64> liveBlocks { 0 };

void *countedMalloc(size_t size, const char *, int)
{
    void *block = std::malloc(size);
    if (block)
        ++liveBlocks;
    return block;
}

void *countedRealloc(void *old, size_t size, const char *, int)
{
    if (!old)
        return countedMalloc(size, nullptr, 0);
    if (size == 0) {
        std::free(old);
        --liveBlocks;
        return nullptr;
    }
    return std::realloc(old, size);
}

void countedFree(void *block, const char *, int)
{
    if (block)
        --liveBlocks;
    std::free(block);
}

} // namespace

static bool cryptoLibraryLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/libcrypto.so");
}

// The library frees a thread's state when the thread ends, which may be after whoever waited for
// it goes on and the process exits: a digest's thread frees it before the wait ends.
void tst_Sha1Digest::threadStateFreedBeforeWaitEnds()
{
    const QByteArray library = qgetenv("OVRIN_TEST_CRYPTO_LIBRARY");
    if (library.isEmpty()) {
        // The count needs every allocation of the library from its first: a process of its own.
        Sha1Digest::prepare();
        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        QByteArray path;
        for (const QByteArray &line : maps.readAll().split('\n')) {
            if (line.contains("/libcrypto.so"))
                path = line.mid(line.indexOf('/'));
        }
        QVERIFY(!path.isEmpty());
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("OVRIN_TEST_CRYPTO_LIBRARY"), QString::fromLocal8Bit(path));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("threadStateFreedBeforeWaitEnds") });
        QVERIFY(child.waitForFinished(120000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        return;
    }
    // The digest's thread stays in its exit until released (or 30 s pass): a destructor of a
    // thread-local value made before the library exists, so it runs before the library's own.
    static QSemaphore hold;
    pthread_key_t holdKey;
    QCOMPARE(pthread_key_create(&holdKey, [](void *semaphore) {
        static_cast<QSemaphore *>(semaphore)->tryAcquire(1, 30000);
    }), 0);
    void *handle = dlopen(library.constData(), RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(handle, dlerror());
    const auto setMemoryFunctions =
        reinterpret_cast<decltype(&CRYPTO_set_mem_functions)>(dlsym(handle, "CRYPTO_set_mem_functions"));
    QVERIFY(setMemoryFunctions);
    QVERIFY(setMemoryFunctions(countedMalloc, countedRealloc, countedFree));

    // The library's first digest, on a thread as when a download sets it up.
    std::atomic<qint64> atThreadEnd { -1 };
    QByteArray result;
    const std::unique_ptr<QThread> thread(QThread::create([&atThreadEnd, &result, holdKey] {
        pthread_setspecific(holdKey, &hold);
        {
            Sha1Digest digest;
            digest.addData("abc", 3);
            result = digest.result().toHex();
        }
        atThreadEnd = liveBlocks.load();
    }));
    // Whatever fails, the thread is let go before it is deleted.
    const auto release = qScopeGuard([] { hold.release(); });
    thread->start();
    QVERIFY(thread->wait(60000));
    const qint64 afterWait = liveBlocks;
    QCOMPARE(result, QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d"));
    QVERIFY(atThreadEnd > 0);
    // What the thread held of the library is gone before the wait ended.
    QVERIFY2(afterWait < atThreadEnd,
             qPrintable(QStringLiteral("%1 blocks at the thread's end, %2 after the wait")
                            .arg(atThreadEnd.load()).arg(afterWait)));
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
