// The main window's choice of layout: the single view with its tabs, or the four-view layout of
// three slice views and the ray-cast view, with the menu "Ansicht" that switches between them.
#include "app/quarnel.h"

#include "app/layoutviews.h"
#include "app/viewlayout.h"
#include "app/windowlevelpanel.h"
#include "render/glwidget.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QSlider>

#include <functional>
#include <utility>

namespace {

// Tells when the mouse comes into or moves over a widget, before the widget itself hears of it.
class MouseFollower : public QObject
{
public:
    MouseFollower(QObject *parent, std::function<void()> came)
        : QObject(parent)
        , came(std::move(came))
    {
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Enter || event->type() == QEvent::MouseMove)
            came();
        return false;
    }

private:
    std::function<void()> came;
};

} // namespace

void Quarnel::createViewLayout()
{
    viewLayout = new ViewLayout(glWidget);
    viewLayout->setObjectName(QStringLiteral("viewLayout"));
    viewLayout->hide();
    // Its slice views show the slices in the colouring and window of the slice panel. The line
    // under the views tells the slice and the voxel under the mouse of the one last touched.
    for (int a = 0; a < 3; ++a) {
        windowLevelPanel->mirrorTo(viewLayout->sliceView(SliceAxis(a)));
        GLWidget *view = viewLayout->sliceView(SliceAxis(a));
        view->installEventFilter(new MouseFollower(view, [this, view] { layoutReadoutSource = view; }));
        connect(view, &GLWidget::readoutChanged, viewReadoutLabel, [this, view](const QString &text) {
            // A click in one view moves the others' slices; their lines must not replace the line
            // of the view under the mouse.
            if (!viewLayout->isHidden() && view == layoutReadoutSource)
                viewReadoutLabel->setText(text);
        });
    }

    // The ray-cast view of the layout follows the controls of the volume-rendering panel as the
    // main view does.
    GLWidget *ray = viewLayout->rayView();
    connect(lightCheckBox, SIGNAL(stateChanged(int)), ray, SLOT(setLight(int)));
    connect(projectionCheckBox, SIGNAL(stateChanged(int)), ray, SLOT(setProjection(int)));
    connect(stepSizeSpinBox, SIGNAL(valueChanged(double)), ray, SLOT(setStepSize(double)));
    connect(renderModeComboBox, SIGNAL(currentIndexChanged(int)), ray, SLOT(setVolumeRenderMode(int)));
    connect(frontToBackRadioButton, SIGNAL(toggled(bool)), ray, SLOT(setCompositingMode(bool)));
    connect(xPlaneSlider, SIGNAL(valueChanged(int)), ray, SLOT(setXPlane(int)));
    connect(yPlaneSlider, SIGNAL(valueChanged(int)), ray, SLOT(setYPlane(int)));
    connect(zPlaneSlider, SIGNAL(valueChanged(int)), ray, SLOT(setZPlane(int)));
    // The slice slider moves the layout's view of the chosen direction, and follows it. Only the
    // user's own moves count: a new range (a load, another direction) sets the slider's value to
    // its middle, which must not pull the layout's view there.
    connect(sliceSlider, &QSlider::actionTriggered, this, [this] {
        if (viewLayout->isVisible())
            viewLayout->setSlice(chosenAxis(), sliceSlider->sliderPosition());
    });
    connect(viewLayout, &ViewLayout::crosshairChanged, this, [this] { showLayoutSliceOnSlider(); });
    connect(this, &Quarnel::directionChangedTo, this, [this] { showLayoutSliceOnSlider(); });

    viewMenu = new QMenu(tr("&Ansicht"), menuBar);
    viewMenu->setObjectName(QStringLiteral("viewMenu"));
    menuBar->addMenu(viewMenu);
    QActionGroup *layouts = new QActionGroup(viewMenu);
    oneViewAction = viewMenu->addAction(tr("&Eine Ansicht"));
    oneViewAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+1")));
    fourViewsAction = viewMenu->addAction(tr("&Vier Ansichten"));
    fourViewsAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+4")));
    for (QAction *action : {oneViewAction, fourViewsAction}) {
        action->setCheckable(true);
        layouts->addAction(action);
    }
    oneViewAction->setChecked(true);
    connect(fourViewsAction, &QAction::toggled, this, &Quarnel::setFourViews);
    viewMenu->addSeparator();
    crosshairAction = viewMenu->addAction(tr("&Fadenkreuz zeigen"));
    crosshairAction->setShortcut(QKeySequence(Qt::Key_K));
    crosshairAction->setCheckable(true);
    crosshairAction->setChecked(viewLayout->crosshairShown());
    connect(crosshairAction, &QAction::toggled, viewLayout, &ViewLayout::setCrosshairShown);
    planeOutlinesAction = viewMenu->addAction(tr("Schnitt&ebenen im 3D-Bild zeigen"));
    planeOutlinesAction->setShortcut(QKeySequence(Qt::Key_E));
    planeOutlinesAction->setCheckable(true);
    planeOutlinesAction->setChecked(viewLayout->planeOutlinesShown());
    connect(planeOutlinesAction, &QAction::toggled, viewLayout, &ViewLayout::setPlaneOutlinesShown);
    const std::pair<QAction *, const char *> names[] = {{oneViewAction, "oneViewAction"},
                                                        {fourViewsAction, "fourViewsAction"},
                                                        {crosshairAction, "crosshairAction"},
                                                        {planeOutlinesAction, "planeOutlinesAction"}};
    for (const auto &entry : names)
        entry.first->setObjectName(QLatin1String(entry.second));
}

void Quarnel::setFourViews(bool four)
{
    // The hidden one takes no room; the main view stays, holding the textures all views draw from.
    viewGroupBox->setVisible(!four);
    viewLayout->setVisible(four);
    (four ? fourViewsAction : oneViewAction)->setChecked(true);
    showLayoutSliceOnSlider();
    layoutReadoutSource = viewLayout->sliceView(chosenAxis());
    viewReadoutLabel->setText(four ? layoutReadoutSource->readout() : glWidget->readout());
}

SliceAxis Quarnel::chosenAxis() const
{
    return xDirectionRadioButton->isChecked()   ? SliceAxis::X
           : yDirectionRadioButton->isChecked() ? SliceAxis::Y
                                                : SliceAxis::Z;
}

void Quarnel::showLayoutSliceOnSlider()
{
    if (viewLayout->isVisible())
        sliceSlider->setValue(viewLayout->sliceView(chosenAxis())->sliceGeometry().index);
}
