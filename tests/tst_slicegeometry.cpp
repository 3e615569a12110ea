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
    void quadWithSpacing_data();
    void quadWithSpacing();
    void boxExtent_data();
    void boxExtent();
    void unitSpacingKeepsTheQuotients();
    void patientPlane_data();
    void patientPlane();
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

void TestSliceGeometry::quadWithSpacing_data()
{
    QTest::addColumn<int>("direction");
    QTest::addColumn<QList<int>>("dims");
    QTest::addColumn<QList<double>>("spacing");
    QTest::addColumn<float>("ha");
    QTest::addColumn<float>("hb");
    // 100 x 200 x 50 voxels of 2 x 1 x 2.5: a box of 200 x 200 x 125.
    QTest::newRow("Z: square by spacing") << 2 << QList<int>{100, 200, 50} << QList<double>{2, 1, 2.5} << 1.0f << 1.0f;
    QTest::newRow("X: 200 wide, 125 high") << 0 << QList<int>{100, 200, 50} << QList<double>{2, 1, 2.5} << 1.0f
                                           << 0.625f;
    QTest::newRow("Y: 200 wide, 125 high") << 1 << QList<int>{100, 200, 50} << QList<double>{2, 1, 2.5} << 1.0f
                                           << 0.625f;
    QTest::newRow("Z: thin voxels make it tall") << 2 << QList<int>{64, 64, 64} << QList<double>{0.5, 1, 1} << 0.5f
                                                 << 1.0f;
    QTest::newRow("spacing 1 as without") << 0 << QList<int>{100, 200, 50} << QList<double>{1, 1, 1} << 1.0f << 0.25f;
}

void TestSliceGeometry::quadWithSpacing()
{
    QFETCH(int, direction);
    QFETCH(QList<int>, dims);
    QFETCH(QList<double>, spacing);
    QFETCH(float, ha);
    QFETCH(float, hb);
    const double s[3] = {spacing[0], spacing[1], spacing[2]};
    const SliceQuad q = computeSliceQuad(direction, 7, uint16_t(dims[0]), uint16_t(dims[1]), uint16_t(dims[2]), s);
    // The spacing changes the quad's shape, never which texels it shows.
    const SliceQuad plain = computeSliceQuad(direction, 7, uint16_t(dims[0]), uint16_t(dims[1]), uint16_t(dims[2]));
    QVERIFY(q.valid);
    const float corner[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int v = 0; v < 4; ++v) {
        QCOMPARE(q.position[v][0], corner[v][0] * ha);
        QCOMPARE(q.position[v][1], corner[v][1] * hb);
        for (int c = 0; c < 3; ++c)
            QCOMPARE(q.texCoord[v][c], plain.texCoord[v][c]);
    }
}

void TestSliceGeometry::boxExtent_data()
{
    QTest::addColumn<QList<int>>("dims");
    QTest::addColumn<QList<double>>("spacing");
    QTest::addColumn<QList<double>>("extent");
    QTest::newRow("256 x 256 x 128") << QList<int>{256, 256, 128} << QList<double>{1, 1, 1} << QList<double>{1, 1, 0.5};
    QTest::newRow("128 x 256 x 512") << QList<int>{128, 256, 512} << QList<double>{1, 1, 1}
                                     << QList<double>{0.25, 0.5, 1};
    QTest::newRow("slices twice apart make a cube") << QList<int>{256, 256, 128} << QList<double>{1, 1, 2}
                                                    << QList<double>{1, 1, 1};
    QTest::newRow("2 x 2 x 2.2 mm voxels") << QList<int>{100, 100, 100} << QList<double>{2, 2, 2.2}
                                           << QList<double>{2 / 2.2, 2 / 2.2, 1};
    QTest::newRow("longest by spacing, not by count") << QList<int>{40, 20, 10} << QList<double>{0.5, 2, 3}
                                                      << QList<double>{0.5, 1, 0.75};
    QTest::newRow("empty") << QList<int>{0, 0, 0} << QList<double>{1, 1, 1} << QList<double>{0, 0, 0};
}

void TestSliceGeometry::boxExtent()
{
    QFETCH(QList<int>, dims);
    QFETCH(QList<double>, spacing);
    QFETCH(QList<double>, extent);
    const double s[3] = {spacing[0], spacing[1], spacing[2]};
    const std::array<float, 3> e = ::boxExtent(uint16_t(dims[0]), uint16_t(dims[1]), uint16_t(dims[2]), s);
    for (int c = 0; c < 3; ++c)
        QCOMPARE(e[c], float(extent[c]));
}

