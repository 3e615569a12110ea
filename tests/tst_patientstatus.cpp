// What the status bar adds after a load for oblique data and uneven series, and that it adds
// nothing for the raw format or straight, even data.
#include "app/patientstatus.h"
#include "io/volume.h"

#include <QtTest>

#include <cmath>

// Each data row becomes one Volume with its fields set directly, no file involved, and
// patientRemarks must return the row's whole sentence. The rows therefore fix the wording, the
// decimal comma, the singular and plural endings and the order of the remarks.
class TestPatientStatus : public QObject
{
    Q_OBJECT
private slots:
    void remarks_data();
    void remarks();
};

void TestPatientStatus::remarks_data()
{
    QTest::addColumn<bool>("patientFrame");
    QTest::addColumn<double>("degrees"); // a turn about the patient's S axis
    // Smallest and largest distance between slices in mm; 0 and 0 expect no remark.
    QTest::addColumn<QList<double>>("distances");
    QTest::addColumn<int>("missing");
    QTest::addColumn<QString>("text");

    // Turn, uneven distances and missing slices are all set here, so only patientFrame being false
    // can keep the text empty.
    QTest::newRow("raw format, even if it carried a turn") << false << 10.0 << QList<double>{1, 5} << 3 << QString();
    QTest::newRow("straight and even") << true << 0.0 << QList<double>{0, 0} << 0 << QString();
    QTest::newRow("rounding of a file's direction") << true << 0.01 << QList<double>{0, 0} << 0 << QString();
    QTest::newRow("10 degrees oblique")
        << true << 10.0 << QList<double>{0, 0} << 0
        << QString("Das Volumen ist um 10,0 Grad schräg; gezeigt entlang der nächsten Patientenachsen.");
    QTest::newRow("uneven with gaps")
        << true << 0.0 << QList<double>{1, 5} << 3
        << QString("Ungleiche Schichtabstände: 1 bis 5 mm, an ihren wahren Positionen gezeigt. Etwa 3 Schichten fehlen.");
    // The oblique remark comes first and one space joins the two. A distance drops trailing zeros
    // (0,5) where the degrees keep one decimal (10,0).
    QTest::newRow("uneven, decimals, one missing, oblique")
        << true << 2.5 << QList<double>{0.5, 2.17} << 1
        << QString("Das Volumen ist um 2,5 Grad schräg; gezeigt entlang der nächsten Patientenachsen. "
                   "Ungleiche Schichtabstände: 0,5 bis 2,17 mm, an ihren wahren Positionen gezeigt. Etwa 1 Schicht fehlt.");
}

void TestPatientStatus::remarks()
{
    QFETCH(bool, patientFrame);
    QFETCH(double, degrees);
    QFETCH(QList<double>, distances);
    QFETCH(int, missing);
    QFETCH(QString, text);
    Volume v;
    const double a = degrees * M_PI / 180.0;
    // For 10 degrees the cosine is about 0.985 and the sine 0.174; the third axis stays put.
    const double d[3][3] = {{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            v.direction[r][c] = d[r][c];
    v.patientFrame = patientFrame;
    // Both entries are read unchecked, so every row's list needs two values.
    v.sliceDistances[0] = distances[0];
    v.sliceDistances[1] = distances[1];
    v.missingSlices = missing;
    QCOMPARE(patientRemarks(v), text);
}

QTEST_APPLESS_MAIN(TestPatientStatus)
#include "tst_patientstatus.moc"
