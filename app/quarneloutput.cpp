// The window's side of screenshots and films: the one-click screenshot of the view on show, and
// pictures and films at a size of their own with their dialogs, the progress of a film and the
// status bar.
#include "app/quarnel.h"

#include "app/filmrecording.h"
#include "app/layoutviews.h"
#include "app/outputdialogs.h"
#include "app/viewlayout.h"
#include "render/glwidget.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QPushButton>
#include <QProgressDialog>

// The row has no parent, so whoever calls this must put it into a layout or give it one. Its two
// buttons belong to the row through its layout, and no member keeps them: outside this method they
// can be found only by object name. The string-based connections are resolved at run time, so a
// renamed slot has to be renamed here too.
QWidget *Quarnel::createOutputButtons()
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *sized = new QPushButton(tr("Screenshot in Größe..."));
    sized->setObjectName(QStringLiteral("sizedScreenshotButton"));
    sized->setToolTip(tr("Screenshot in wählbarer Größe und in einem wählbaren Ordner speichern"));
    connect(sized, SIGNAL(clicked()), this, SLOT(saveSizedScreenshot()));
    auto *film = new QPushButton(tr("Film speichern..."));
    film->setObjectName(QStringLiteral("filmButton"));
    film->setToolTip(tr("Eine Drehung des Volumens als Film speichern"));
    connect(film, SIGNAL(clicked()), this, SLOT(saveFilm()));
    layout->addWidget(sized);
    layout->addWidget(film);
    return row;
}

// isVisible() is true only when the window itself is shown as well, so before the first show this
// gives the single view even if four views are chosen.
GLWidget *Quarnel::pictureView() const
{
    // The single view stays behind the layout, holding the textures, but is not what is seen.
    if (viewLayout->isVisible())
        return viewLayout->rayView();
    return glWidget;
}

void Quarnel::saveSizedScreenshot()
{
    GLWidget *shown = pictureView();
    // The dialog gets the view's size in pixels and the working directory as its starting values.
    ScreenshotDialog dialog(QSize(shown->pixelWidth(), shown->pixelHeight()), QDir::currentPath(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QSize size = dialog.pictureSize();
    // The same message string carries the outcome either way: it is shown after "gespeichert" on
    // success and after "fehlgeschlagen" on failure.
    if (shown->writeScreenshot(dialog.folder(), size.width(), size.height()))
        showStatus(tr("Screenshot gespeichert: %1").arg(QString::fromLocal8Bit(shown->screenshotMessage().c_str())));
    else
        showStatus(tr("Screenshot fehlgeschlagen: %1").arg(QString::fromLocal8Bit(shown->screenshotMessage().c_str())));
}

void Quarnel::saveFilm()
{
    // A volume that arrived half-way would be in the rest of the frames.
    if (refuseWhileLoading(QString()))
        return;
    // With the working directory /tmp this gives /tmp/film.mp4 where video can be written, and
    // /tmp/film otherwise.
    const QString start = QDir::current().absoluteFilePath(filmVideoAvailable() ? QStringLiteral("film.mp4")
                                                                                : QStringLiteral("film"));
    GLWidget *shown = pictureView();
    FilmDialog dialog(QSize(shown->pixelWidth(), shown->pixelHeight()), start, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const FilmRequest request = dialog.request();
    QProgressDialog progress(tr("Film wird gespeichert ..."), tr("Abbrechen"), 0, request.frames, this);
    progress.setObjectName(QStringLiteral("filmProgressDialog"));
    progress.setWindowTitle(tr("Film speichern"));
    // The recording handles events between frames; a window-modal dialog keeps the user from
    // changing the main window meanwhile.
    progress.setWindowModality(Qt::WindowModal);
    // Without this, Qt would hold the dialog back for its default delay of four seconds.
    progress.setMinimumDuration(0);
    progress.setValue(0);
    QApplication::processEvents();
    // The callback drives the dialog while this call blocks. Events are handled before
    // wasCanceled() is asked, so a click on the cancel button counts in the same call; returning
    // false asks the recording to stop.
    const FilmOutcome outcome = recordFilm(*shown, request, [&](int done, int frames) {
        progress.setLabelText(tr("Film wird gespeichert: Bild %1 von %2").arg(done).arg(frames));
        progress.setValue(done);
        QApplication::processEvents();
        return !progress.wasCanceled();
    });
    // A recording that fails early leaves the bar short of its maximum, where the dialog does not
    // close by itself.
    progress.reset();
    const QString where = QFile::decodeName(request.path.c_str());
    switch (outcome.result) {
    case FilmOutcome::Written:
        // Single frames are reported by their number and the first file's name, so a written film
        // of this format must list at least one file.
        if (request.format == FilmFormat::PngFrames)
            showStatus(tr("Film gespeichert: %1 Bilder %2 ...").arg(outcome.files.size())
                           .arg(QFile::decodeName(outcome.files.front().c_str())));
        else if (outcome.codecFellBack)
            showStatus(tr("Film gespeichert (ohne H.264-Encoder als %1): %2")
                           .arg(QString::fromStdString(outcome.codec), where));
        else
            showStatus(tr("Film gespeichert: %1").arg(where));
        break;
    case FilmOutcome::Cancelled:
        // An empty message means that nothing was kept; otherwise the message says what the
        // cancelled film left.
        if (outcome.message.empty())
            showStatus(tr("Film abgebrochen, keine Datei gespeichert"));
        else
            showStatus(tr("Film abgebrochen: %1").arg(QString::fromLocal8Bit(outcome.message.c_str())));
        break;
    case FilmOutcome::Failed:
        showStatus(tr("Film fehlgeschlagen: %1").arg(QString::fromLocal8Bit(outcome.message.c_str())));
        break;
    }
}

void Quarnel::saveScreenshot()
{
    // In the four-view layout the picture is its 3D view's.
    GLWidget *shown = pictureView();
    if (shown->writeScreenshot())
        showStatus(tr("Screenshot gespeichert: %1").arg(QString::fromLocal8Bit(shown->screenshotMessage().c_str())));
    else
        showStatus(tr("Screenshot fehlgeschlagen: %1").arg(QString::fromLocal8Bit(shown->screenshotMessage().c_str())));
}
