#include "app/quarnel.h"

#include "app/layoutviews.h"
#include "app/squareroom.h"
#include "app/viewlayout.h"
#include "app/volumeloading.h"
#include "app/windowlevelpanel.h"

#include "io/readerprocess.h"
#include "io/volume.h"
#include "render/glwidget.h"
#include "render/viewsettings.h"
#include "transfer/presetbox.h"
#include "transfer/transferwidget.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QShortcut>
#include <QProgressBar>
#include <QStatusBar>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QScreen>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>

#include <utility>

namespace {

// The panels' rows sit closer than the style's default, so that the whole column fits beside a
// view on a screen of 768 pixels' height.
void compactForm(QFormLayout *form)
{
    form->setVerticalSpacing(2);
    form->setContentsMargins(6, 4, 6, 4);
}

} // namespace

Quarnel::Quarnel(QWidget *parent)
    : QWidget(parent)
    , loader(new VolumeLoading(this))
{
    // The order matters: the view exists before any control is wired to it, both tab pages exist
    // before the tab widget takes them, and the editor comes last.
    createMenu();
    createViewGroup();
    createDataPanel();
    createSlicePanel();
    createVolumePanel();
    createRenderTabs();
    createTransferGroup();
    // The editor's start function, until its first change reports one.
    document.function = transferWidget->function();
    createStatusBar();
    createViewLayout();

    QWidget *sideColumn = new QWidget;
    QVBoxLayout *sideLayout = new QVBoxLayout;
    sideLayout->addWidget(renderTabWidget);
    sideLayout->addWidget(dataGroupBox);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    sideColumn->setLayout(sideLayout);

    QHBoxLayout *topRow = new QHBoxLayout;
    // The view takes the room the window gains; the panels keep their width.
    QVBoxLayout *viewColumn = new QVBoxLayout;
    viewColumn->addWidget(viewGroupBox, 1);
    // The four-view layout, when shown, takes all the room the control column leaves.
    viewColumn->addWidget(viewLayout, 1);
    // Under whichever of the two is shown: the time slider, the line of the slice and the probe,
    // and the buttons of sized pictures and films.
    viewColumn->addWidget(viewFooter);
    topRow->addLayout(viewColumn, 1);
    topRow->addWidget(sideColumn);

    QVBoxLayout *windowLayout = new QVBoxLayout;
    windowLayout->addLayout(topRow);
    windowLayout->addWidget(transferGroupBox);
    windowLayout->addWidget(statusBar);
    windowLayout->setMenuBar(menuBar);
    setLayout(windowLayout);

    setWindowTitle(tr("Visualisierung - 1. Beispiel"));
    // Escape ends a running load wherever the focus is; otherwise it stays the widgets' own.
    cancelShortcut = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    cancelShortcut->setContext(Qt::WindowShortcut);
    cancelShortcut->setEnabled(false);
    connect(cancelShortcut, SIGNAL(activated()), this, SLOT(cancelLoad()));
    // The reader of the medical formats starts now, so that the first load need not wait for it.
    startSpareReader();
    // Files dropped onto the window open as if named on the command line.
    setAcceptDrops(true);

    // Object names let style sheets, tests and accessibility tools find the controls.
    const std::pair<QObject *, const char *> names[] = {
        {menuBar, "menuBar"}, {viewGroupBox, "viewGroupBox"}, {dataGroupBox, "dataGroupBox"},
        {transferGroupBox, "transferGroupBox"}, {renderTabWidget, "renderTabWidget"},
        {slicePage, "slicePage"}, {volumePage, "volumePage"}, {fileMenu, "fileMenu"},
        {quitAction, "quitAction"}, {glWidget, "glWidget"},
        {zDirectionRadioButton, "zDirectionRadioButton"},
        {yDirectionRadioButton, "yDirectionRadioButton"},
        {xDirectionRadioButton, "xDirectionRadioButton"}, {sliceSlider, "sliceSlider"},
        {lightCheckBox, "lightCheckBox"}, {projectionCheckBox, "projectionCheckBox"},
        {renderModeComboBox, "renderModeComboBox"}, {stepSizeSpinBox, "stepSizeSpinBox"},
        {frontToBackRadioButton, "frontToBackRadioButton"},
        {backToFrontRadioButton, "backToFrontRadioButton"}, {xPlaneSlider, "xPlaneSlider"},
        {yPlaneSlider, "yPlaneSlider"}, {zPlaneSlider, "zPlaneSlider"},
        {resetButton, "resetButton"}, {transferWidget, "transferWidget"},
        {volumePathEdit, "volumePathEdit"}, {openVolumeButton, "openVolumeButton"},
        {projectPathEdit, "projectPathEdit"}, {openProjectButton, "openProjectButton"},
        {saveProjectButton, "saveProjectButton"}, {transferOnlyCheckBox, "transferOnlyCheckBox"},
        {screenshotButton, "screenshotButton"}, {statusBar, "statusBar"},
        {loadProgressBar, "loadProgressBar"}, {cancelLoadButton, "cancelLoadButton"},
        {editMenu, "editMenu"}, {viewReadoutLabel, "viewReadoutLabel"}
    };
    for (const auto &entry : names)
        entry.first->setObjectName(QLatin1String(entry.second));

    reportInterruptedSaves();
    // The start size is the one the layout asks for (the view 700 x 700), within the screen.
    adjustSize();
    const QSize wanted = layout()->sizeHint();
    const QScreen *screen = QGuiApplication::primaryScreen();
    resize(screen ? wanted.boundedTo(screen->availableSize()) : wanted);
    createSettingsEntries();
    restoreSettings();
}

