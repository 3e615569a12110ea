#ifndef QUARNEL_APP_WINDOWLEVELPANEL_H
#define QUARNEL_APP_WINDOWLEVELPANEL_H

#include <QObject>

#include <cstdint>
#include <vector>

class GLWidget;
class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QPushButton;
class Volume;

// The slice panel's rows for the grey window: coloured or grey slice, the window's centre and
// width in data units, the window from the histogram, and the CT windows for data in HU. They
// talk to the view by plain calls, and the view's drags come back into the fields.
class WindowLevelPanel : public QObject
{
    Q_OBJECT

public:
    WindowLevelPanel(GLWidget *view, QObject *parent);
    // Appends the rows to the slice panel's form.
    void addRows(QFormLayout *form);
    // A volume came into view: its units, ranges and start window; the raw format stays coloured
    // through the transfer function, every other format opens in grey.
    void showVolume(const Volume &volume, std::vector<uint64_t> histogram);
    // Another view of the same volume (a slice view of the four-view layout) shows the slices with
    // the same colouring and window; a window dragged in it reaches the fields and every view.
    void mirrorTo(GLWidget *other);

private:
    // A window dragged, or a colouring changed by a drag, in one of the views: the fields show it
    // and the other views take it.
    void windowDragged(GLWidget *from, double centre, double width);
    void colouringDragged(GLWidget *from, int colouring);
    void setWindow(double centre, double width);
    void setColouring(int colouring);
    void setFields(double centre, double width);
    void applyFields();
    void windowFromHistogram();
    void applyPreset(int index);

    GLWidget *view;
    std::vector<GLWidget *> mirrors;
    QComboBox *colouringComboBox;
    QDoubleSpinBox *centreSpinBox;
    QDoubleSpinBox *widthSpinBox;
    QPushButton *histogramButton;
    QComboBox *presetComboBox;
    std::vector<uint64_t> histogram;
    double valueAtZero = 0.0;
    double valueAtOne = 4095.0;
};

#endif
