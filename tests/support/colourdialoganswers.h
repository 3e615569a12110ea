#ifndef QUARNEL_TESTS_COLOURDIALOGANSWERS_H
#define QUARNEL_TESTS_COLOURDIALOGANSWERS_H

#include <QApplication>
#include <QColor>
#include <QColorDialog>
#include <QList>
#include <QPointer>
#include <QTimer>

// Answers the modal colour dialogs that the code under test opens, as a user would: one answer per
// dialog, in turn. A valid colour is chosen and accepted, an invalid QColor() cancels the dialog.
// Dialogs beyond the answers given are cancelled and counted, so a test never hangs on one.
class ColourDialogAnswers
{
public:
    explicit ColourDialogAnswers(const QList<QColor> &answers) : pending(answers)
    {
        // Qt's own widget dialog, the one this program shows under X without a desktop theme.
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] { answer(); });
        timer.start();
    }

    // The colour each dialog showed when it appeared.
    QList<QColor> startColours;
    // Dialogs that were not of Qt's own colour-dialog class, or came after the last answer.
    int unexpected = 0;
    int unanswered() const { return pending.size(); }

private:
    void answer()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        QColorDialog *dialog = qobject_cast<QColorDialog *>(modal);
        if (!dialog) {
            ++unexpected;
            modal->close();
            return;
        }
        startColours << dialog->currentColor();
        if (pending.isEmpty()) {
            ++unexpected;
            dialog->reject();
            return;
        }
        const QColor choice = pending.takeFirst();
        if (choice.isValid()) {
            dialog->setCurrentColor(choice);
            dialog->accept();
        } else {
            dialog->reject();
        }
    }

    QList<QColor> pending;
    QTimer timer;
};

#endif
