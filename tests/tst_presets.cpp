// Transfer-function presets: their files, where their points land for data in HU and for the raw
// format, and the combo box "Vorlage" beside the editor, whose choice is one undo step.
#include "tests/support/editorstate.h"
#include "tests/support/imagefixtures.h"
#include "tests/support/mainwindow.h"
#include "tests/support/testsupport.h"
#include "transfer/presetbox.h"
#include "transfer/presets.h"

#include <QComboBox>
#include <QtTest>

#include <cmath>

namespace {

TransferPreset parsed(const QByteArray &text)
{
    TransferPreset preset;
    QString error;
    if (!parsePreset(text, preset, &error))
        qWarning("preset refused: %s", qPrintable(error));
    return preset;
}

// A preset whose points sit at -1000, 200 and 1000 HU, opacities 0, 0.5 and 1, colours apart.
const QByteArray threeHU = "# name: Drei\n# unit: HU\n"
                           "0.000000/0.000000/0.000000/-1000.000000/1.000000\n"
                           "1.000000/0.000000/0.000000/200.000000/0.500000\n"
                           "1.000000/1.000000/1.000000/1000.000000/0.000000\n";

// Places and opacities of a function's points, rounded to 1e-4.
QList<QPair<double, double>> placesOf(const TransferFunction &function)
{
    QList<QPair<double, double>> list;
    for (const ControlPoint &p : function.points())
        list << qMakePair(std::round(p.relX * 1e4) / 1e4, std::round((1.0 - p.relY) * 1e4) / 1e4);
    return list;
}

QComboBox *presetCombo(Quarnel &window)
{
    return child<QComboBox>(window, "presetComboBox");
}

} // namespace

