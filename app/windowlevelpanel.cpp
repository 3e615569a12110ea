/*
 * Keeps one grey window and one colouring the same in the fields, the main view and its mirrors.
 * An edit in the fields goes through applyFields or setColouring into every view; a drag in one
 * view goes to the fields and to the views other than its source; a new volume, the histogram
 * button or a preset sets both sides. Wherever the spin boxes are written their signals are
 * blocked, so a value that is only shown is not sent back. showVolume stores the histogram and
 * value range that windowFromHistogram works from later.
 */
#include "app/windowlevelpanel.h"

#include "io/volume.h"
#include "render/glwidget.h"
#include "render/windowlevel.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace {

// Enough decimals to set a window finely over the data's span: none for 0..4095, three for 0..1.
int decimalsFor(double span)
{
    // Written as a negation so that NaN takes this way out too, before the logarithm; a constant
    // volume has span 0.
    if (!(span > 0))
        return 3;
    // One decimal fewer per power of ten: 4095 gives 3 - 3 = 0, 1 gives 3 - 0 = 3, 0.02 gives 3 +
    // 2 = 5. The clamp holds a span of 50000 at 0 instead of -1.
    return std::clamp(3 - int(std::floor(std::log10(span))), 0, 6);
}

} // namespace

WindowLevelPanel::WindowLevelPanel(GLWidget *view, QObject *parent)
    : QObject(parent)
    , view(view)
{
    colouringComboBox = new QComboBox;
    // The entry's index is used as the SliceColouring number everywhere in this class, so the
    // order of these two entries has to match the enum.
    colouringComboBox->addItem(tr("Farbig (Transferfunktion)"));
    colouringComboBox->addItem(tr("Grau (Fenster)"));
    colouringComboBox->setObjectName(QStringLiteral("sliceColouringComboBox"));

    centreSpinBox = new QDoubleSpinBox;
    centreSpinBox->setObjectName(QStringLiteral("windowCentreSpinBox"));
    widthSpinBox = new QDoubleSpinBox;
    widthSpinBox->setObjectName(QStringLiteral("windowWidthSpinBox"));
    for (QDoubleSpinBox *box : {centreSpinBox, widthSpinBox}) {
        box->setDecimals(0);
        // valueChanged then waits until the entry is finished: typing 400 does not send windows of
        // width 4 and 40 first.
        box->setKeyboardTracking(false);
    }
    // The raw format's span until a volume says otherwise; the view starts with the same window.
    centreSpinBox->setRange(-4095, 8190);
    widthSpinBox->setRange(1, 8190);
    const WindowLevel start = view->windowLevel();
    // After the ranges, because setValue clips to them.
    setFields(start.centre, start.width);

    histogramButton = new QPushButton(tr("Fenster aus Histogramm"));
    histogramButton->setObjectName(QStringLiteral("windowFromHistogramButton"));
    histogramButton->setToolTip(tr("Vom 1. bis zum 99. Perzentil der Werte"));

    presetComboBox = new QComboBox;
    presetComboBox->setObjectName(QStringLiteral("ctPresetComboBox"));
    // Entry 0 stands for no preset; the presets follow from index 1, which is why applyPreset
    // subtracts one.
    presetComboBox->addItem(tr("Vorgabe wählen"));
    for (const CtPreset &preset : ctPresets())
        presetComboBox->addItem(tr(preset.name));
    // Stays off until showVolume finds values that look like Hounsfield units.
    presetComboBox->setEnabled(false);
    presetComboBox->setToolTip(tr("Nur für Daten in Hounsfield-Einheiten (CT)"));

    // Plain calls into the view: the window's controls reach it in no other way.
    connect(colouringComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { setColouring(index); });
    connect(centreSpinBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, [this] { applyFields(); });
    connect(widthSpinBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, [this] { applyFields(); });
    connect(histogramButton, &QPushButton::clicked, this, [this] { windowFromHistogram(); });
    // activated comes from the user alone, so the setCurrentIndex(0) calls below apply nothing,
    // and picking the same preset again after a drag applies it again.
    connect(presetComboBox, QOverload<int>::of(&QComboBox::activated), this, [this](int index) { applyPreset(index); });
    connect(view, &GLWidget::windowLevelDragged, this,
            [this](double centre, double width) { windowDragged(this->view, centre, width); });
    connect(view, &GLWidget::sliceColouringChanged, this,
            [this](int colouring) { colouringDragged(this->view, colouring); });
}

void WindowLevelPanel::mirrorTo(GLWidget *other)
{
    // Kept without taking ownership: every later window or colouring change goes through this
    // pointer, so the view has to live as long as such changes can come.
    mirrors.push_back(other);
    connect(other, &GLWidget::windowLevelDragged, this,
            [this, other](double centre, double width) { windowDragged(other, centre, width); });
    connect(other, &GLWidget::sliceColouringChanged, this,
            [this, other](int colouring) { colouringDragged(other, colouring); });
}

void WindowLevelPanel::windowDragged(GLWidget *from, double centre, double width)
{
    // The fields clip to their ranges and round to their decimals; the other views get the dragged
    // numbers unrounded.
    setFields(centre, width);
    // The dragged view has the window already.
    if (from != view)
        view->setWindowLevel(centre, width);
    for (GLWidget *mirror : mirrors)
        if (mirror != from)
            mirror->setWindowLevel(centre, width);
}

void WindowLevelPanel::colouringDragged(GLWidget *from, int colouring)
{
    // Without the blocker the new index would call setColouring, which also writes to the view the
    // change came from.
    const QSignalBlocker blocker(colouringComboBox);
    colouringComboBox->setCurrentIndex(colouring);
    if (from != view)
        view->setSliceColouring(colouring);
    for (GLWidget *mirror : mirrors)
        if (mirror != from)
            mirror->setSliceColouring(colouring);
}

