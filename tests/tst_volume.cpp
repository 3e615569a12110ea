#include "io/volume.h"
#include "tests/support/testsupport.h"

#include <QtTest>

class TestVolume : public QObject
{
    Q_OBJECT
private slots:
    void placeholder() { Volume v; QCOMPARE(v.width, 1); }
};

QTEST_APPLESS_MAIN(TestVolume)
#include "tst_volume.moc"
