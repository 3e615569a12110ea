#ifndef QUARNEL_APP_OUTPUTDIALOGS_H
#define QUARNEL_APP_OUTPUTDIALOGS_H

#include "app/filmrecording.h"

#include <QDialog>
#include <QSize>
#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// Asks for the size and the folder of a screenshot drawn offscreen.
class ScreenshotDialog : public QDialog
{
    Q_OBJECT

public:
    // Starts at the view's size in device pixels and the given folder.
    ScreenshotDialog(QSize viewPixels, const QString &folder, QWidget *parent = nullptr);
    QSize pictureSize() const;
    QString folder() const;

private slots:
    void chooseFolder();

private:
    QSpinBox *widthBox = nullptr;
    QSpinBox *heightBox = nullptr;
    QLineEdit *folderEdit = nullptr;
};

// Asks for a film's frames, frame rate, size, format and file.
class FilmDialog : public QDialog
{
    Q_OBJECT

public:
    // Starts at 120 frames at 30 per second, the view's size (made even), and `path`.
    FilmDialog(QSize viewPixels, const QString &path, QWidget *parent = nullptr);
    FilmRequest request() const;

private slots:
    void showDuration();
    void chooseFile();
    void formatChosen();

private:
    QSpinBox *framesBox = nullptr;
    QSpinBox *rateBox = nullptr;
    QLabel *durationLabel = nullptr;
    QSpinBox *widthBox = nullptr;
    QSpinBox *heightBox = nullptr;
    QComboBox *formatBox = nullptr;
    QLineEdit *pathEdit = nullptr;
};

#endif