void WindowLevelPanel::setWindow(double centre, double width)
{
    // Leaves the fields alone: callers whose window did not come from the fields call setFields as
    // well.
    view->setWindowLevel(centre, width);
    for (GLWidget *mirror : mirrors)
        mirror->setWindowLevel(centre, width);
}

void WindowLevelPanel::setColouring(int colouring)
{
    view->setSliceColouring(colouring);
    for (GLWidget *mirror : mirrors)
        mirror->setSliceColouring(colouring);
}

void WindowLevelPanel::addRows(QFormLayout *form)
{
    // The widgets were made without a parent; the form hands them to the widget it lays out, which
    // then owns them.
    form->addRow(new QLabel(tr("Darstellung:")), colouringComboBox);
    form->addRow(new QLabel(tr("Fensterzentrum:")), centreSpinBox);
    form->addRow(new QLabel(tr("Fensterbreite:")), widthSpinBox);
    form->addRow(new QLabel(QString()), histogramButton);
    form->addRow(new QLabel(tr("CT-Fenster:")), presetComboBox);
}

void WindowLevelPanel::setFields(double centre, double width)
{
    // The view already has this window; the fields only show it.
    const QSignalBlocker centreBlocker(centreSpinBox);
    // Both are blocked before either is set: otherwise the new centre would go out through
    // applyFields together with the old width.
    const QSignalBlocker widthBlocker(widthSpinBox);
    centreSpinBox->setValue(centre);
    widthSpinBox->setValue(width);
}

void WindowLevelPanel::applyFields()
{
    setWindow(centreSpinBox->value(), widthSpinBox->value());
}

void WindowLevelPanel::showVolume(const Volume &volume, std::vector<uint64_t> counts)
{
    histogram = std::move(counts);
    valueAtZero = volume.valueAtZero;
    valueAtOne = volume.valueAtOne;
    // The range may run downwards, with valueAtZero above valueAtOne, hence the absolute span here
    // and the minimum below.
    const double span = std::abs(valueAtOne - valueAtZero);
    // A constant volume still needs ranges with some extent for the fields.
    const double room = span > 0 ? span : 1.0;
    const double lowest = std::min(valueAtZero, valueAtOne);
    const int decimals = decimalsFor(span);
    {
        // New decimals or ranges can round or clip the value still standing from the previous
        // volume, and that signal would send it to the views.
        const QSignalBlocker centreBlocker(centreSpinBox);
        const QSignalBlocker widthBlocker(widthSpinBox);
        for (QDoubleSpinBox *box : {centreSpinBox, widthSpinBox}) {
            box->setDecimals(decimals);
            // Without decimals a step is about a thousandth of the span, at least 1: 4 for a span
            // of 4095. With decimals it is the last digit shown, 0.001 for a span of 1.
            box->setSingleStep(std::pow(10.0, -decimals) * (decimals == 0 ? std::max(1.0, std::floor(room / 1000)) : 1.0));
        }
        // One span of room on either side of the data: 0..4095 allows centres from -4095 to 8190.
        centreSpinBox->setRange(lowest - room, lowest + 2 * room);
        // The lower bound is at least one unit of the last decimal, so the smallest width cannot
        // be rounded to 0 in the field.
        widthSpinBox->setRange(std::max(minimumWindowWidth(valueAtZero, valueAtOne), std::pow(10.0, -decimals)), 4 * room);
    }
    const bool hounsfield = looksLikeHounsfield(valueAtZero, valueAtOne, volume.twelveBit);
    presetComboBox->setEnabled(hounsfield);
    presetComboBox->setCurrentIndex(0);

    // The raw format's grey is its whole 12-bit span, like the start ramp of the transfer function;
    // the other formats start from the percentiles, so an outlier cannot darken the tissue.
    const WindowLevel start = volume.twelveBit || histogram.empty() ? windowFromRange(valueAtZero, valueAtOne)
                                                                   : percentileWindow(histogram, valueAtZero, valueAtOne);
    setWindow(start.centre, start.width);
    // Only now, with the new decimals and ranges in place; the old ones could clip the start
    // window.
    setFields(start.centre, start.width);
    const int colouring = int(volume.twelveBit ? SliceColouring::Transfer : SliceColouring::Window);
    setColouring(colouring);
    // The views have the colouring from the call above; the blocker saves sending it twice.
    const QSignalBlocker blocker(colouringComboBox);
    colouringComboBox->setCurrentIndex(colouring);
}

void WindowLevelPanel::windowFromHistogram()
{
    if (histogram.empty())
        return;
    const WindowLevel window = percentileWindow(histogram, valueAtZero, valueAtOne);
    setWindow(window.centre, window.width);
    setFields(window.centre, window.width);
    // The window no longer comes from a preset, so the box goes back to its heading.
    presetComboBox->setCurrentIndex(0);
}

void WindowLevelPanel::applyPreset(int index)
{
    // Index 0 is the heading; the upper bound guards the subtraction and lookup below.
    if (index < 1 || index > int(ctPresets().size()))
        return;
    const CtPreset &preset = ctPresets()[size_t(index - 1)];
    setWindow(preset.centre, preset.width);
    setFields(preset.centre, preset.width);
    // A preset is a grey window, so a slice coloured through the transfer function is switched to
    // grey along with it.
    setColouring(int(SliceColouring::Window));
    const QSignalBlocker blocker(colouringComboBox);
    colouringComboBox->setCurrentIndex(int(SliceColouring::Window));
}