// ---- file menu and data/project panel -------------------------------------------------------

void Quarnel::createMenu()
{
    menuBar = new QMenuBar;
    // Owned by the bar, so it goes with the window.
    fileMenu = new QMenu(tr("&Datei"), menuBar);
    menuBar->addMenu(fileMenu);

    // The desktop's standard keys where it has one; the mnemonics stay as they are.
    QAction *action = fileMenu->addAction(tr("&Volumendaten öffnen"));
    action->setShortcut(QKeySequence::Open);
    connect(action, SIGNAL(triggered()), this, SLOT(openVolume()));
    action = fileMenu->addAction(tr("&Projektdatei/Transferdatei öffnen"));
    connect(action, SIGNAL(triggered()), this, SLOT(openProject()));
    action = fileMenu->addAction(tr("Projekt/Transferdatei &speichern"));
    action->setShortcut(QKeySequence::Save);
    connect(action, SIGNAL(triggered()), this, SLOT(saveProject()));
    action = fileMenu->addAction(tr("Screensho&t speichern"));
    connect(action, SIGNAL(triggered()), this, SLOT(saveScreenshot()));
    fileMenu->addSeparator();
    quitAction = fileMenu->addAction(tr("&Beenden"));
    quitAction->setShortcut(QKeySequence::Quit);
    connect(quitAction, SIGNAL(triggered()), this, SLOT(close()));

    // The editor's undo, wherever the keyboard is.
    editMenu = new QMenu(tr("&Bearbeiten"), menuBar);
    menuBar->addMenu(editMenu);
    action = editMenu->addAction(tr("&Rückgängig"));
    action->setShortcut(QKeySequence::Undo);
    connect(action, &QAction::triggered, this, [this] { transferWidget->undo(); });
    action = editMenu->addAction(tr("&Wiederholen"));
    action->setShortcuts({QKeySequence::Redo, QKeySequence(QStringLiteral("Ctrl+Y"))});
    connect(action, &QAction::triggered, this, [this] { transferWidget->redo(); });
}

