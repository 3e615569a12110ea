// The slice quad: texture coordinates and positions for each direction and data set shape.
#include "render/slicegeometry.h"

#include <QtTest>

Q_DECLARE_METATYPE(std::vector<float>)

class TestSliceGeometry : public QObject
{
    Q_OBJECT
private slots:
    void quad_data();
    void quad();
    void squareViewport_data();
    void squareViewport();
};

void TestSliceGeometry::quad_data()
{
    QTest::addColumn<int>("direction");
    QTest::addColumn<int>("slice");
    QTest::addColumn<QList<int>>("dims");
    QTest::addColumn<std::vector<float>>("tex"); // 4 x (s, t, r); empty: no quad
    QTest::addColumn<std::vector<float>>("pos"); // 4 x (x, y)

    // The slice coordinate is the middle of slice 10: (10 + 0.5) / d.
    QTest::newRow("Z of 100x200x50, slice 10")
        << 2 << 10 << QList<int>{100, 200, 50}
        << std::vector<float>{0, 0, 0.21f, 1, 0, 0.21f, 1, 1, 0.21f, 0, 1, 0.21f}
        << std::vector<float>{-0.5f, -1, 0.5f, -1, 0.5f, 1, -0.5f, 1};
    QTest::newRow("X of 100x200x50, slice 10")
        << 0 << 10 << QList<int>{100, 200, 50}
        << std::vector<float>{0.105f, 0, 0, 0.105f, 1, 0, 0.105f, 1, 1, 0.105f, 0, 1}
        << std::vector<float>{-1, -0.25f, 1, -0.25f, 1, 0.25f, -1, 0.25f};
    QTest::newRow("Y of 100x200x50, slice 10")
        << 1 << 10 << QList<int>{100, 200, 50}
        << std::vector<float>{0, 0.0525f, 0, 1, 0.0525f, 0, 1, 0.0525f, 1, 0, 0.0525f, 1}
        << std::vector<float>{-1, -0.5f, 1, -0.5f, 1, 0.5f, -1, 0.5f};
    QTest::newRow("cube fills the square")
        << 0 << 63 << QList<int>{64, 64, 64}
        << std::vector<float>{63.5f / 64, 0, 0, 63.5f / 64, 1, 0, 63.5f / 64, 1, 1, 63.5f / 64, 0, 1}
        << std::vector<float>{-1, -1, 1, -1, 1, 1, -1, 1};
    QTest::newRow("one voxel before any load")
        << 2 << 0 << QList<int>{1, 1, 1}
        << std::vector<float>{0, 0, 0.5f, 1, 0, 0.5f, 1, 1, 0.5f, 0, 1, 0.5f}
        << std::vector<float>{-1, -1, 1, -1, 1, 1, -1, 1};
    QTest::newRow("direction 3 draws nothing") << 3 << 0 << QList<int>{4, 4, 4} << std::vector<float>{}
                                               << std::vector<float>{};
}

void TestSliceGeometry::quad()
{
    QFETCH(int, direction);
    QFETCH(int, slice);
    QFETCH(QList<int>, dims);
    QFETCH(std::vector<float>, tex);
    QFETCH(std::vector<float>, pos);
    const SliceQuad q = computeSliceQuad(direction, uint16_t(slice), uint16_t(dims[0]), uint16_t(dims[1]),
                                         uint16_t(dims[2]));
    QCOMPARE(q.valid, !tex.empty());
    if (tex.empty())
        return;
    for (int v = 0; v < 4; ++v) {
        for (int c = 0; c < 3; ++c)
            QVERIFY2(qFuzzyCompare(1 + q.texCoord[v][c], 1 + tex[3 * v + c]),
                     qPrintable(QString("vertex %1 tex %2: %3").arg(v).arg(c).arg(q.texCoord[v][c])));
        QCOMPARE(q.position[v][0], pos[2 * v]);
        QCOMPARE(q.position[v][1], pos[2 * v + 1]);
        QCOMPARE(q.position[v][2], 0.0f);
    }
}

void TestSliceGeometry::squareViewport_data()
{
    QTest::addColumn<QSize>("view");
    QTest::addColumn<int>("side");
    QTest::newRow("800 x 600") << QSize(800, 600) << 600;
    QTest::newRow("600 x 800") << QSize(600, 800) << 600;
    QTest::newRow("700 x 700") << QSize(700, 700) << 700;
}

void TestSliceGeometry::squareViewport()
{
    QFETCH(QSize, view);
    QTEST(squareSide(view.width(), view.height()), "side");
}

QTEST_APPLESS_MAIN(TestSliceGeometry)
#include "tst_slicegeometry.moc"
