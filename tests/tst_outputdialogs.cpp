// The window's buttons for screenshots of a chosen size and for films: where they are, the
// dialogs' defaults and buttons, the progress with its cancel button, and what the status bar says.
#include <GL/glew.h>

#include "app/filmwriter.h"
#include "app/outputdialogs.h"
#include "tests/support/filedialoganswers.h"
#include "tests/support/filesystems.h"
#include "tests/support/mainwindow.h"
#include "tests/support/viewloading.h"
#include "tests/support/viewreference.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressDialog>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Sorted, so a comparison with a fixed list does not depend on the order in which the box hands
// out its buttons. The dialog must contain a QDialogButtonBox, as the result of findChild is used
// unchecked.
QStringList buttonTexts(QDialog *dialog)
{
    QStringList texts;
    for (QAbstractButton *button : dialog->findChild<QDialogButtonBox *>()->buttons())
        texts << button->text();
    texts.sort();
    return texts;
}

// Fills the next dialog of type T by `fill` and presses its save button.
template <class T> void answerDialog(std::function<void(T *)> fill)
{
    // The timer fires only once an event loop runs, so this has to be called before the click that
    // opens the dialog: that click blocks, and the dialog's own loop then runs the answer. `fill`
    // is captured by value because this function has returned by then; whatever `fill` itself
    // refers to must live until the click returns.
    QTimer::singleShot(0, [fill] {
        T *dialog = waitForModal<T>();
        if (!dialog) {
            // Only a warning: the checks after the click have to show that nothing was answered.
            qWarning("no dialog appeared");
            return;
        }
        fill(dialog);
        // Found by its standard role, so the button's German text does not matter here.
        dialog->template findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
}

} // namespace

// All tests share one window, set up once in initTestCase, so a test that changes the view's size
// or its volume changes what the later ones see.
class TestOutputDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        ConsoleCapture quiet;
        // A failure here makes Qt Test skip the test functions, none of which then runs on an
        // empty view.
        QVERIFY(showIn(shown.view, constantVolume(16, 16, 16)));
        shown.view->setTransferFunction(whiteTable());
    }

    // Under the view, beside the line of its slice and probe, where they take no room from the
    // side column: the view keeps its size.
    void buttons()
    {
        QPushButton *sized = child<QPushButton>(shown.window, "sizedScreenshotButton");
        QPushButton *film = child<QPushButton>(shown.window, "filmButton");
        QCOMPARE(sized->text(), QString("Screenshot in Größe..."));
        QCOMPARE(film->text(), QString("Film speichern..."));
        QPushButton *oneClick = child<QPushButton>(shown.window, "screenshotButton");
        QCOMPARE(oneClick->text(), QString("Screenshot speichern..."));
        QVERIFY(sized->isVisible() && film->isVisible());
        // Below the view, at its right.
        QVERIFY(sized->mapTo(&shown.window, QPoint()).y() >= shown.view->mapTo(&shown.window, QPoint()).y() + shown.view->height());
        // Positions are mapped to the window because the widgets may have different parents. With
        // a view 700 wide, the button has to start more than 350 pixels right of the view's left
        // edge.
        QVERIFY(film->mapTo(&shown.window, QPoint()).x() > shown.view->mapTo(&shown.window, QPoint()).x() + shown.view->width() / 2);
        QCOMPARE(film->mapTo(&shown.window, QPoint()).y(), sized->mapTo(&shown.window, QPoint()).y());
        QCOMPARE(shown.view->size(), QSize(700, 700));
        QWidget *tabs = child<QWidget>(shown.window, "renderTabWidget");
        // The side column is not squeezed below what its tabs need.
        QVERIFY(tabs->height() >= tabs->minimumSizeHint().height());
    }

    void screenshotDialogDefaults()
    {
        // Width and height differ, so swapping them would show.
        ScreenshotDialog dialog(QSize(700, 702), "/some/folder");
        QCOMPARE(dialog.pictureSize(), QSize(700, 702));
        QCOMPARE(dialog.folder(), QString("/some/folder"));
        QCOMPARE(buttonTexts(&dialog), (QStringList{"Abbrechen", "Speichern"}));
        // Nothing beyond what the offscreen target can draw.
        dialog.findChild<QSpinBox *>("widthSpinBox")->setValue(9000);
        // The spin boxes clamp what is set: 9000 becomes 4096 and 0 becomes 1.
        dialog.findChild<QSpinBox *>("heightSpinBox")->setValue(0);
        QCOMPARE(dialog.pictureSize(), QSize(4096, 1));
    }

    void filmDialogDefaults()
    {
        // Only the width is odd, so 701 has to become 700 while the height stays as it is.
        FilmDialog dialog(QSize(701, 700), "/some/film.mp4");
        const FilmRequest request = dialog.request();
        QCOMPARE(request.frames, 120);
        QCOMPARE(request.framesPerSecond, 30);
        // A video's sides are even.
        QCOMPARE(QSize(request.width, request.height), QSize(700, 700));
        QCOMPARE(request.path, std::string("/some/film.mp4"));
        QCOMPARE(int(request.format), int(filmVideoAvailable() ? FilmFormat::Video : FilmFormat::PngFrames));
        // 120 frames at 30 per second last 4 seconds; the expected text has a decimal comma.
        QCOMPARE(dialog.findChild<QLabel *>("durationLabel")->text(), QString("4,0 s"));
        dialog.findChild<QSpinBox *>("framesSpinBox")->setValue(90);
        dialog.findChild<QSpinBox *>("framesPerSecondSpinBox")->setValue(24);
        // 90 / 24 = 3.75, shown rounded to one decimal.
        QCOMPARE(dialog.findChild<QLabel *>("durationLabel")->text(), QString("3,8 s"));
        QCOMPARE(buttonTexts(&dialog), (QStringList{"Abbrechen", "Speichern"}));
        if (filmVideoAvailable()) {
            // PNG frames are named after the film without its ending, and back.
            QComboBox *format = dialog.findChild<QComboBox *>("filmFormatComboBox");
            // Index 1 is PNG frames and 0 is video. `request` above keeps the earlier values, so
            // the dialog is asked again after each change.
            format->setCurrentIndex(1);
            QCOMPARE(dialog.request().path, std::string("/some/film"));
            QCOMPARE(int(dialog.request().format), int(FilmFormat::PngFrames));
            format->setCurrentIndex(0);
            QCOMPARE(dialog.request().path, std::string("/some/film.mp4"));
        }
    }

    void sizedScreenshotFromItsButton()
    {
        QTemporaryDir folder;
        answerDialog<ScreenshotDialog>([&](ScreenshotDialog *dialog) {
            dialog->findChild<QSpinBox *>("widthSpinBox")->setValue(1024);
            dialog->findChild<QSpinBox *>("heightSpinBox")->setValue(512);
            dialog->findChild<QLineEdit *>("folderEdit")->setText(folder.path());
        });
        ConsoleCapture quiet;
        // The click returns only after the dialog is answered and the picture is saved, so the
        // file can be checked at once.
        child<QPushButton>(shown.window, "sizedScreenshotButton")->click();
        const QString name = QDir(folder.path()).absoluteFilePath("0000.png");
        // A missing or unreadable file gives a null image of size 0 x 0, so this also fails if
        // nothing was written.
        QCOMPARE(QImage(name).size(), QSize(1024, 512));
        QCOMPARE(shown.status->currentMessage(), QString("Screenshot gespeichert: %1").arg(name));
    }

    void filmFromItsButton_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("written") << false;
        QTest::newRow("cancelled by the progress dialog's button") << true;
    }

    void filmFromItsButton()
    {
        QFETCH(bool, cancel);
        QTemporaryDir folder;
        // Without video the path is the stem of the frames' names and has no ending.
        const QString film = QDir(folder.path()).filePath(filmVideoAvailable() ? "turn.mp4" : "turn");
        answerDialog<FilmDialog>([&](FilmDialog *dialog) {
            dialog->findChild<QSpinBox *>("framesSpinBox")->setValue(6);
            dialog->findChild<QSpinBox *>("widthSpinBox")->setValue(64);
            dialog->findChild<QSpinBox *>("heightSpinBox")->setValue(64);
            dialog->findChild<QLineEdit *>("filmPathEdit")->setText(film);
        });
        // Set by the poll below and afterwards only tested for null: the dialog may be gone once
        // the film button's click returns, which is also why its button text is copied while it is
        // up.
        QProgressDialog *seen = nullptr;
        QString cancelText;
        // The progress dialog comes while the film is written; its button cancels it.
        QTimer poll;
        // The timer fires only when events are handled while the film is written. The lambda
        // refers to locals declared before `poll`, which therefore outlive it.
        connect(&poll, &QTimer::timeout, [&] {
            // Once the dialog has been seen, later ticks do nothing, so cancel is pressed at most
            // once.
            if (seen)
                return;
            seen = shown.window.findChild<QProgressDialog *>("filmProgressDialog");
            if (seen) {
                cancelText = seen->findChild<QPushButton *>()->text();
                if (cancel)
                    seen->findChild<QPushButton *>()->click();
            }
        });
        poll.start(1);
        ConsoleCapture quiet;
        child<QPushButton>(shown.window, "filmButton")->click();
        poll.stop();
        QVERIFY(seen);
        QCOMPARE(cancelText, QString("Abbrechen"));
        if (cancel) {
            QCOMPARE(shown.status->currentMessage(), QString("Film abgebrochen, keine Datei gespeichert"));
            // Hidden entries count too, so a leftover partial file under a hidden name would fail
            // the test.
            QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        } else if (filmVideoAvailable()) {
            QCOMPARE(shown.status->currentMessage(), QString("Film gespeichert: %1").arg(film));
            QVERIFY(QFileInfo(film).size() > 0);
        } else {
            // The message names the first frame only, numbered from 0000, and the count of all
            // six.
            QCOMPARE(shown.status->currentMessage(), QString("Film gespeichert: 6 Bilder %1_0000.png ...").arg(film));
        }
    }

private:
    QTemporaryDir dir;
    ShownMainWindow shown;
};

// Creates the QApplication before the test object, whose window member needs one.
QTEST_MAIN(TestOutputDialogs)
#include "tst_outputdialogs.moc"
