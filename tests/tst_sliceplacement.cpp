// Slices of a series put onto the even grid a volume needs: which file slices each grid slice
// comes from, and the console lines that name unevenness and gaps.
#include "io/sliceplacement.h"

#include <QLocale>
#include <QtTest>

#include <clocale>

// Feeds lists of slice positions to placeSlices and compares the grid, the spacing and the message
// texts with literal values. Each slot ending in _data fills a table, and Qt Test runs the slot of
// the same name without that ending once per row, fetching the columns by name. The positions
// travel as std::vector<double>, which has to be a declared metatype to be a column. Expected
// grids are compared as text written by millimetres, whose independence from the C locale has its
// own test.
Q_DECLARE_METATYPE(std::vector<double>)

class TestSlicePlacement : public QObject
{
    Q_OBJECT
private slots:
    void placements_data();
    void placements();
    void refusals_data();
    void refusals();
    void lengthsWithoutLocale();
};

void TestSlicePlacement::placements_data()
{
    QTest::addColumn<std::vector<double>>("positions");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("spacing");
    // The position of every grid slice, as below + weight, for the first few.
    QTest::addColumn<QString>("grid");
    // An empty text means that no such line may be produced; an empty unevenLine also makes the
    // test expect the uneven flag to be false.
    QTest::addColumn<QString>("unevenLine");
    QTest::addColumn<QString>("missingLine");
    QTest::newRow("even") << std::vector<double>{-10, -7.5, -5, -2.5} << 4 << 2.5 << "0 1 2 3" << "" << "";
    // DS values carry few decimals: micrometres of difference are no unevenness.
    QTest::newRow("even up to rounding") << std::vector<double>{0, 0.6667, 1.3333, 2.0} << 4 << 2.0 / 3 << "0 1 2 3" << ""
                                         << "";
    // One position has no distance to a neighbour, so the expected spacing is 0.
    QTest::newRow("single slice") << std::vector<double>{4} << 1 << 0.0 << "0" << "" << "";
    // 13 mm at 1 mm apart gives 14 grid slices. The one at 4 mm lies halfway between file slices 3
    // (3 mm) and 4 (5 mm), hence 3.5. The gaps of 2, 3 and 5 mm lack 1 + 2 + 4 = 7 slices.
    QTest::newRow("Fibonacci") << std::vector<double>{0, 1, 2, 3, 5, 8, 13} << 14 << 1.0
                               << "0 1 2 3 3.5 4 4.333 4.667 5 5.2 5.4 5.6 5.8 6"
                               << "- The slice distances are uneven: 1 to 5 mm (usually 1 mm); the 7 slices are placed at "
                                  "their true positions, resampled to 14 slices 1 mm apart."
                               << "- About 7 slices seem to be missing: the gaps from 3 to 5 mm, 5 to 8 mm and 8 to 13 mm "
                                  "are more than 1.5 times the usual distance.";
    QTest::newRow("one slice missing") << std::vector<double>{10, 12.5, 15, 20, 22.5} << 6 << 2.5 << "0 1 2 2.5 3 4"
                                       << "- The slice distances are uneven: 2.5 to 5 mm (usually 2.5 mm); the 5 slices are "
                                          "placed at their true positions, resampled to 6 slices 2.5 mm apart."
                                       << "- About 1 slice seems to be missing: the gap from 15 to 20 mm is more than 1.5 "
                                          "times the usual distance.";
    // Uneven, but no gap above 1.5 times the usual distance.
    QTest::newRow("uneven without gaps") << std::vector<double>{0, 1, 2.2, 3.2} << 4 << 3.2 / 3 << "0 1.056 1.944 3"
                                         << "- The slice distances are uneven: 1 to 1.2 mm (usually 1 mm); the 4 slices are "
                                            "placed at their true positions, resampled to 4 slices 1.067 mm apart."
                                         << "";
}

void TestSlicePlacement::placements()
{
    QFETCH(std::vector<double>, positions);
    QFETCH(int, count);
    QFETCH(double, spacing);
    QFETCH(QString, grid);
    QFETCH(QString, unevenLine);
    QFETCH(QString, missingLine);
    SlicePlacement p;
    std::string reason;
    QVERIFY(placeSlices(positions, 1000, p, reason));
    QCOMPARE(int(p.grid.size()), count);
    QVERIFY2(std::fabs(p.spacing - spacing) < 1e-9, qPrintable(QString::number(p.spacing)));
    // These are fractional indices into positions, not lengths; millimetres serves only to write
    // them with at most three decimals.
    QStringList at;
    for (const SliceSample &s : p.grid)
        at << QString::fromStdString(millimetres(s.below + s.weight));
    QCOMPARE(at.join(' '), grid);
    QCOMPARE(QString::fromStdString(p.unevenLine), unevenLine);
    QCOMPARE(QString::fromStdString(p.missingLine), missingLine);
    QCOMPARE(p.uneven, !unevenLine.isEmpty());
}

void TestSlicePlacement::refusals_data()
{
    QTest::addColumn<std::vector<double>>("positions");
    QTest::addColumn<QString>("reason");
    QTest::newRow("two slices at one place") << std::vector<double>{0, 2, 2, 4}
                                             << "two of its slices lie at the same position (2 mm)";
    // 500 / 0.01 + 1 = 50001 slices, far above the 1000 passed in refusals.
    QTest::newRow("grid too fine") << std::vector<double>{0, 0.01, 500}
                                   << "its slices lie unevenly from 0 to 500 mm, and a grid at the smallest distance "
                                      "(0.01 mm) would need 50001 slices";
}

void TestSlicePlacement::refusals()
{
    QFETCH(std::vector<double>, positions);
    QFETCH(QString, reason);
    SlicePlacement p;
    std::string why;
    QVERIFY(!placeSlices(positions, 1000, p, why));
    QCOMPARE(QString::fromStdString(why), reason);
}

// The console lines are English with a full stop, whatever locale the program runs in.
void TestSlicePlacement::lengthsWithoutLocale()
{
    const char *before = std::setlocale(LC_ALL, nullptr);
    // A copy is needed because later setlocale calls may overwrite the returned string.
    const std::string saved = before ? before : "C";
    // German writes a decimal comma, so formatting that followed the locale would give 2,5.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    // The last value rounds to zero and must lose its minus sign too.
    const std::string text = millimetres(2.5) + " " + millimetres(-0.125) + " " + millimetres(1.0 / 3) + " " + millimetres(-0.0001);
    // Restored before QCOMPARE, which returns from the function on failure.
    std::setlocale(LC_ALL, saved.c_str());
    QCOMPARE(QString::fromStdString(text), QString("2.5 -0.125 0.333 0"));
}

QTEST_GUILESS_MAIN(TestSlicePlacement)
#include "tst_sliceplacement.moc"