class TestPresets : public QObject
{
    Q_OBJECT

private slots:
    void refusedFiles_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("reason");
        const QByteArray points = "0/0/0/0/1\n1/1/1/1/0\n";
        QTest::newRow("no name") << "# unit: HU\n" + points << "it has no name line";
        QTest::newRow("unknown unit") << "# name: X\n# unit: Kelvin\n" + points
                                      << "its unit 'Kelvin' is neither HU nor relative";
        QTest::newRow("one point") << QByteArray("# name: X\n0/0/0/0/1\n") << "it has fewer than two points";
        QTest::newRow("out of order") << QByteArray("# name: X\n0/0/0/0.5/1\n1/1/1/0.2/0\n")
                                      << "its points are not in order of their values";
        QTest::newRow("a volume line") << "# name: X\nvolume=/a.dat\n" + points
                                       << "it has a line with '=', which is no point line";
        QTest::newRow("unknown mode") << "# name: X\n# mode: Shaded\n" + points
                                      << "its mode 'Shaded' is none of Compositing, MIP and Averaging";
    }
    void refusedFiles()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, reason);
        TransferPreset preset;
        QString error;
        QVERIFY(!parsePreset(text, preset, &error));
        QCOMPARE(error, reason);
    }

    // Names may hold umlauts; without a unit line the points are relative.
    void headOfAFile()
    {
        const TransferPreset preset = parsed("# name: CT Gefäße\n0/0/0/0/1\n1/1/1/1/0\n");
        QCOMPARE(preset.name, QString::fromUtf8("CT Gefäße"));
        QVERIFY(!preset.hounsfield);
        QVERIFY(parsed(threeHU).hounsfield);
    }

    // A "mode" line names the ray-casting mode a preset is drawn for, by the mode control's names
    // or "MIP"; without one the preset names none.
    void modeLine_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("mode");
        QTest::newRow("none") << QByteArray() << -1;
        QTest::newRow("MIP") << QByteArray("# mode: MIP\n") << 1;
        QTest::newRow("mip, any case") << QByteArray("# Mode:  mip \n") << 1;
        QTest::newRow("the control's name") << QByteArray("# mode: Maximum intensity projection\n") << 1;
        QTest::newRow("Compositing") << QByteArray("# mode: Compositing\n") << 0;
        QTest::newRow("Averaging") << QByteArray("# mode: averaging\n") << 2;
    }
    void modeLine()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, mode);
        QCOMPARE(parsed("# name: X\n" + line + "0/0/0/0/1\n1/1/1/1/0\n").renderMode, mode);
    }

    // Of the shipped presets, only "MIP" is drawn for a mode of its own.
    void shippedModes()
    {
        QStringList withMode;
        for (const TransferPreset &p : installedPresets())
            if (p.renderMode >= 0)
                withMode << QString("%1: %2").arg(p.name).arg(p.renderMode);
        QCOMPARE(withMode, QStringList({"MIP: 1"}));
    }

    // The presets that come with the program, in their order, none refused.
    void shippedPresets()
    {
        ConsoleCapture console;
        const std::vector<TransferPreset> presets = installedPresets();
        QCOMPARE(QString::fromStdString(console.err()), QString());
        QStringList names;
        for (const TransferPreset &p : presets)
            names << p.name;
        QCOMPARE(names, QStringList({"CT Knochen", "CT Weichteil", QString::fromUtf8("CT Gefäße"), "MR", "MIP"}));
        QVERIFY(presets[0].hounsfield && presets[1].hounsfield && presets[2].hounsfield);
        QVERIFY(!presets[3].hounsfield && !presets[4].hounsfield);
    }

    // Each preset, on the raw format and on data in HU, gives a function of its own: end points
    // pinned at both ends, places in order, and a table unlike the default ramp's.
    void eachPresetDiffersFromTheRamp_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("lower");
        QTest::addColumn<double>("upper");
        const std::vector<TransferPreset> presets = installedPresets();
        for (int i = 0; i < int(presets.size()); ++i) {
            const QByteArray name = presets[size_t(i)].name.toUtf8();
            QTest::newRow((name + ", raw format").constData()) << i << 0.0 << 4095.0;
            QTest::newRow((name + ", CT in HU").constData()) << i << -1024.0 << 3071.0;
            QTest::newRow((name + ", CT with padding").constData()) << i << -3024.0 << 1800.0;
        }
    }
    void eachPresetDiffersFromTheRamp()
    {
        QFETCH(int, index);
        QFETCH(double, lower);
        QFETCH(double, upper);
        const TransferFunction function = presetFunction(installedPresets()[size_t(index)], lower, upper);
        QVERIFY(function.size() >= 2);
        QCOMPARE(function.points().front().relX, 0.0);
        QCOMPARE(function.points().back().relX, 1.0);
        QVERIFY(function.points().front().pinned && function.points().back().pinned);
        for (size_t i = 1; i < function.size(); ++i) {
            QVERIFY(function[i - 1].relX < function[i].relX);
            QVERIFY(!function[i].pinned || i + 1 == function.size());
        }
        QVERIFY(function.table() != TransferFunction::defaultFunction().table());
    }

    // Data counts as HU when its lowest value is air or a scanner's padding and its highest lies
    // above soft tissue (the slice window's CT presets use the same rule).
    void whichDataIsInHU_data()
    {
        QTest::addColumn<double>("lower");
        QTest::addColumn<double>("upper");
        QTest::addColumn<bool>("hounsfield");
        QTest::newRow("CT") << -1024.0 << 3071.0 << true;
        QTest::newRow("CT with padding") << -3024.0 << 1500.0 << true;
        QTest::newRow("lowest -900") << -900.0 << 100.0 << true;
        QTest::newRow("lowest -899") << -899.0 << 100.0 << false;
        QTest::newRow("nothing above soft tissue") << -1000.0 << 99.0 << false;
        QTest::newRow("above anything a CT stores") << -1024.0 << 40001.0 << false;
        QTest::newRow("raw format") << 0.0 << 4095.0 << false;
        QTest::newRow("MR") << 0.0 << 812.0 << false;
    }
    void whichDataIsInHU()
    {
        QFETCH(double, lower);
        QFETCH(double, upper);
        QFETCH(bool, hounsfield);
        QCOMPARE(looksLikeHounsfield(lower, upper), hounsfield);
    }

    // HU points sit at their value in the data's range when the data is in HU, and where 12-bit
    // samples with the usual offset of 1024 hold them otherwise; the curve is cut at the axis'
    // ends. Relative points stay where they are.
    void placesOfThePoints_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<double>("lower");
        QTest::addColumn<double>("upper");
        QTest::addColumn<QList<QPair<double, double>>>("places");
        using Places = QList<QPair<double, double>>;
        QTest::newRow("HU data, the whole preset inside")
            << threeHU << -1000.0 << 3000.0 << Places{{0, 0}, {0.3, 0.5}, {0.5, 1}, {1, 1}};
        QTest::newRow("HU data, cut at both ends")
            << threeHU << -950.0 << 600.0 << Places{{0, 0.0208}, {0.7419, 0.5}, {1, 0.75}};
        QTest::newRow("raw format: 12-bit samples of HU + 1024")
            << threeHU << 0.0 << 4095.0
            << Places{{0, 0}, {0.0059, 0}, {0.2989, 0.5}, {0.4943, 1}, {1, 1}};
        QTest::newRow("MR data (not HU) is read like the raw format")
            << threeHU << 0.0 << 800.0 << Places{{0, 0}, {0.0059, 0}, {0.2989, 0.5}, {0.4943, 1}, {1, 1}};
        const QByteArray relative = "# name: R\n# unit: relative\n0/0/0/0/1\n1/1/1/0.25/0.5\n1/1/1/1/0\n";
        QTest::newRow("relative, raw format") << relative << 0.0 << 4095.0 << Places{{0, 0}, {0.25, 0.5}, {1, 1}};
        QTest::newRow("relative, HU data") << relative << -1024.0 << 2000.0 << Places{{0, 0}, {0.25, 0.5}, {1, 1}};
    }
    void placesOfThePoints()
    {
        QFETCH(QByteArray, text);
        QFETCH(double, lower);
        QFETCH(double, upper);
        using Places = QList<QPair<double, double>>;
        QFETCH(Places, places);
        QCOMPARE(placesOf(presetFunction(parsed(text), lower, upper)), places);
    }

    // Colours between two points are mixed as the curve runs.
    void colourAtACutEnd()
    {
        const TransferFunction function = presetFunction(parsed(threeHU), -950.0, 600.0);
        const QColor start = function.points().front().color;
        QCOMPARE(qRound(start.redF() * 100), 4);
        QCOMPARE(qRound(start.greenF() * 100), 0);
        const QColor end = function.points().back().color;
        QCOMPARE(qRound(end.greenF() * 100), 50);
    }

    // In the window: the combo box beside the editor lists the ramp and the presets; a choice
    // gives the editor the preset for the loaded volume's range and the view its table, and one
    // undo brings the function before it back.
    void choiceInTheWindow_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<double>("lower");
        QTest::addColumn<double>("upper");
        QTest::newRow("raw format") << "ramp.dat" << 0.0 << 4095.0;
        QTest::newRow("NRRD in HU") << "ct.nrrd" << -1024.0 << 2000.0;
    }
    void choiceInTheWindow()
    {
        QFETCH(QString, file);
        QFETCH(double, lower);
        QFETCH(double, upper);
        QTemporaryDir dir;
        const QString path = dir.filePath(file);
        if (file.endsWith(".dat")) {
            writeBytes(path, volumeBytes(2, 2, 1, {0, 1000, 3000, 4095}));
        } else {
            FixtureVolume volume;
            volume.width = 2;
            volume.height = 2;
            volume.depth = 1;
            volume.values = {-1024, 0, 500, 2000};
            QCOMPARE(writeImageFixture(path.toStdString(), volume), std::string());
        }
        ShownMainWindow w;
        ConsoleCapture console;
        w.window.openFile(path);
        QCOMPARE(w.dims(), QString("2x2x1"));
        QCOMPARE(w.editor->lowerValue(), lower);
        QCOMPARE(w.editor->upperValue(), upper);

        QComboBox *combo = presetCombo(w.window);
        QStringList names;
        for (int i = 0; i < combo->count(); ++i)
            names << combo->itemText(i);
        QCOMPARE(names, QStringList({"Rampe", "CT Knochen", "CT Weichteil", QString::fromUtf8("CT Gefäße"), "MR", "MIP"}));

        const TransferFunction before = w.editor->function();
        // The user's choice: the keyboard moves to the next entry, "CT Knochen".
        combo->setFocus();
        QTest::keyClick(combo, Qt::Key_Down);
        QCOMPARE(combo->currentIndex(), 1);
        const TransferFunction bone = presetFunction(installedPresets()[0], lower, upper);
        QCOMPARE(w.editor->function(), bone);
        QCOMPARE(viewTable(*w.view), editorTable(*w.editor));
        QVERIFY(bone.table() != before.table());

        QTest::keyClick(w.editor, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(w.editor->function(), before);
        QCOMPARE(viewTable(*w.view), editorTable(*w.editor));
        QTest::keyClick(w.editor, Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(w.editor->function(), bone);

        // "Rampe" brings back the start function, as one more step.
        emit combo->activated(0);
        QCOMPARE(w.editor->function(), TransferFunction::defaultFunction());
        QTest::keyClick(w.editor, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(w.editor->function(), bone);
    }

    // Choosing "MIP" in the window switches the ray casting to maximum intensity projection
    // through the mode control, which then shows it, in the single view and the layout's 3D view
    // alike. A preset without a mode leaves the mode as it is; the editor's undo takes back the
    // points, and the mode stays as the control shows it.
    void mipPresetSetsTheMode()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("ramp.dat");
        writeBytes(path, volumeBytes(2, 2, 1, {0, 1000, 3000, 4095}));
        ShownMainWindow w;
        ConsoleCapture console;
        w.window.openFile(path);
        QCOMPARE(w.dims(), QString("2x2x1"));
        QComboBox *presets = presetCombo(w.window);
        QComboBox *modes = child<QComboBox>(w.window, "renderModeComboBox");
        GLWidget *layoutRay = child<GLWidget>(w.window, "layoutRayView");
        auto modeOf = [](GLWidget *view) { return int(snapshot(view).settings.ray.mode); };
        const int mip = int(presets->findText("MIP"));
        QVERIFY(mip > 0);
        QCOMPARE(modes->currentIndex(), 0);

        const TransferFunction before = w.editor->function();
        emit presets->activated(mip);
        QCOMPARE(presets->currentIndex(), mip);
        QCOMPARE(w.editor->function(), presetFunction(installedPresets()[size_t(mip - 1)], 0.0, 4095.0));
        QCOMPARE(modes->currentIndex(), 1);
        QCOMPARE(modes->currentText(), QString("Maximum intensity projection"));
        QCOMPARE(modeOf(w.view), 1);
        QCOMPARE(modeOf(layoutRay), 1);

        // One undo step: the points before come back, the mode stays what the control shows.
        QTest::keyClick(w.editor, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(w.editor->function(), before);
        QCOMPARE(modes->currentIndex(), 1);
        QCOMPARE(modeOf(w.view), 1);
        QTest::keyClick(w.editor, Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(w.editor->function(), presetFunction(installedPresets()[size_t(mip - 1)], 0.0, 4095.0));

        // The user goes back to compositing; a preset without a mode keeps it.
        modes->setCurrentIndex(0);
        emit presets->activated(1);
        QCOMPARE(modes->currentIndex(), 0);
        QCOMPARE(modeOf(w.view), 0);
        QCOMPARE(modeOf(layoutRay), 0);
        emit presets->activated(0);
        QCOMPARE(modeOf(w.view), 0);
        // And "MIP" again, chosen a second time.
        emit presets->activated(mip);
        QCOMPARE(modeOf(w.view), 1);
        QCOMPARE(modeOf(layoutRay), 1);
    }
};

QTEST_MAIN(TestPresets)
#include "tst_presets.moc"