void TestSliceGeometry::unitSpacingKeepsTheQuotients()
{
    // With a spacing of 1 the box and the quad are exactly what the float quotients of the sizes
    // give, as drawn before voxels had a size.
    const double unit[3] = {1, 1, 1};
    for (int a = 1; a <= 600; ++a) {
        for (int b = a; b <= 600; b += 1 + b / 50) {
            const float m = float(b);
            const std::array<float, 3> e = ::boxExtent(uint16_t(a), uint16_t(b), 1, unit);
            if (e[0] != float(a) / m || e[1] != 1.0f || e[2] != 1.0f / m)
                QFAIL(qPrintable(QString("box of %1 x %2").arg(a).arg(b)));
            const SliceQuad q = computeSliceQuad(2, 0, uint16_t(a), uint16_t(b), 1, unit);
            if (q.position[2][0] != float(a) / float(b) || q.position[2][1] != 1.0f)
                QFAIL(qPrintable(QString("quad of %1 x %2").arg(a).arg(b)));
        }
    }
}

void TestSliceGeometry::patientPlane_data()
{
    QTest::addColumn<QList<double>>("direction"); // row-major, column c = voxel axis c in LPS
    QTest::addColumn<int>("plane");

    const QList<QPair<const char *, QList<double>>> matrices = {
        {"LPS axial", {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"RAS", {-1, 0, 0, 0, -1, 0, 0, 0, 1}},
        {"LAS", {1, 0, 0, 0, -1, 0, 0, 0, 1}},
        // DICOM sagittal: rows along P, columns towards I, slices towards L.
        {"sagittal", {0, 0, 1, 1, 0, 0, 0, -1, 0}},
        // DICOM coronal: rows along L, columns towards I, slices towards A.
        {"coronal", {1, 0, 0, 0, 0, -1, 0, -1, 0}},
        {"10 degrees oblique", {0.98481, -0.17365, 0, 0.17365, 0.98481, 0, 0, 0, 1}},
    };
    const char *planes[3] = {"sagittal plane", "coronal plane", "axial plane"};
    for (const auto &m : matrices)
        for (int p = 0; p < 3; ++p)
            QTest::newRow(qPrintable(QString("%1, %2").arg(m.first, planes[p]))) << m.second << p;
}

void TestSliceGeometry::patientPlane()
{
    // Whatever way the voxels are stored, each corner of the screen shows the same patient place:
    // axial R/A at the top left, coronal R/S, sagittal A/S. Fractions below run along L, P and S.
    QFETCH(QList<double>, direction);
    QFETCH(int, plane);
    double d[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            d[r][c] = direction[3 * r + c];
    const uint16_t dims[3] = {40, 30, 20};
    const double spacing[3] = {1, 1, 1};
    const PatientAxes axes = patientAxes(d);
    const SliceQuad q = computePatientSliceQuad(SlicePlane(plane), 0, dims, spacing, axes);
    QVERIFY(q.valid);

    // The fraction of the box along patient axis k (growing towards L, P, S) of a texture point,
    // read from the matrix: the voxel axis with the largest share of k, counted back if it
    // points the other way.
    auto patientFraction = [&](const float *t, int k) {
        int best = 0;
        for (int c = 1; c < 3; ++c)
            if (std::abs(d[k][c]) > std::abs(d[k][best]))
                best = c;
        return d[k][best] > 0 ? t[best] : 1.0f - t[best];
    };
    // Corners in drawing order: bottom left, bottom right, top right, top left.
    const float u[4] = {0, 1, 1, 0}, v[4] = {0, 0, 1, 1};
    const int normal = plane == 0 ? 0 : plane == 1 ? 1 : 2;
    for (int i = 0; i < 4; ++i) {
        float across, up;
        switch (plane) {
        case 0: across = patientFraction(q.texCoord[i], 1); up = patientFraction(q.texCoord[i], 2); break;
        case 1: across = patientFraction(q.texCoord[i], 0); up = patientFraction(q.texCoord[i], 2); break;
        default: across = patientFraction(q.texCoord[i], 0); up = 1.0f - patientFraction(q.texCoord[i], 1); break;
        }
        QCOMPARE(across, u[i]);
        QCOMPARE(up, v[i]);
        // Slice 0 is the middle of the first slice at the R, A or I end.
        int through = 0;
        for (int c = 1; c < 3; ++c)
            if (std::abs(d[normal][c]) > std::abs(d[normal][through]))
                through = c;
        QCOMPARE(patientFraction(q.texCoord[i], normal), 0.5f / dims[through]);
    }
    // The sides keep the proportions of the voxel axes shown across and up.
    const float w = q.position[1][0] - q.position[0][0], h = q.position[2][1] - q.position[1][1];
    int acrossAxis = -1, upAxis = -1;
    for (int c = 0; c < 3; ++c) {
        if (q.texCoord[0][c] != q.texCoord[1][c])
            acrossAxis = c;
        if (q.texCoord[1][c] != q.texCoord[2][c])
            upAxis = c;
    }
    QVERIFY(acrossAxis >= 0 && upAxis >= 0);
    QCOMPARE(w / h, float(dims[acrossAxis]) / float(dims[upAxis]));
    QCOMPARE(patientSliceCount(SlicePlane(plane), dims, axes), dims[3 - acrossAxis - upAxis]);
}

QTEST_APPLESS_MAIN(TestSliceGeometry)
#include "tst_slicegeometry.moc"
