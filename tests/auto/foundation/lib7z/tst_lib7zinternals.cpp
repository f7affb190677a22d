// SPDX-License-Identifier: LGPL-2.1-or-later
// The facade's building blocks: device streams, the directory guard, the result texts and the
// exception mapping at its edge.

#include "lib7z_facade_p.h"

#include <QtTest>

#include <memory>
#include <stdexcept>

// Tests the facade's parts one at a time, on in-memory buffers and temporary directories instead
// of real archives. Functions ending in _data fill tables whose columns the function of the same
// base name fetches, so a test runs once per row. The stream objects count references from zero,
// so they are held by CMyComPtr or by explicit AddRef and Release calls. The last error text is
// shared state that outlives a test, which is why it is emptied after each one. The edge tests
// throw on purpose inside callAtEdge and look at what comes out.
class tst_Lib7zInternals : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void resultTexts_data();
    void resultTexts();
    void storedTextWins();

    void inStreamSeek_data();
    void inStreamSeek();
    void inStreamRead();
    void inStreamDeviceGone();
    void outStreamOwnsDevice();
    void referenceCounting();

    void guardCreatesAndRemoves();
    void guardReleased();
    void guardKeepsNonEmpty();
    void guardRefusesFile();

    void unixModes_data();
    void unixModes();

    void edgeMapping_data();
    void edgeMapping();
    void edgePassesResult();
};

void tst_Lib7zInternals::initTestCase()
{
    Lib7z::initSevenZ();
    Lib7z::initSevenZ(); // once only, safely
}

// Runs after each test function and each data row. A text left by storedTextWins would otherwise
// replace the generated ones that resultTexts expects; an empty text counts as none stored.
void tst_Lib7zInternals::cleanup()
{
    Lib7z::setLastError(QString());
}

// Covers three kinds of answer: a code given by its symbol, the plain sentence for lack of memory,
// and the bare number for codes without a text of their own.
void tst_Lib7zInternals::resultTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("not implemented") << int(E_NOTIMPL) << QStringLiteral("internal code: E_NOTIMPL");
    QTest::newRow("no interface") << int(E_NOINTERFACE) << QStringLiteral("internal code: E_NOINTERFACE");
    QTest::newRow("abort") << int(E_ABORT) << QStringLiteral("internal code: E_ABORT");
    QTest::newRow("fail") << int(E_FAIL) << QStringLiteral("internal code: E_FAIL");
    QTest::newRow("invalid function")
        << int(STG_E_INVALIDFUNCTION) << QStringLiteral("internal code: STG_E_INVALIDFUNCTION");
    QTest::newRow("invalid argument") << int(E_INVALIDARG) << QStringLiteral("internal code: E_INVALIDARG");
    QTest::newRow("memory") << int(E_OUTOFMEMORY) << QStringLiteral("not enough memory");
    QTest::newRow("false") << int(S_FALSE) << QStringLiteral("Error: 1");
    // The number is printed as a signed int: 0x80070005 is 2147942405, and less 4294967296 that
    // gives -2147024891.
    QTest::newRow("other") << int(0x80070005) << QStringLiteral("Error: -2147024891");
}

void tst_Lib7zInternals::resultTexts()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(Lib7z::errorMessageFrom7zResult(code), text);
}

// Asks twice with different codes. The stored text must replace the generated one whatever the
// code, and reading it must not clear it, or the second call would name E_ABORT.
void tst_Lib7zInternals::storedTextWins()
{
    Lib7z::setLastError(QStringLiteral("the item failed"));
    QCOMPARE(Lib7z::errorMessageFrom7zResult(E_FAIL), QStringLiteral("the item failed"));
    QCOMPARE(Lib7z::errorMessageFrom7zResult(E_ABORT), QStringLiteral("the item failed"));
}

// Each row puts a ten-byte device at "start" and then seeks by "offset" from "origin". "position"
// is where the device must stand afterwards and, on success, also what the stream must report.
void tst_Lib7zInternals::inStreamSeek_data()
{
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<uint>("origin");
    QTest::addColumn<int>("result");
    QTest::addColumn<qint64>("position");

    QTest::newRow("from start") << qint64(0) << qint64(4) << uint(STREAM_SEEK_SET) << int(S_OK) << qint64(4);
    QTest::newRow("from current") << qint64(3) << qint64(2) << uint(STREAM_SEEK_CUR) << int(S_OK)
                                  << qint64(5);
    // Offsets from the end are added to the size: 10 - 3 = 7.
    QTest::newRow("back from end") << qint64(0) << qint64(-3) << uint(STREAM_SEEK_END) << int(S_OK)
                                   << qint64(7);
    // A target beyond the data is no error: 100 is cut down to the size, 10.
    QTest::newRow("past the end") << qint64(0) << qint64(100) << uint(STREAM_SEEK_SET) << int(S_OK)
                                  << qint64(10);
    // The target is 2 - 5 = -3. The expected outcome is the same as for a target past the end:
    // S_OK and position 10.
    QTest::newRow("before the start")
        << qint64(2) << qint64(-5) << uint(STREAM_SEEK_CUR) << int(S_OK) << qint64(10);
    // The valid origins are 0 to 2, so 3 is rejected and the device must stay at 2.
    QTest::newRow("unknown origin") << qint64(2) << qint64(1) << uint(3) << int(STG_E_INVALIDFUNCTION)
                                    << qint64(2);
}

