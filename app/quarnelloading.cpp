// The main window's side of loading a volume: the read runs on another thread while the window
// answers, with its progress, a cancel button and Escape, and the outcome in the status bar.
#include "app/quarnel.h"

#include "app/patientstatus.h"
#include "app/viewlayout.h"
#include "app/volumeloading.h"
#include "app/windowlevelpanel.h"
#include "io/levels.h"
#include "render/glwidget.h"
#include "transfer/histogram.h"
#include "transfer/transferwidget.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QLabel>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>

namespace {

// The editor shows where the loaded volume's values lie and what its axis ends stand for; the
// slice panel's window starts from the same histogram.
void showVolumeInEditor(TransferWidget *editor, WindowLevelPanel *windowPanel, const Volume &volume)
{
    std::vector<uint64_t> histogram = computeHistogram(volume.voxels.data(), volume.voxels.size());
    // A step through a series keeps the user's window (null here).
    if (windowPanel)
        windowPanel->showVolume(volume, histogram);
    editor->setHistogram(std::move(histogram));
    editor->setValueRange(volume.valueAtZero, volume.valueAtOne);
}

} // namespace

bool Quarnel::refuseWhileLoading(const QString &path)
{
    if (!loading)
        return false;
    showStatus(path.isEmpty() ? tr("Es wird noch geladen.")
                              : tr("Es wird noch geladen; '%1' wurde nicht geöffnet.").arg(path));
    return true;
}

void Quarnel::openVolume()
{
    if (refuseWhileLoading(QString()))
        return;
    volumePathEdit->setText(QFileDialog::getOpenFileName(this, QString(), dialogFolder("volume"), QString()));
    const QString path = volumePathEdit->text();
    if (path.isEmpty())
        return;
    rememberDialogFolder("volume", path);
    loadVolumeFile(path);
}

