/*
 * Builds two forms, one for a screenshot and one for a film, and hands back what was entered. The
 * input widgets hold all the state: a constructor fills them, the slots rewrite them while the
 * dialog is open, and the getters read them on demand, so a caller asks for the result while the
 * dialog object still exists. Nothing is drawn or written to disk here. The helpers at the top
 * give both dialogs the same pixel boxes, path rows and buttons.
 */
#include "app/outputdialogs.h"

#include "render/glwidget.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>

namespace {

// The range has to be set before the value: a new QSpinBox ends at 99 and would cut a start value
// of 700 down to that.
QSpinBox *sideBox(const char *name, int value, int minimum, int step)
{
    auto *box = new QSpinBox;
    box->setObjectName(QLatin1String(name));
    box->setRange(minimum, GLWidget::maxOffscreenSide);
    box->setSingleStep(step);
    box->setValue(value);
    box->setSuffix(QStringLiteral(" px"));
    return box;
}

// Save and cancel, in the program's words whatever language Qt's own buttons speak.
QDialogButtonBox *buttons(QDialog *dialog)
{
    auto *box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    box->button(QDialogButtonBox::Ok)->setText(QObject::tr("Speichern"));
    box->button(QDialogButtonBox::Cancel)->setText(QObject::tr("Abbrechen"));
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return box;
}

// Both widgets arrive without a parent. The row's layout makes them children of the row, which in
// turn becomes the dialog's child once it is added to the form.
QWidget *withChooser(QLineEdit *edit, QPushButton *choose)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(edit);
    layout->addWidget(choose);
    return row;
}

} // namespace

ScreenshotDialog::ScreenshotDialog(QSize viewPixels, const QString &folder, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(tr("Screenshot in wählbarer Größe speichern"));
    // The bounds keep a view without any extent usable: a width of 0 starts the box at 1.
    widthBox = sideBox("widthSpinBox", qBound(1, viewPixels.width(), GLWidget::maxOffscreenSide), 1, 1);
    heightBox = sideBox("heightSpinBox", qBound(1, viewPixels.height(), GLWidget::maxOffscreenSide), 1, 1);
    folderEdit = new QLineEdit(folder);
    folderEdit->setObjectName(QStringLiteral("folderEdit"));
    folderEdit->setMinimumWidth(320);
    auto *choose = new QPushButton(tr("Auswählen..."));
    connect(choose, SIGNAL(clicked()), this, SLOT(chooseFolder()));

    // Constructed on the dialog, the form becomes its layout, and each row added gives its
    // parentless widgets to the dialog, which deletes them with itself.
    auto *form = new QFormLayout(this);
    form->addRow(tr("Breite:"), widthBox);
    form->addRow(tr("Höhe:"), heightBox);
    form->addRow(tr("Ordner:"), withChooser(folderEdit, choose));
    form->addRow(new QLabel(tr("Das Bild erhält den nächsten freien Namen 0000.png ... 9998.png im Ordner.")));
    form->addRow(buttons(this));
}

QSize ScreenshotDialog::pictureSize() const
{
    return QSize(widthBox->value(), heightBox->value());
}

QString ScreenshotDialog::folder() const
{
    return folderEdit->text();
}

void ScreenshotDialog::chooseFolder()
{
    // A cancelled chooser returns an empty string, and the folder entered before then stays.
    const QString chosen = QFileDialog::getExistingDirectory(this, tr("Ordner für den Screenshot"), folderEdit->text());
    if (!chosen.isEmpty())
        folderEdit->setText(chosen);
}

