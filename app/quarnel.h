#ifndef QUARNEL_APP_QUARNEL_H
#define QUARNEL_APP_QUARNEL_H

#include "app/document.h"
#include "app/usersettings.h"
#include "render/viewsettings.h"

#include <QWidget>

class GLWidget;
class QAction;
class QCheckBox;
class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QShortcut;
class QSlider;
class QStatusBar;
class QTabWidget;
class TransferWidget;
class VolumeLoading;
class WindowLevelPanel;
class ViewLayout;

// The main window: the menu, the rendering view, the control column beside it and the
// transfer-function editor below. It owns no data beyond its widgets and wires them together.
class Quarnel : public QWidget
{
    Q_OBJECT

public:
    explicit Quarnel(QWidget *parent = nullptr);

signals:
    void directionChangedTo(int);

public slots:
    void changeSliderRange(int min, int max);
    void resetSettings();
    // Opens a file named on the command line or dropped onto the window: a project or transfer
    // file (told by its content) or a volume in any of the readable formats.
    void openFile(const QString &path);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    // A window closed while a volume loads ends the load first.
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private slots:
    void openVolume();
    void openProject();
    void saveProject();
    void saveScreenshot();
    // A screenshot of a chosen size in a chosen folder, and a film of one turn (app/quarneloutput.cpp).
    void saveSizedScreenshot();
    void saveFilm();
    void directionChanged(bool checked);
    void transferChanged();
    // The cancel button beside the progress bar, and Escape: ends the running load, which keeps
    // the volume on view.
    void cancelLoad();
    // Shows the four-view layout in place of the single view, or the single view again.
    void setFourViews(bool four);
    // The time slider: shows that volume of a file of several, the view left as it is.
    void showTimePoint(int timePoint);

private:
    void createMenu();
    void createViewGroup();
    void createDataPanel();
    void createSlicePanel();
    void createVolumePanel();
    void createRenderTabs();
    void createTransferGroup();
    void createStatusBar();
    // The four-view layout beside the single view (hidden at first) and the menu "Ansicht".
    void createViewLayout();
    // The slice direction picked in the slice panel.
    SliceAxis chosenAxis() const;
    // In the four-view layout the slice slider shows the slice of the view of that direction.
    void showLayoutSliceOnSlider();
    // The buttons of sized screenshots and films, in one row.
    QWidget *createOutputButtons();
    // The view whose picture the screenshots and films take: the 3D view in the four-view layout.
    GLWidget *pictureView() const;

    // The work of openVolume and openProject once a path is known.
    bool loadVolumeFile(const QString &path);
    void loadProjectFile(const QString &path);
    // True, with a word in the status bar, while a load runs: a second one is refused.
    bool refuseWhileLoading(const QString &path);
    // Shows an outcome in the status bar until the next one.
    void showStatus(const QString &text);
    // Tells at the start where saves that were ended half-way left the earlier content of a file.
    void reportInterruptedSaves();

    // What is remembered between runs (app/quarnelsettings.cpp); nothing without settings.
    void createSettingsEntries();
    void fillRecentMenu();
    void rememberFile(const QString &path);
    void openRecentFile(const QString &path);
    void restoreSettings();
    void saveSettings();
    QString dialogFolder(const QString &dialog) const;
    void rememberDialogFolder(const QString &dialog, const QString &chosenFile);

    QMenuBar *menuBar = nullptr;
    QGroupBox *viewGroupBox = nullptr;
    QGroupBox *dataGroupBox = nullptr;
    QGroupBox *transferGroupBox = nullptr;
    QTabWidget *renderTabWidget = nullptr;
    QWidget *slicePage = nullptr;
    QWidget *volumePage = nullptr;
    QMenu *fileMenu = nullptr;
    QAction *quitAction = nullptr;
    GLWidget *glWidget = nullptr;
    QRadioButton *zDirectionRadioButton = nullptr;
    QRadioButton *yDirectionRadioButton = nullptr;
    QRadioButton *xDirectionRadioButton = nullptr;
    QSlider *sliceSlider = nullptr;
    QCheckBox *lightCheckBox = nullptr;
    QCheckBox *projectionCheckBox = nullptr;
    QComboBox *renderModeComboBox = nullptr;
    QDoubleSpinBox *stepSizeSpinBox = nullptr;
    QRadioButton *frontToBackRadioButton = nullptr;
    QRadioButton *backToFrontRadioButton = nullptr;
    QSlider *xPlaneSlider = nullptr;
    QSlider *yPlaneSlider = nullptr;
    QSlider *zPlaneSlider = nullptr;
    QPushButton *resetButton = nullptr;
    TransferWidget *transferWidget = nullptr;
    QLineEdit *volumePathEdit = nullptr;
    QPushButton *openVolumeButton = nullptr;
    QLineEdit *projectPathEdit = nullptr;
    QPushButton *openProjectButton = nullptr;
    QPushButton *saveProjectButton = nullptr;
    QCheckBox *transferOnlyCheckBox = nullptr;
    QPushButton *screenshotButton = nullptr;
    QStatusBar *statusBar = nullptr;
    QProgressBar *loadProgressBar = nullptr;
    QPushButton *cancelLoadButton = nullptr;
    QShortcut *cancelShortcut = nullptr;
    // Set while a volume loads: the file is read on another thread and the window answers
    // meanwhile, but nothing may start a second load.
    bool loading = false;
    bool loadCancelled = false;
    // A file of several volumes: the slider that picks one, hidden for files of one volume; and
    // the volume the running load reads (-1: a file opened anew, from its first volume).
    QLabel *timeLabel = nullptr;
    QSlider *timeSlider = nullptr;
    QLabel *timeValueLabel = nullptr;
    int steppingTo = -1;
    void showTimeSlider();
    Document document;
    VolumeLoading *loader = nullptr;
    UserSettings settings;
    // The first show fits the view's room to its start size, unless the user's geometry came back.
    bool shownOnce = false;
    bool windowGeometryRestored = false;
    QMenu *recentMenu = nullptr;
    QAction *keepRenderSettingsAction = nullptr;
    // The slice panel's grey window, the line under the view, and the menu of the editor's undo.
    WindowLevelPanel *windowLevelPanel = nullptr;
    QLabel *viewReadoutLabel = nullptr;
    // The rows under the view area, shared by both layouts: the time slider, the readout line and
    // the buttons of sized screenshots and films.
    QWidget *viewFooter = nullptr;
    // In the four-view layout, the slice view whose line the readout shows: the one the mouse came
    // over last, at first the one of the slice panel's direction.
    GLWidget *layoutReadoutSource = nullptr;
    QMenu *editMenu = nullptr;
    ViewLayout *viewLayout = nullptr;
    QMenu *viewMenu = nullptr;
    QAction *fourViewsAction = nullptr;
    QAction *oneViewAction = nullptr;
    QAction *crosshairAction = nullptr;
    QAction *planeOutlinesAction = nullptr;
};

#endif