bool Quarnel::loadVolumeFile(const QString &path)
{
    if (refuseWhileLoading(path))
        return false;
    loading = true;
    loadCancelled = false;
    cancelShortcut->setEnabled(true);
    // The file is read on another thread; this one goes on answering the window until the view has
    // the new volume. A load that takes more than a moment shows its progress and a cancel button.
    QElapsedTimer clock;
    clock.start();
    QTimer progressTimer;
    connect(&progressTimer, &QTimer::timeout, this, [this, &clock] {
        if (clock.elapsed() < 300)
            return;
        if (!loadProgressBar->isVisible()) {
            loadProgressBar->show();
            cancelLoadButton->show();
        }
        loadProgressBar->setValue(loader->percent());
    });
    progressTimer.start(50);
    QEventLoop waiting;
    connect(loader, &VolumeLoading::finished, &waiting, &QEventLoop::quit);
    // The platform's file-name encoding, so names outside ASCII open. The view's largest texture
    // side lets the reader refuse a volume no view could show before it reads the voxels.
    // A step in time reads another volume of the file on view, through the series' range.
    const bool stepping = steppingTo >= 0 && document.volume;
    const double seriesRange[2] = {stepping ? document.volume->valueAtZero : 0.0,
                                   stepping ? document.volume->valueAtOne : 0.0};
    if (loader->start(QFile::encodeName(path).toStdString(), glWidget->maxTextureSide(), stepping ? steppingTo : 0,
                      stepping ? seriesRange : nullptr)
        && loader->isRunning())
        waiting.exec();
    // The loop also ends when the application quits: the load then ends here.
    if (loader->isRunning()) {
        loader->cancel();
        loader->wait();
    }
    const LoadResult &result = loader->result();
    std::string reason = result.reason;
    bool loaded = false;
    if (result.ok()) {
        std::shared_ptr<const Volume> shown = result.volume;
        loaded = glWidget->loadVolume(shown, &reason, !stepping);
        // A volume the GL could not store goes to it once more at the next coarser level, made
        // from the one in memory, until one fits.
        while (!loaded) {
            std::shared_ptr<const Volume> coarser = nextLevel(*shown);
            if (!coarser)
                break;
            shown = std::move(coarser);
            loader->forgetVolume(); // the finer one goes once nothing holds it
            loaded = glWidget->loadVolume(shown, &reason, !stepping);
            if (loaded)
                printLevelLines(*shown);
        }
        // A volume the view could not take is not kept either: the view is empty then.
        document.volume = loaded ? shown : nullptr;
        viewLayout->showVolume(document.volume);
    } else {
        // A refused file leaves the volume on view as it was, shown once more where the user left it.
        glWidget->showVolumeAgain();
    }
    progressTimer.stop();
    loadProgressBar->hide();
    cancelLoadButton->hide();
    cancelShortcut->setEnabled(false);
    loading = false;

    // The field names the volume the view shows: a refused or cancelled file gives way to it
    // again, so that a project saved now names what the user sees.
    if (loaded)
        document.volumePath = path;
    // X, Y and Z name the patient's planes for a volume with a patient frame.
    const bool patientFrame = document.volume && document.volume->patientFrame;
    QRadioButton *const directions[3] = {xDirectionRadioButton, yDirectionRadioButton, zDirectionRadioButton};
    for (int k = 0; k < 3; ++k)
        directions[k]->setText(sliceDirectionName(k, patientFrame));
    showTimeSlider();
    volumePathEdit->setText(document.volumePath);
    if (!loaded && loadCancelled) {
        showStatus(tr("Laden abgebrochen: %1").arg(path));
        return false;
    }
    if (loaded && stepping) {
        const Volume &volume = *document.volume;
        showVolumeInEditor(transferWidget, nullptr, volume);
        showStatus(tr("Zeitpunkt %1 von %2 geladen: %3").arg(volume.timePoint + 1).arg(volume.timePoints).arg(path));
    } else if (loaded) {
        const Volume &volume = *document.volume;
        showVolumeInEditor(transferWidget, windowLevelPanel, volume);
        // The design's title, then the file on view.
        setWindowTitle(tr("Visualisierung - 1. Beispiel") + QStringLiteral(" - ") + QFileInfo(path).fileName());
        QString status = tr("Volumen geladen: %1 (%2 x %3 x %4)")
                             .arg(path)
                             .arg(volume.width)
                             .arg(volume.height)
                             .arg(volume.depth);
        const std::string level = levelText(volume);
        if (!level.empty())
            status += QStringLiteral(". ") + QString::fromStdString(level);
        const QString remarks = patientRemarks(volume);
        if (!remarks.isEmpty())
            status += QStringLiteral(". ") + remarks;
        showStatus(status);
        rememberFile(path);
    } else {
        showStatus(tr("Fehler beim Laden: %1").arg(QString::fromLocal8Bit(reason.c_str())));
    }
    return loaded;
}

void Quarnel::cancelLoad()
{
    if (!loading)
        return;
    loadCancelled = true;
    loader->cancel();
}

void Quarnel::showTimeSlider()
{
    const int count = document.volume ? document.volume->timePoints : 1;
    const bool several = count > 1;
    timeLabel->setVisible(several);
    timeSlider->setVisible(several);
    timeValueLabel->setVisible(several);
    if (!several)
        return;
    const int shown = document.volume->timePoint;
    {
        const QSignalBlocker quiet(timeSlider);
        timeSlider->setRange(0, count - 1);
        timeSlider->setValue(shown);
    }
    timeValueLabel->setText(tr("%1 von %2").arg(shown + 1).arg(count));
}

void Quarnel::showTimePoint(int timePoint)
{
    if (!document.volume || document.volume->timePoints <= 1 || timePoint == document.volume->timePoint)
        return;
    // A step while a volume loads waits for it.
    if (loading) {
        QTimer::singleShot(50, this, [this, timePoint] { showTimePoint(timePoint); });
        return;
    }
    steppingTo = timePoint;
    loadVolumeFile(document.volumePath);
    steppingTo = -1;
}