void tst_Lib7zInternals::inStreamSeek()
{
    QFETCH(qint64, start);
    QFETCH(qint64, offset);
    QFETCH(uint, origin);
    QFETCH(int, result);
    QFETCH(qint64, position);

    QByteArray data("0123456789");
    QBuffer buffer(&data);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QVERIFY(buffer.seek(start));
    CMyComPtr<IInStream> stream(new Lib7z::QIODeviceInStream(&buffer));
    // A value no row expects, so a Seek that reports success without storing the position fails
    // the comparison.
    UInt64 newPosition = 12345;
    QCOMPARE(int(stream->Seek(offset, origin, &newPosition)), result);
    QCOMPARE(buffer.pos(), position);
    // After a failed seek only the device position is checked; the reported one is left open.
    if (result == S_OK)
        QCOMPARE(qint64(newPosition), position);
}

// Reads the ten bytes in three steps that depend on each other: 4 bytes, then the remaining 6
// although 16 are asked for, then nothing at the end of the data.
void tst_Lib7zInternals::inStreamRead()
{
    QByteArray data("0123456789");
    QBuffer buffer(&data);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    CMyComPtr<IInStream> stream(new Lib7z::QIODeviceInStream(&buffer));

    char bytes[16] = {};
    UInt32 processed = 0;
    QCOMPARE(stream->Read(bytes, 4, &processed), S_OK);
    QCOMPARE(processed, UInt32(4));
    QCOMPARE(QByteArray(bytes, 4), QByteArray("0123"));
    // A short read is normal.
    QCOMPARE(stream->Read(bytes, 16, &processed), S_OK);
    QCOMPARE(processed, UInt32(6));
    // Two cases in one: the count pointer may be null, and reading at the end is S_OK, not an
    // error.
    QCOMPARE(stream->Read(bytes, 16, nullptr), S_OK);
}

// The input stream does not own its device, so the device can be destroyed first. The stream must
// notice this and answer E_FAIL from both Read and Seek instead of using a dangling pointer.
void tst_Lib7zInternals::inStreamDeviceGone()
{
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData("0123456789");
    QVERIFY(buffer->open(QIODevice::ReadOnly));
    CMyComPtr<IInStream> stream(new Lib7z::QIODeviceInStream(buffer.get()));
    buffer.reset();

    char bytes[4];
    UInt32 processed = 7;
    QCOMPARE(stream->Read(bytes, 4, &processed), E_FAIL);
    UInt64 position = 0;
    QCOMPARE(stream->Seek(0, STREAM_SEEK_SET, &position), E_FAIL);
}

namespace {

// Reports its own destruction through a flag, which therefore has to outlive the buffer.
class WatchedBuffer : public QBuffer
{
public:
    explicit WatchedBuffer(bool *destroyed) : m_destroyed(destroyed) { }
    ~WatchedBuffer() override { *m_destroyed = true; }

private:
    bool *m_destroyed;
};

} // namespace

// The output stream, unlike the input stream, takes over its device: the last Release must delete
// both, which the flag shows.
void tst_Lib7zInternals::outStreamOwnsDevice()
{
    bool destroyed = false;
    auto device = std::make_unique<WatchedBuffer>(&destroyed);
    QVERIFY(device->open(QIODevice::WriteOnly));
    // The unique_ptr is moved into the stream below, so this pointer is the only way left to look
    // at the written data. It dangles once the stream is released.
    WatchedBuffer *raw = device.get();

    ISequentialOutStream *stream = new Lib7z::QIODeviceSequentialOutStream(std::move(device));
    QCOMPARE(stream->AddRef(), ULONG(1));
    UInt32 processed = 0;
    QCOMPARE(stream->Write("abc", 3, &processed), S_OK);
    QCOMPARE(processed, UInt32(3));
    QCOMPARE(raw->data(), QByteArray("abc"));
    QCOMPARE(stream->Release(), ULONG(0));
    QVERIFY(destroyed);

    // A device that refuses writing fails the write.
    auto readOnly = std::make_unique<QBuffer>();
    QVERIFY(readOnly->open(QIODevice::ReadOnly));
    CMyComPtr<ISequentialOutStream> refusing(new Lib7z::QIODeviceSequentialOutStream(std::move(readOnly)));
    // QIODevice itself warns about the refused write. The message has to be announced beforehand,
    // and the test fails if it does not appear.
    QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QBuffer): ReadOnly device");
    QCOMPARE(refusing->Write("abc", 3, &processed), E_FAIL);
    // The variable still held 3 from the first write, so the 0 shows that a failed write sets the
    // count.
    QCOMPARE(processed, UInt32(0));
}