FilmDialog::FilmDialog(QSize viewPixels, const QString &path, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(tr("Film speichern"));
    // The start values come from a default-constructed request, so they are kept in one place; the
    // ranges set below would clamp a default outside them.
    const FilmRequest defaults;
    framesBox = new QSpinBox;
    framesBox->setObjectName(QStringLiteral("framesSpinBox"));
    framesBox->setRange(2, 3600);
    framesBox->setValue(defaults.frames);
    rateBox = new QSpinBox;
    rateBox->setObjectName(QStringLiteral("framesPerSecondSpinBox"));
    rateBox->setRange(1, 120);
    rateBox->setValue(defaults.framesPerSecond);
    durationLabel = new QLabel;
    durationLabel->setObjectName(QStringLiteral("durationLabel"));
    // Connected once both boxes have their values and the label exists, since the slot uses all
    // three. The call at the end of the constructor fills the label the first time.
    connect(framesBox, SIGNAL(valueChanged(int)), this, SLOT(showDuration()));
    connect(rateBox, SIGNAL(valueChanged(int)), this, SLOT(showDuration()));
    // A video's 4:2:0 colours need even sides.
    auto even = [](int side) { return qBound(16, side - side % 2, GLWidget::maxOffscreenSide); };
    // A view 701 pixels wide starts at 701 - 1 = 700, one 9 pixels wide is raised from 8 to 16.
    // The step of 2 keeps the arrows on even sides from there.
    widthBox = sideBox("widthSpinBox", even(viewPixels.width()), 16, 2);
    heightBox = sideBox("heightSpinBox", even(viewPixels.height()), 16, 2);
    formatBox = new QComboBox;
    formatBox->setObjectName(QStringLiteral("filmFormatComboBox"));
    // Each entry carries its format as item data, and readers go by that data and not by the
    // index, which shifts when the video entry is left out.
    if (filmVideoAvailable())
        formatBox->addItem(tr("MP4-Video (H.264)"), int(FilmFormat::Video));
    formatBox->addItem(tr("Nummerierte PNG-Bilder"), int(FilmFormat::PngFrames));
    // Must follow the addItem calls: the first one moves the current index from -1 to 0, and the
    // slot would then run while pathEdit is still null.
    connect(formatBox, SIGNAL(currentIndexChanged(int)), this, SLOT(formatChosen()));
    pathEdit = new QLineEdit(path);
    pathEdit->setObjectName(QStringLiteral("filmPathEdit"));
    pathEdit->setMinimumWidth(320);
    auto *choose = new QPushButton(tr("Auswählen..."));
    connect(choose, SIGNAL(clicked()), this, SLOT(chooseFile()));

    auto *form = new QFormLayout(this);
    form->addRow(tr("Bilder:"), framesBox);
    form->addRow(tr("Bilder pro Sekunde:"), rateBox);
    form->addRow(tr("Dauer:"), durationLabel);
    form->addRow(tr("Breite:"), widthBox);
    form->addRow(tr("Höhe:"), heightBox);
    form->addRow(tr("Format:"), formatBox);
    form->addRow(tr("Datei:"), withChooser(pathEdit, choose));
    if (!filmVideoAvailable())
        form->addRow(new QLabel(tr("Ohne FFmpeg gebaut: der Film wird als nummerierte PNG-Bilder gespeichert.")));
    form->addRow(new QLabel(tr("Das Volumen dreht sich einmal um die senkrechte Achse.")));
    form->addRow(buttons(this));
    showDuration();
}

FilmRequest FilmDialog::request() const
{
    FilmRequest request;
    // The path leaves Qt here as bytes in the encoding the file system uses for names.
    request.path = QFile::encodeName(pathEdit->text()).toStdString();
    request.format = FilmFormat(formatBox->currentData().toInt());
    request.frames = framesBox->value();
    request.framesPerSecond = rateBox->value();
    request.width = widthBox->value();
    request.height = heightBox->value();
    return request;
}

void FilmDialog::showDuration()
{
    // The cast avoids an integer division: 100 frames at 30 per second give 3,3 s instead of 3.
    // The rate box starts at 1, so the divisor is never zero.
    const double seconds = double(framesBox->value()) / rateBox->value();
    durationLabel->setText(tr("%1 s").arg(QLocale(QLocale::German).toString(seconds, 'f', 1)));
}

void FilmDialog::formatChosen()
{
    // The file's ending follows the format; the frames of a PNG film are named after it.
    QString path = pathEdit->text();
    // Choosing video turns "film" into "film.mp4"; choosing PNG cuts those four characters off
    // again, in either letter case. Any other ending, as in "film.avi", is left alone both ways.
    const bool video = FilmFormat(formatBox->currentData().toInt()) == FilmFormat::Video;
    const QFileInfo info(path);
    if (video && info.suffix().isEmpty())
        pathEdit->setText(path + QStringLiteral(".mp4"));
    else if (!video && info.suffix().compare(QLatin1String("mp4"), Qt::CaseInsensitive) == 0)
        pathEdit->setText(path.left(path.size() - 4));
}

void FilmDialog::chooseFile()
{
    const bool video = FilmFormat(formatBox->currentData().toInt()) == FilmFormat::Video;
    // The current format only picks the name filter. An empty result means the user cancelled, and
    // the path is kept.
    const QString chosen = QFileDialog::getSaveFileName(
        this, tr("Film speichern"), pathEdit->text(),
        video ? tr("MP4-Video (*.mp4)") : tr("PNG-Bilder (*.png)"));
    if (!chosen.isEmpty())
        pathEdit->setText(chosen);
}
