// The rectangle of the screen a box can cover: every point of the box projects into it, it is no
// more than the rounding margin larger than the corners' hull, and it falls back to the whole
// viewport where a projection says nothing.
#include "render/screenbounds.h"

#include <QtTest>

#include <array>
#include <cmath>
#include <random>

using Matrix = std::array<double, 16>; // column-major, as OpenGL keeps it

Q_DECLARE_METATYPE(Matrix)

namespace {

Matrix identity()
{
    Matrix m{};
    m[0] = m[5] = m[10] = m[15] = 1;
    return m;
}

Matrix product(const Matrix &a, const Matrix &b)
{
    Matrix m{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
                m[4 * c + r] += a[4 * k + r] * b[4 * c + k];
    return m;
}

Matrix translation(double x, double y, double z)
{
    Matrix m = identity();
    m[12] = x;
    m[13] = y;
    m[14] = z;
    return m;
}

Matrix scaling(double x, double y, double z)
{
    Matrix m = identity();
    m[0] = x;
    m[5] = y;
    m[10] = z;
    return m;
}

Matrix rotationY(double degrees)
{
    const double a = degrees * M_PI / 180;
    Matrix m = identity();
    m[0] = std::cos(a);
    m[8] = std::sin(a);
    m[2] = -std::sin(a);
    m[10] = std::cos(a);
    return m;
}

// gluPerspective and glOrtho, written out.
Matrix perspective(double fovy, double near, double far)
{
    const double f = 1 / std::tan(fovy * M_PI / 360);
    Matrix m{};
    m[0] = f;
    m[5] = f;
    m[10] = (far + near) / (near - far);
    m[11] = -1;
    m[14] = 2 * far * near / (near - far);
    return m;
}

Matrix orthographic(double side, double near, double far)
{
    Matrix m = identity();
    m[0] = m[5] = 1 / side;
    m[10] = -2 / (far - near);
    m[14] = -(far + near) / (far - near);
    return m;
}

// The window position of an object point, or false at or behind the eye.
bool project(const Matrix &modelview, const Matrix &projection, int side, const double p[3], double &x, double &y)
{
    const Matrix mvp = product(projection, modelview);
    double clip[4];
    for (int r = 0; r < 4; ++r)
        clip[r] = mvp[r] * p[0] + mvp[4 + r] * p[1] + mvp[8 + r] * p[2] + mvp[12 + r];
    if (clip[3] <= 0)
        return false;
    x = (clip[0] / clip[3] + 1) * 0.5 * side;
    y = (clip[1] / clip[3] + 1) * 0.5 * side;
    return true;
}

} // namespace

class TestScreenBounds : public QObject
{
    Q_OBJECT
private slots:
    void holdsTheBox_data();
    void holdsTheBox();
};

void TestScreenBounds::holdsTheBox_data()
{
    QTest::addColumn<Matrix>("modelview");
    QTest::addColumn<Matrix>("projection");
    QTest::addColumn<int>("expect"); // 0: a rectangle inside the viewport, 1: the whole viewport, 2: empty

    const Matrix view = perspective(30, 0.01, 400);
    // The view's placing of the box: 5.75 in front of the eye, the unit box scaled to +-extent.
    auto turned = [](double degrees) {
        return product(translation(0, 0, -5.75),
                       product(rotationY(degrees), product(translation(-1, -1, -1), scaling(2, 2, 2))));
    };
    const Matrix placed = turned(0);
    QTest::newRow("cube in front") << placed << view << 0;
    QTest::newRow("cube turned") << turned(33) << view << 0;
    QTest::newRow("flat box") << product(translation(0, 0, -5.75), product(translation(-1, -0.1, -0.5),
                                                                          scaling(2, 0.2, 1)))
                              << view << 0;
    QTest::newRow("zoomed past the view") << placed << product(scaling(6, 6, 1), view) << 1;
    QTest::newRow("half beside the view") << placed << product(translation(1, 0, 0), view) << 0;
    QTest::newRow("wholly beside the view") << placed << product(translation(5, 0, 0), view) << 2;
    QTest::newRow("eye inside the box") << product(translation(0, 0, 5.75), placed) << view << 1;
    QTest::newRow("parallel projection") << turned(-50) << orthographic(1.6, 0.01, 400) << 0;
}

void TestScreenBounds::holdsTheBox()
{
    QFETCH(Matrix, modelview);
    QFETCH(Matrix, projection);
    QFETCH(int, expect);
    const int side = 700;
    const float low[3] = {0.1f, 0.0f, 0.25f}, high[3] = {1.0f, 0.8f, 1.0f};
    const PixelRect rect = projectedBounds(modelview.data(), projection.data(), side, side, low, high);
    if (expect == 1) {
        QCOMPARE(rect, (PixelRect{0, 0, side, side}));
        return;
    }
    if (expect == 2) {
        QVERIFY(rect.width == 0 || rect.height == 0);
        return;
    }
    QVERIFY(rect.x >= 0 && rect.y >= 0 && rect.x + rect.width <= side && rect.y + rect.height <= side);
    QVERIFY(rect.width > 0 && rect.height > 0);

    // Every point of the box lands in a pixel of the rectangle (or beside the viewport).
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0, 1);
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    for (int n = 0; n < 20000; ++n) {
        double p[3];
        for (int a = 0; a < 3; ++a) {
            // The corners first, then points inside and on the faces, where the outline lies.
            const double t = n < 8 ? double((n >> a) & 1) : n % 3 == a ? std::round(unit(random)) : unit(random);
            p[a] = low[a] + t * (high[a] - low[a]);
        }
        double x = 0, y = 0;
        QVERIFY(project(modelview, projection, side, p, x, y));
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
        const int px = int(std::floor(x)), py = int(std::floor(y));
        if (px < 0 || py < 0 || px >= side || py >= side)
            continue;
        QVERIFY2(px >= rect.x && px < rect.x + rect.width && py >= rect.y && py < rect.y + rect.height,
                 qPrintable(QString("point at pixel %1,%2 outside %3,%4 %5x%6")
                                .arg(px).arg(py).arg(rect.x).arg(rect.y).arg(rect.width).arg(rect.height)));
    }
    // And the rectangle is no larger than the box's outline and the margin, where it is not cut
    // by the viewport.
    auto near = [](double edge, double outline) { return std::abs(edge - outline) <= 2.5; };
    QVERIFY(rect.x == 0 || near(rect.x, minX));
    QVERIFY(rect.y == 0 || near(rect.y, minY));
    QVERIFY(rect.x + rect.width == side || near(rect.x + rect.width, maxX));
    QVERIFY(rect.y + rect.height == side || near(rect.y + rect.height, maxY));
}

QTEST_APPLESS_MAIN(TestScreenBounds)
#include "tst_screenbounds.moc"