void Quarnel::createViewGroup()
{
    viewGroupBox = new QGroupBox(tr("OpenGL Rendering Fenster"));
    glWidget = new GLWidget;
    // In the window the view may shrink below its start size, so the window fits small screens.
    glWidget->setMinimumSize(320, 320);
    glWidget->setSliceMouseTools(true);
    // The slice, its count and the probe, in a line under the view.
    viewReadoutLabel = new QLabel;
    // A long line is cut rather than widening the window; an empty one keeps its height.
    viewReadoutLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    viewReadoutLabel->setMinimumHeight(viewReadoutLabel->fontMetrics().height());
    // The single view's line while it is shown; the four-view layout's views give theirs then
    // (app/quarnelviews.cpp).
    connect(glWidget, &GLWidget::readoutChanged, viewReadoutLabel, [this](const QString &text) {
        // Hidden as such, not only while the window is (a layout restored before the first show).
        if (!viewLayout || viewLayout->isHidden())
            viewReadoutLabel->setText(text);
    });
    QVBoxLayout *column = new QVBoxLayout;
    column->addWidget(new SquareRoom(glWidget, glWidget->sizeHint()), 1);
    // The rows below go under the view area, outside this group, so that the four-view layout,
    // which takes the group's place, shows them too (see the constructor).
    // Under that line, under the picture they save: pictures of a chosen size and films
    // (app/quarneloutput.cpp). The side column has no room left for them at a 700 pixel high window.
    // Under the picture, shown only for files of several volumes (time series): the column has
    // room for it where the side panels have none.
    timeLabel = new QLabel(tr("Zeitpunkt:"));
    timeSlider = new QSlider(Qt::Horizontal);
    timeSlider->setObjectName(QStringLiteral("timeSlider"));
    // A drag reads one volume when it ends, not one for every step it passes.
    timeSlider->setTracking(false);
    timeValueLabel = new QLabel;
    timeValueLabel->setObjectName(QStringLiteral("timeValueLabel"));
    connect(timeSlider, &QSlider::valueChanged, this, &Quarnel::showTimePoint);
    QHBoxLayout *timeRow = new QHBoxLayout;
    timeRow->addWidget(timeLabel);
    timeRow->addWidget(timeSlider, 1);
    timeRow->addWidget(timeValueLabel);
    viewFooter = new QWidget;
    viewFooter->setObjectName(QStringLiteral("viewFooter"));
    QVBoxLayout *footerRows = new QVBoxLayout(viewFooter);
    footerRows->setContentsMargins(0, 0, 0, 0);
    footerRows->addLayout(timeRow);
    showTimeSlider();
    // The line has a row of its own: beside the buttons a probe with positions in mm was cut off
    // at a window of 1024 pixels.
    footerRows->addWidget(viewReadoutLabel);
    QHBoxLayout *underView = new QHBoxLayout;
    underView->addStretch(1);
    underView->addWidget(createOutputButtons());
    footerRows->addLayout(underView);
    QHBoxLayout *layout = new QHBoxLayout;
    layout->addLayout(column);
    viewGroupBox->setLayout(layout);
}

void Quarnel::createDataPanel()
{
    dataGroupBox = new QGroupBox(tr("Datei"));
    dataGroupBox->setMaximumWidth(350);

    QFormLayout *form = new QFormLayout;
    compactForm(form);
    volumePathEdit = new QLineEdit;
    openVolumeButton = new QPushButton(tr("Volumen Datei öffnen..."));
    connect(openVolumeButton, SIGNAL(clicked()), this, SLOT(openVolume()));
    projectPathEdit = new QLineEdit;
    transferOnlyCheckBox = new QCheckBox(tr("Nur Transferdaten speichern"));
    openProjectButton = new QPushButton(tr("Projekt/Transfer Daten öffnen..."));
    connect(openProjectButton, SIGNAL(clicked()), this, SLOT(openProject()));
    saveProjectButton = new QPushButton(tr("Projekt/Transfer Daten speichern"));
    connect(saveProjectButton, SIGNAL(clicked()), this, SLOT(saveProject()));
    screenshotButton = new QPushButton(tr("Screenshot speichern..."));
    connect(screenshotButton, SIGNAL(clicked()), this, SLOT(saveScreenshot()));

    form->addRow(new QLabel(tr("Volumendaten:")), volumePathEdit);
    form->addRow(new QLabel(QString()), openVolumeButton);
    form->addRow(new QLabel(tr("Projektdaten:")), projectPathEdit);
    form->addRow(new QLabel(QString()), transferOnlyCheckBox);
    form->addRow(new QLabel(QString()), openProjectButton);
    form->addRow(new QLabel(QString()), saveProjectButton);
    form->addRow(screenshotButton);
    dataGroupBox->setLayout(form);
}

// ---- render tabs and slice panel ------------------------------------------------------------

void Quarnel::createSlicePanel()
{
    slicePage = new QWidget;
    QFormLayout *form = new QFormLayout;
    compactForm(form);
    slicePage->setLayout(form);

    xDirectionRadioButton = new QRadioButton(tr("X-Richtung"));
    connect(xDirectionRadioButton, SIGNAL(toggled(bool)), this, SLOT(directionChanged(bool)));
    yDirectionRadioButton = new QRadioButton(tr("Y-Richtung"));
    connect(yDirectionRadioButton, SIGNAL(toggled(bool)), this, SLOT(directionChanged(bool)));
    zDirectionRadioButton = new QRadioButton(tr("Z-Richtung"));
    connect(zDirectionRadioButton, SIGNAL(toggled(bool)), this, SLOT(directionChanged(bool)));
    // Reaches nobody yet: the view starts with direction Z on its own.
    zDirectionRadioButton->setChecked(true);

    form->addRow(new QLabel(tr("Slices darstellen in:")), xDirectionRadioButton);
    form->addRow(new QLabel(QString()), yDirectionRadioButton);
    form->addRow(new QLabel(QString()), zDirectionRadioButton);

    connect(this, SIGNAL(directionChangedTo(int)), glWidget, SLOT(setSliceDirection(int)));

    sliceSlider = new QSlider(Qt::Horizontal);
    connect(sliceSlider, SIGNAL(valueChanged(int)), glWidget, SLOT(updateSlice(int)));
    connect(glWidget, SIGNAL(rangeChanged(int, int)), this, SLOT(changeSliderRange(int, int)));
    form->addRow(new QLabel(tr("Slice wählen:")), sliceSlider);
    // Keys in the view step its slice; the slider follows and tells the view as ever.
    connect(glWidget, &GLWidget::sliceStepped, sliceSlider, &QSlider::setValue);

    windowLevelPanel = new WindowLevelPanel(glWidget, this);
    windowLevelPanel->addRows(form);
    // In a narrow column a label goes above its field rather than cutting it.
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
}

