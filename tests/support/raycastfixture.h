#ifndef QUARNEL_TESTS_RAYCASTFIXTURE_H
#define QUARNEL_TESTS_RAYCASTFIXTURE_H

// One view shown for a whole ray-casting test program, small volumes written and loaded into it,
// and frames of it compared with each other.
#include <GL/glew.h>

#include "render/glwidget.h"
#include "tests/support/testsupport.h"
#include "tools/phantoms.h"
#include "tests/support/viewloading.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstdlib>
#include <vector>

// Per-channel differences of two images of equal size, in 8-bit steps.
struct Difference {
    int largest = 0;
    double mean = 0;
};

inline Difference compare(const QImage &a, const QImage &b)
{
    Difference d;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar *pa = a.constScanLine(y), *pb = b.constScanLine(y);
        for (int x = 0; x < a.width() * 4; ++x) {
            const int diff = std::abs(int(pa[x]) - int(pb[x]));
            d.largest = std::max(d.largest, diff);
            sum += diff;
        }
    }
    d.mean = sum / (double(a.width()) * a.height() * 4);
    return d;
}

// Pixel (x, y) of a top-down image, for a pixel given in GL's bottom-up rows.
inline QColor glPixel(const QImage &image, int x, int y)
{
    return image.pixelColor(x, image.height() - 1 - y);
}

// The view and its volumes; a test program derives from it beside QObject and calls openView,
// resetView and closeView from its initTestCase, init and cleanupTestCase.
class RaycastFixture
{
protected:
    void openView()
    {
        QVERIFY(dir.isValid());
        LogCapture log;
        view = new GLWidget;
        view->resize(700, 700);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
        // The ray program compiles and links: nothing from it on the shader channel but the note.
        for (const QString &m : log.messages())
            QVERIFY2(!m.startsWith("Error"), qPrintable(m));
    }

    void resetView()
    {
        if (view->size() != QSize(700, 700)) {
            view->resize(700, 700);
            QTRY_COMPARE(view->size(), QSize(700, 700));
            QTest::qWait(100);
        }
        view->resetSettings();
        view->setRenderMode(1);
    }

    void closeView() { delete view; }

    void load(const QString &name, int w, int h, int d, const std::vector<uint16_t> &samples)
    {
        ConsoleCapture quiet;
        const QString path = writeBytes(dir.filePath(name), volumeBytes(uint16_t(w), uint16_t(h), uint16_t(d), samples));
        loadInto(view, path.toStdString());
    }

    void orthographicFront() { view->setProjection(0); }

    QImage frame()
    {
        // Two frames: the second one starts with the textures the first left bound on every unit.
        view->grabFrame();
        return view->grabFrame();
    }

    QTemporaryDir dir;
    GLWidget *view = nullptr;
};

#endif