// Follows the count through 1, 2, 3 for the answered query, 2, 1 and 0, where the stream deletes
// itself. The device need not be open for this.
void tst_Lib7zInternals::referenceCounting()
{
    QBuffer buffer;
    IInStream *stream = new Lib7z::QIODeviceInStream(&buffer);
    QCOMPARE(stream->AddRef(), ULONG(1));
    QCOMPARE(stream->AddRef(), ULONG(2));

    void *unknown = nullptr;
    QCOMPARE(stream->QueryInterface(IID_IUnknown, &unknown), S_OK);
    QVERIFY(unknown);
    QCOMPARE(static_cast<IUnknown *>(unknown)->Release(), ULONG(2));

    // Nothing but IUnknown is answered.
    void *other = reinterpret_cast<void *>(1);
    // The pointer starts out non-null, so the refusal has to overwrite it with null.
    QCOMPARE(stream->QueryInterface(IID_IStreamGetSize, &other), E_NOINTERFACE);
    QVERIFY(!other);

    // This would still be 2 if the refused query had taken a reference.
    QCOMPARE(stream->Release(), ULONG(1));
    QCOMPARE(stream->Release(), ULONG(0));
}

void tst_Lib7zInternals::guardCreatesAndRemoves()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // None of the three levels exists, so one tryCreate has to make them all. It must return them
    // outermost first, as the list comparison depends on order.
    const QString path = dir.filePath(QStringLiteral("a/b/c"));
    {
        Lib7z::DirectoryGuard guard(path);
        const QStringList created = guard.tryCreate();
        QCOMPARE(created,
                 QStringList({dir.filePath(QStringLiteral("a")), dir.filePath(QStringLiteral("a/b")), path}));
        QVERIFY(QFileInfo(path).isDir());
        // Existing now: a second guard creates nothing.
        Lib7z::DirectoryGuard second(path);
        QCOMPARE(second.tryCreate(), QStringList());
    }
    // Only the guarded directory goes; the ancestors made with it stay.
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("a/b"))).isDir());
}

// After release() the destructor must leave the directory alone.
void tst_Lib7zInternals::guardReleased()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kept"));
    {
        Lib7z::DirectoryGuard guard(path);
        QCOMPARE(guard.tryCreate().size(), 1);
        guard.release();
    }
    QVERIFY(QFileInfo(path).isDir());

    // Braces are needed: with parentheses, this would declare a function instead of a guard. An
    // empty path creates nothing and raises no error.
    Lib7z::DirectoryGuard empty {QString()};
    QCOMPARE(empty.tryCreate(), QStringList());
}

// Removal takes an empty directory only. With a file inside, the guard's destructor gives up with
// a warning and the content survives.
void tst_Lib7zInternals::guardKeepsNonEmpty()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("used"));
    {
        Lib7z::DirectoryGuard guard(path);
        guard.tryCreate();
        // Declared after the guard, so it is closed before the guard's destructor runs at the end
        // of the block.
        QFile file(path + QStringLiteral("/content"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray warning = "Cannot delete directory \"" + path.toUtf8() + '"';
        // Must be registered inside the block, because the warning comes from the destructor at
        // its end.
        QTest::ignoreMessage(QtWarningMsg, warning.constData());
    }
    QVERIFY(QFileInfo::exists(path + QStringLiteral("/content")));
}

// A plain file at the guarded path makes tryCreate throw, and the file must still be there
// afterwards.
void tst_Lib7zInternals::guardRefusesFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    Lib7z::DirectoryGuard guard(path);
    try {
        guard.tryCreate();
        QFAIL("no exception");
    } catch (const Lib7z::SevenZipException &error) {
        QCOMPARE(error.message(), QStringLiteral("Path \"%1\" exists but is not a directory.").arg(path));
    }
    QVERIFY(QFileInfo(path).isFile());
}

