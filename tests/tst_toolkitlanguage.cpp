// The toolkit's own dialogs speak the program's language once its translation is installed: the
// file dialogs of opening and saving, the colour dialog of the editor, the question before a file
// is replaced.
#include "app/quarnel.h"
#include "app/translation.h"
#include "tests/support/filedialoganswers.h"

#include <QAction>
#include <QColorDialog>
#include <QComboBox>
#include <QGroupBox>
#include <QMenu>
#include <QTabWidget>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QtTest>

namespace {

// The texts of a dialog's buttons, and of its labels, as shown (mnemonics included).
QStringList buttonTexts(QWidget *dialog)
{
    QStringList texts;
    for (QDialogButtonBox *box : dialog->findChildren<QDialogButtonBox *>())
        for (QAbstractButton *button : box->buttons())
            texts << button->text();
    return texts;
}

QStringList labelTexts(QWidget *dialog)
{
    QStringList texts;
    for (QLabel *label : dialog->findChildren<QLabel *>())
        texts << label->text();
    return texts;
}

// Runs `open` (which shows a modal dialog of type T) and returns what `read` makes of the dialog;
// the dialog is then closed.
template <class T> QStringList whileShown(const std::function<void()> &open, const std::function<QStringList(T *)> &read)
{
    QStringList seen;
    QTimer::singleShot(0, [&seen, read] {
        T *dialog = waitForModal<T>();
        if (!dialog) {
            qWarning("no dialog appeared");
            return;
        }
        seen = read(dialog);
        dialog->reject();
    });
    open();
    return seen;
}

// Every text the main window shows of its own: labels, buttons, group and tab titles, menus and
// their entries, combo box entries, the window title.
QStringList windowTexts()
{
    Quarnel window;
    QStringList texts{window.windowTitle()};
    for (QLabel *w : window.findChildren<QLabel *>())
        texts << w->text();
    for (QAbstractButton *w : window.findChildren<QAbstractButton *>())
        texts << w->text();
    for (QGroupBox *w : window.findChildren<QGroupBox *>())
        texts << w->title();
    for (QMenu *w : window.findChildren<QMenu *>())
        texts << w->title();
    for (QAction *w : window.findChildren<QAction *>())
        texts << w->text();
    for (QTabWidget *w : window.findChildren<QTabWidget *>())
        for (int i = 0; i < w->count(); ++i)
            texts << w->tabText(i);
    for (QComboBox *w : window.findChildren<QComboBox *>())
        for (int i = 0; i < w->count(); ++i)
            texts << w->itemText(i);
    return texts;
}

} // namespace

class TestToolkitLanguage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Qt's own dialogs, as the program shows them without a desktop that offers its own.
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        untranslatedWindow = windowTexts();
        QString error;
        QVERIFY2(installToolkitTranslation(*qApp, &error), qPrintable(error));
    }

    // The program's own texts stay as they are written, English ones included ("Step size:",
    // "Front to Back"): the translation holds only the toolkit's.
    void programTextsStay()
    {
        QVERIFY(untranslatedWindow.contains("Step size:"));
        QCOMPARE(windowTexts(), untranslatedWindow);
    }

    void fileDialogs_data()
    {
        QTest::addColumn<bool>("save");
        QTest::addColumn<QString>("accept");
        QTest::newRow("open") << false << QString::fromUtf8("&Öffnen");
        QTest::newRow("save") << true << QString("S&peichern");
    }
    void fileDialogs()
    {
        QFETCH(bool, save);
        QFETCH(QString, accept);
        const auto open = [save] {
            if (save)
                QFileDialog::getSaveFileName(nullptr, QString(), QString(), QString());
            else
                QFileDialog::getOpenFileName(nullptr, QString(), QString(), QString());
        };
        const QStringList buttons = whileShown<QFileDialog>(open, [](QFileDialog *d) { return buttonTexts(d); });
        QCOMPARE(buttons, QStringList({accept, "Abbrechen"}));
        const QStringList labels = whileShown<QFileDialog>(open, [](QFileDialog *d) { return labelTexts(d); });
        QVERIFY2(labels.contains("Suchen in:"), qPrintable(labels.join(" | ")));
        QVERIFY2(labels.contains("Datei&name:"), qPrintable(labels.join(" | ")));
        QVERIFY2(labels.contains("Dateien des Typs:"), qPrintable(labels.join(" | ")));
    }

    void colourDialog()
    {
        const auto open = [] { QColorDialog::getColor(Qt::white, nullptr); };
        const QStringList seen = whileShown<QColorDialog>(open, [](QColorDialog *d) {
            return QStringList{d->windowTitle()} + buttonTexts(d);
        });
        QCOMPARE(seen, QStringList({"Farbauswahl", "OK", "Abbrechen"}));
        const QStringList labels = whileShown<QColorDialog>(open, [](QColorDialog *d) { return labelTexts(d); });
        for (const char *label : {"&Rot:", "&Grün:", "Bla&u:", "A&lphakanal:"})
            QVERIFY2(labels.contains(QString::fromUtf8(label)), qPrintable(labels.join(" | ")));
    }

    // The question a save dialog asks before it replaces a file.
    void replaceQuestion()
    {
        QTemporaryDir dir;
        const QString existing = dir.filePath("project.txt");
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QStringList seen;
        QTimer::singleShot(0, [&seen, existing] {
            QFileDialog *dialog = waitForModal<QFileDialog>();
            if (!dialog)
                return;
            QTimer::singleShot(0, [&seen] {
                if (QMessageBox *box = waitForModal<QMessageBox>()) {
                    seen << box->text() << box->button(QMessageBox::Yes)->text() << box->button(QMessageBox::No)->text();
                    box->button(QMessageBox::No)->click();
                }
            });
            dialog->findChild<QLineEdit *>("fileNameEdit")->setText(existing);
            QTest::keyClick(dialog->findChild<QLineEdit *>("fileNameEdit"), Qt::Key_Return);
            if (QApplication::activeModalWidget() == dialog)
                dialog->reject();
        });
        QFileDialog::getSaveFileName(nullptr, QString(), dir.path(), QString());
        QCOMPARE(seen.mid(1), QStringList({"&Ja", "&Nein"}));
        QVERIFY2(seen.value(0).contains("existiert bereits"), qPrintable(seen.value(0)));
    }

private:
    QStringList untranslatedWindow;
};

QTEST_MAIN(TestToolkitLanguage)
#include "tst_toolkitlanguage.moc"
