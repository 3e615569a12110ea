#ifndef QUARNEL_TESTS_FILEDIALOGANSWERS_H
#define QUARNEL_TESTS_FILEDIALOGANSWERS_H

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

// Waits for a modal widget of type T, for up to two seconds.
template <class T> inline T *waitForModal()
{
    for (int tries = 0; tries < 200; ++tries) {
        if (T *w = qobject_cast<T *>(QApplication::activeModalWidget()))
            return w;
        QTest::qWait(10);
    }
    return nullptr;
}

// Answers the next file dialog: types `path` into its name field and accepts, or cancels it when
// `path` is empty. With `replace`, also answers the question whether to replace the existing file.
inline void answerFileDialog(const QString &path, bool replace = false)
{
    QTimer::singleShot(0, [path, replace] {
        QFileDialog *dialog = waitForModal<QFileDialog>();
        if (!dialog) {
            qWarning("no file dialog appeared");
            return;
        }
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        QLineEdit *name = dialog->findChild<QLineEdit *>("fileNameEdit");
        // Pasted in one piece: typed key by key, each folder name followed by "/" moves the dialog
        // into that folder and selects it.
        name->setText(path);
        const QStringList selected = dialog->selectedFiles();
        if (selected != QStringList{path})
            qWarning("typed '%s' but the dialog means '%s'", qPrintable(path), qPrintable(selected.join(", ")));
        if (replace) {
            QTimer::singleShot(0, [] {
                if (QMessageBox *box = waitForModal<QMessageBox>())
                    box->button(QMessageBox::Yes)->click();
                else
                    qWarning("no question about replacing the file");
            });
        }
        QTest::keyClick(name, Qt::Key_Return);
        if (QApplication::activeModalWidget() == dialog)
            qWarning("the dialog is still open after Return for '%s'", qPrintable(path));
    });
}

#endif