void Quarnel::createRenderTabs()
{
    renderTabWidget = new QTabWidget;
    renderTabWidget->setMaximumWidth(350);
    renderTabWidget->addTab(slicePage, tr("Slicerendering"));
    renderTabWidget->addTab(volumePage, tr("Volumerendering"));
    connect(renderTabWidget, SIGNAL(currentChanged(int)), glWidget, SLOT(setRenderMode(int)));
}

void Quarnel::directionChanged(bool checked)
{
    // The button that loses its check also reports; only the one that gains it counts.
    if (!checked)
        return;
    if (xDirectionRadioButton->isChecked())
        emit directionChangedTo(0);
    else if (yDirectionRadioButton->isChecked())
        emit directionChangedTo(1);
    else
        emit directionChangedTo(2);
}

void Quarnel::changeSliderRange(int min, int max)
{
    sliceSlider->setMinimum(min);
    sliceSlider->setMaximum(max);
    sliceSlider->setValue(min + (max - min) / 2);
}

// ---- volume-rendering panel -----------------------------------------------------------------

void Quarnel::createVolumePanel()
{
    volumePage = new QWidget;
    QFormLayout *form = new QFormLayout;
    compactForm(form);
    volumePage->setLayout(form);
    // In a narrow column a label goes above its field rather than cutting it.
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);

    lightCheckBox = new QCheckBox;
    connect(lightCheckBox, SIGNAL(stateChanged(int)), glWidget, SLOT(setLight(int)));
    form->addRow(new QLabel(tr("Schattierung:")), lightCheckBox);

    projectionCheckBox = new QCheckBox;
    connect(projectionCheckBox, SIGNAL(stateChanged(int)), glWidget, SLOT(setProjection(int)));
    projectionCheckBox->setChecked(true);
    form->addRow(new QLabel(tr("Perspektivische Projektion:")), projectionCheckBox);

    stepSizeSpinBox = new QDoubleSpinBox;
    stepSizeSpinBox->setMinimum(0.001);
    stepSizeSpinBox->setSingleStep(0.001);
    stepSizeSpinBox->setDecimals(3);
    // The minimum is set again once three decimals are in place: with the default two decimals the
    // spin box rounds 0.001 to 0.
    stepSizeSpinBox->setMinimum(0.001);
    connect(stepSizeSpinBox, SIGNAL(valueChanged(double)), glWidget, SLOT(setStepSize(double)));
    stepSizeSpinBox->setValue(RaySettings::defaultStepSize);
    form->addRow(new QLabel(tr("Step size:")), stepSizeSpinBox);

    renderModeComboBox = new QComboBox;
    renderModeComboBox->addItem(tr("Compositing"));
    renderModeComboBox->addItem(tr("Maximum intensity projection"));
    renderModeComboBox->addItem(tr("Averaging"));
    connect(renderModeComboBox, SIGNAL(currentIndexChanged(int)), glWidget, SLOT(setVolumeRenderMode(int)));
    form->addRow(new QLabel(tr("Render Modus:")), renderModeComboBox);

    frontToBackRadioButton = new QRadioButton(tr("Front to Back"));
    frontToBackRadioButton->setChecked(true);
    connect(frontToBackRadioButton, SIGNAL(toggled(bool)), glWidget, SLOT(setCompositingMode(bool)));
    backToFrontRadioButton = new QRadioButton(tr("Back to Front"));
    form->addRow(new QLabel(tr("Compositing Modus:")), frontToBackRadioButton);
    form->addRow(new QLabel(QString()), backToFrontRadioButton);

    QSlider **planeSliders[] = {&xPlaneSlider, &yPlaneSlider, &zPlaneSlider};
    const char *planeSlots[] = {SLOT(setXPlane(int)), SLOT(setYPlane(int)), SLOT(setZPlane(int))};
    const QString planeLabels[] = {tr("X-Plane setzen:"), tr("Y-Plane setzen:"), tr("Z-Plane setzen:")};
    for (int i = 0; i < 3; ++i) {
        QSlider *slider = new QSlider(Qt::Horizontal);
        slider->setMinimum(-100);
        slider->setMaximum(100);
        slider->setValue(0);
        connect(slider, SIGNAL(valueChanged(int)), glWidget, planeSlots[i]);
        *planeSliders[i] = slider;
        form->addRow(new QLabel(planeLabels[i]), slider);
    }

    resetButton = new QPushButton(tr("Zurücksetzen"));
    connect(resetButton, SIGNAL(clicked()), this, SLOT(resetSettings()));
    form->addRow(resetButton);
}

