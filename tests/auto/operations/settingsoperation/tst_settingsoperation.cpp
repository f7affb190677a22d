#include <QtTest>
class tst_Placeholder : public QObject { Q_OBJECT };
QTEST_GUILESS_MAIN(tst_Placeholder)
#include "tst_settingsoperation.moc"
