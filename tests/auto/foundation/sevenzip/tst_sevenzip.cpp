// SPDX-License-Identifier: LGPL-2.1-or-later
// Checks that the 7-Zip library is linked with every format and codec registered.

#include <QtTest>

#include "Common/Common.h"
#include "7zip/Common/RegisterCodec.h"
#include "7zip/UI/Common/LoadCodecs.h"
#include "7zCrc.h"

// Codec registration fills this table while the library's static objects are constructed, so it is
// complete before main runs. Entries from g_NumCodecs on are unset.
extern unsigned g_NumCodecs;
extern const CCodecInfo *g_Codecs[];

class tst_SevenZip : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void formats_data();
    void formats();
    void codecs_data();
    void codecs();
    void crcTable();

private:
    QStringList formatNames() const;
};

QStringList tst_SevenZip::formatNames() const
{
    CCodecs codecs;
    // A failed Load gives an empty list, so formats() then fails with nothing after "registered:".
    // The list is built anew for each data row.
    if (codecs.Load() != S_OK)
        return {};
    QStringList names;
    for (unsigned i = 0; i < codecs.Formats.Size(); ++i)
        names.append(QString::fromWCharArray(codecs.Formats[i].Name.Ptr()));
    return names;
}

void tst_SevenZip::formats_data()
{
    QTest::addColumn<QString>("name");
    for (const char *name : {"7z", "xz", "lzma", "lzma86", "Split"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void tst_SevenZip::formats()
{
    QFETCH(QString, name);
    const QStringList names = formatNames();
    // The comparison is case-sensitive: "Split" would not match a format named "split".
    QVERIFY2(names.contains(name), qPrintable(QLatin1String("registered: ") + names.join(QLatin1Char(' '))));
}

void tst_SevenZip::codecs_data()
{
    QTest::addColumn<QString>("name");
    for (const char *name : {"LZMA", "LZMA2", "BCJ", "BCJ2", "Delta", "Copy", "Swap2", "Swap4", "ARM",
                             "ARMT", "ARM64", "PPC", "SPARC", "IA64"}) {
        QTest::newRow(name) << QString::fromLatin1(name);
    }
}

void tst_SevenZip::codecs()
{
    QFETCH(QString, name);
    QStringList names;
    for (unsigned i = 0; i < g_NumCodecs; ++i)
        names.append(QString::fromLatin1(g_Codecs[i]->Name));
    QVERIFY2(names.contains(name), qPrintable(QLatin1String("registered: ") + names.join(QLatin1Char(' '))));
}

void tst_SevenZip::crcTable()
{
    const char check[] = "123456789";
    // The length 9 leaves out the array's terminating zero. 0xCBF43926 is the standard CRC-32
    // check value for these nine digits, so a table built for another polynomial or bit order
    // fails here.
    QCOMPARE(CrcCalc(check, 9), UInt32(0xCBF43926));
}

QTEST_GUILESS_MAIN(tst_SevenZip)
#include "tst_sevenzip.moc"