void Quarnel::resetSettings()
{
    // Each control that changes tells the view through its own signal; the view then brings back
    // only what no control holds (rotation, zoom and pan), so every setting is reset once.
    const RaySettings defaults;
    lightCheckBox->setChecked(defaults.light);
    projectionCheckBox->setChecked(defaults.perspective());
    renderModeComboBox->setCurrentIndex(int(defaults.mode));
    stepSizeSpinBox->setValue(RaySettings::defaultStepSize);
    (defaults.frontToBack() ? frontToBackRadioButton : backToFrontRadioButton)->setChecked(true);
    xPlaneSlider->setValue(0);
    yPlaneSlider->setValue(0);
    zPlaneSlider->setValue(0);
    glWidget->resetPlacement();
    viewLayout->rayView()->resetPlacement();
}

// ---- transfer function ----------------------------------------------------------------------

void Quarnel::createTransferGroup()
{
    transferGroupBox = new QGroupBox(tr("Transferfunktion"));
    transferGroupBox->setMaximumHeight(200);
    QHBoxLayout *layout = new QHBoxLayout;
    transferGroupBox->setLayout(layout);
    transferWidget = new TransferWidget(this);
    connect(transferWidget, SIGNAL(transferChanged()), this, SLOT(transferChanged()));
    layout->addWidget(transferWidget);
    // The presets beside the editor, whose points they replace.
    PresetBox *presetBox = new PresetBox(transferWidget, installedPresets());
    layout->addWidget(presetBox);
    // A preset meant for a ray-casting mode sets it through the mode control, as the user would,
    // so the control shows it and both views get it. The editor's undo takes back the points only,
    // as it never holds the mode.
    connect(presetBox, &PresetBox::renderModeChosen, renderModeComboBox, &QComboBox::setCurrentIndex);
}

void Quarnel::transferChanged()
{
    document.function = transferWidget->function();
    glWidget->setTransferFunction(document.function.table());
    // After the main view, whose textures the layout draws from.
    viewLayout->setTransferFunction(document.function.table());
}

// ---- the status bar and the window's own events ---------------------------------------------

void Quarnel::createStatusBar()
{
    statusBar = new QStatusBar;
    loadProgressBar = new QProgressBar;
    loadProgressBar->setRange(0, 100);
    loadProgressBar->setMaximumWidth(200);
    loadProgressBar->hide();
    statusBar->addPermanentWidget(loadProgressBar);
    cancelLoadButton = new QPushButton(tr("Abbrechen"));
    cancelLoadButton->hide();
    connect(cancelLoadButton, SIGNAL(clicked()), this, SLOT(cancelLoad()));
    statusBar->addPermanentWidget(cancelLoadButton);
}

void Quarnel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (std::exchange(shownOnce, true) || windowGeometryRestored)
        return;
    // The layout's hint, taken before the first show, can leave the view short of its start size
    // (the editor below gets the difference): the window grows by what the view's room lacks.
    const QWidget *viewRoom = glWidget->parentWidget();
    const QSize lack = (viewRoom->sizeHint() - viewRoom->size()).expandedTo(QSize(0, 0));
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (lack.width() > 0 || lack.height() > 0)
        resize(screen ? (size() + lack).boundedTo(screen->availableSize()) : size() + lack);
}

void Quarnel::closeEvent(QCloseEvent *event)
{
    cancelLoad();
    saveSettings();
    QWidget::closeEvent(event);
}

void Quarnel::showStatus(const QString &text)
{
    statusBar->showMessage(text);
}
