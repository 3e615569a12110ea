/*
 * Puts up the real main window for a test and finds its widgets. Members are initialised in the
 * order of their declaration, before the constructor body: the window first, then the lookups in
 * it, and only then is it shown. A widget missing under its object name ends the test during
 * construction.
 */
#ifndef QUARNEL_TESTS_MAINWINDOW_H
#define QUARNEL_TESTS_MAINWINDOW_H

#include "app/quarnel.h"
#include "render/glwidget.h"
#include "render/viewsnapshot.h"
#include "tests/support/testsupport.h"
#include "transfer/transferwidget.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStatusBar>
#include <QtTest>

// The main window, shown and exposed, with the widgets the tests reach for by their names.
struct ShownMainWindow {
    ShownMainWindow()
    {
        window.show();
        // Only a warning: the test goes on with a window that may not have painted yet.
        if (!QTest::qWaitForWindowExposed(&window))
            qWarning("window not exposed");
    }
    // Must stay the first member, because the initialisers below search it.
    Quarnel window;
    GLWidget *view = child<GLWidget>(window, "glWidget");
    TransferWidget *editor = child<TransferWidget>(window, "transferWidget");
    QStatusBar *status = child<QStatusBar>(window, "statusBar");
    QLineEdit *volumePath = child<QLineEdit>(window, "volumePathEdit");
    QLineEdit *projectPath = child<QLineEdit>(window, "projectPathEdit");
    QCheckBox *transferOnly = child<QCheckBox>(window, "transferOnlyCheckBox");
    QPushButton *openVolume = child<QPushButton>(window, "openVolumeButton");
    QPushButton *openProject = child<QPushButton>(window, "openProjectButton");
    QPushButton *saveProject = child<QPushButton>(window, "saveProjectButton");
    QSlider *slider = child<QSlider>(window, "sliceSlider");
    // Indexed by axis: 0 is x, 1 is y, 2 is z.
    QRadioButton *direction[3] = {child<QRadioButton>(window, "xDirectionRadioButton"),
                                  child<QRadioButton>(window, "yDirectionRadioButton"),
                                  child<QRadioButton>(window, "zDirectionRadioButton")};

    // The size of the volume on view, "W x H x D" without the spaces.
    QString dims() const
    {
        const Volume &v = snapshot(view).volume;
        return QString("%1x%2x%3").arg(v.width).arg(v.height).arg(v.depth);
    }
};

#endif