// Each octal digit maps to the user, group or other flags. The comparison is exact, so Qt's
// separate owner flags must stay unset.
void tst_Lib7zInternals::unixModes_data()
{
    QTest::addColumn<uint>("mode");
    QTest::addColumn<int>("permissions");
    QTest::newRow("0755") << 0755u
                          << int(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser | QFile::ReadGroup
                                 | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    QTest::newRow("0600") << 0600u << int(QFile::ReadUser | QFile::WriteUser);
    // One different bit per class, read for user, write for group and execute for others, so
    // classes mixed up with each other would show.
    QTest::newRow("0421") << 0421u << int(QFile::ReadUser | QFile::WriteGroup | QFile::ExeOther);
    // The leading 7 has no counterpart among the QFile permissions, so 07644 gives the same as
    // 0644.
    QTest::newRow("set-id and sticky dropped")
        << 07644u << int(QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup | QFile::ReadOther);
}

void tst_Lib7zInternals::unixModes()
{
    QFETCH(uint, mode);
    QFETCH(int, permissions);
    QCOMPARE(int(Lib7z::permissionsFromUnixMode(mode)), permissions);
}

// Builds 15 rows, five kinds of thrown value under three pass masks. A kind whose bit is missing
// from the mask ends as the unknown text; facade exceptions keep their message under each mask.
void tst_Lib7zInternals::edgeMapping_data()
{
    QTest::addColumn<int>("pass");
    QTest::addColumn<QString>("thrown");
    QTest::addColumn<QString>("message");

    const QString unknown = QStringLiteral("Unknown exception caught (void f()).");
    const struct
    {
        const char *name;
        int pass;
    } configurations[] = {
        {"facade only", Lib7z::PassSevenZipOnly},
        {"C strings", Lib7z::PassCString},
        {"C strings and errors", Lib7z::PassCString | Lib7z::PassError},
    };
    for (const auto &configuration : configurations) {
        const int pass = configuration.pass;
        const char *name = configuration.name;
        QTest::addRow("%s, facade exception", name)
            << pass << "sevenzip" << QStringLiteral("from the facade");
        QTest::addRow("%s, other error", name)
            << pass << "error" << (pass & Lib7z::PassError ? QStringLiteral("from elsewhere") : unknown);
        // The C string is read as UTF-8: the two bytes c3 a9 must arrive as one character.
        QTest::addRow("%s, C string", name)
            << pass << "cstring"
            << (pass & Lib7z::PassCString ? QString::fromUtf8("from 7-Zip \xc3\xa9") : unknown);
        QTest::addRow("%s, standard exception", name) << pass << "standard" << unknown;
        QTest::addRow("%s, integer", name) << pass << "integer" << unknown;
    }
}

// Whatever is thrown inside, a SevenZipException must come out, and the failure hook must run
// exactly once, for a facade exception too.
void tst_Lib7zInternals::edgeMapping()
{
    QFETCH(int, pass);
    QFETCH(QString, thrown);
    QFETCH(QString, message);

    int failures = 0;
    try {
        Lib7z::callAtEdge(
            [&] {
                if (thrown == QLatin1String("sevenzip"))
                    throw Lib7z::SevenZipException(QStringLiteral("from the facade"));
                if (thrown == QLatin1String("error"))
                    throw Ovrin::Error(QStringLiteral("from elsewhere"));
                if (thrown == QLatin1String("cstring"))
                    throw "from 7-Zip \xc3\xa9";
                if (thrown == QLatin1String("standard"))
                    throw std::runtime_error("standard");
                // Serves the "integer" rows, and would also catch a misspelt tag in the table.
                throw 42;
            },
            pass, QT_TRANSLATE_NOOP("Lib7z", "Unknown exception caught (%1)."), "void f()",
            [&] { ++failures; });
        QFAIL("no exception");
    } catch (const Lib7z::SevenZipException &error) {
        QCOMPARE(error.message(), message);
    }
    QCOMPARE(failures, 1);
}

// Without an exception the callable's return value comes through unchanged and the hook stays
// silent.
void tst_Lib7zInternals::edgePassesResult()
{
    int failures = 0;
    const int result = Lib7z::callAtEdge([] { return 7; }, Lib7z::PassCString,
                                         QT_TRANSLATE_NOOP("Lib7z", "Unknown exception caught (%1)"),
                                         "int f()", [&] { ++failures; });
    QCOMPARE(result, 7);
    QCOMPARE(failures, 0);

    // Without a failure hook the text is the one given.
    try {
        Lib7z::callAtEdge([] { throw 1; }, Lib7z::PassCString,
                          QT_TRANSLATE_NOOP("Lib7z", "Unknown exception caught (%1)"), "void g()");
        QFAIL("no exception");
    } catch (const Lib7z::SevenZipException &error) {
        QCOMPARE(error.message(), QStringLiteral("Unknown exception caught (void g())"));
    }
}

QTEST_GUILESS_MAIN(tst_Lib7zInternals)
#include "tst_lib7zinternals.moc"
