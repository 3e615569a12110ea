// The main window's side of project and transfer files, files named on the command line or
// dropped onto the window, and the backups that interrupted saves left behind.
#include "app/quarnel.h"

#include "io/fileaccess.h"
#include "io/savebackup.h"
#include "transfer/projectfile.h"
#include "transfer/transferwidget.h"

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>

#include <unistd.h>

#include <iostream>

void Quarnel::openProject()
{
    if (refuseWhileLoading(QString()))
        return;
    projectPathEdit->setText(QFileDialog::getOpenFileName(this, QString(), dialogFolder("project"), QString()));
    const QString path = projectPathEdit->text();
    if (path.isEmpty())
        return;
    rememberDialogFolder("project", path);
    loadProjectFile(path);
}

void Quarnel::loadProjectFile(const QString &path)
{
    // Everything is read and checked before the editor is touched: a file that cannot be read, a
    // pipe or device, or a file that is no project (an empty file, a volume picked by mistake)
    // changes nothing, and the user learns why.
    if (refuseWhileLoading(path))
        return;
    Project project;
    QString reason;
    if (!readProject(path, project, &reason)) {
        std::cerr << "+ Error opening file '" << QFile::encodeName(path).constData()
                  << "': " << reason.toLocal8Bit().constData() << std::endl;
        showStatus(tr("Fehler beim Öffnen von '%1': %2").arg(path, reason));
        return;
    }
    // A volume that fails to load keeps its reason in the status bar.
    bool volumesLoaded = true;

    for (const QString &volumePath : project.volumePaths) {
        volumePathEdit->setText(volumePath);
        // Converted like a path chosen in the volume dialog, so the file that was saved opens.
        volumesLoaded = loadVolumeFile(volumePathEdit->text()) && volumesLoaded;
    }
    // The editor hands the new table to the view.
    transferWidget->setFunction(project.function);
    if (volumesLoaded)
        showStatus(tr("Projekt geladen: %1").arg(path));
    rememberFile(path);
}

void Quarnel::saveProject()
{
    projectPathEdit->setText(QFileDialog::getSaveFileName(this, QString(), dialogFolder("project"), QString()));
    const QString path = projectPathEdit->text();
    if (path.isEmpty())
        return;
    rememberDialogFolder("project", path);
    const QString volumePath = transferOnlyCheckBox->isChecked() ? QString() : document.volumePath;
    const QByteArray contents = formatProjectFile(volumePath, document.function);

    QString reason;
    // Any failure is reported in one line; a write that breaks off keeps the earlier file of that name.
    if (saveProjectFile(path, contents, &reason) != ProjectSaveResult::Saved) {
        std::cerr << "+ Error saving file '" << QFile::encodeName(path).constData()
                  << "': " << reason.toLocal8Bit().constData() << std::endl;
        showStatus(tr("Fehler beim Speichern von '%1': %2").arg(path, reason));
    } else {
        showStatus(tr("Gespeichert: %1").arg(QFileInfo(path).absoluteFilePath()));
        rememberFile(path);
    }
}

void Quarnel::reportInterruptedSaves()
{
    // The backups stay where they are: which content to keep is the user's choice.
    QStringList backups;
    for (const InterruptedSave &save : findInterruptedSaves()) {
        std::cerr << "+ An interrupted save of '" << save.file << "' left a backup of its earlier content: '"
                  << save.backup << "'" << std::endl;
        backups << QString::fromLocal8Bit(save.backup.c_str());
    }
    if (backups.size() == 1)
        showStatus(tr("Ein unterbrochenes Speichern hat eine Sicherung hinterlassen: %1").arg(backups.first()));
    else if (backups.size() > 1)
        showStatus(tr("Unterbrochene Speichervorgänge haben Sicherungen hinterlassen: %1").arg(backups.join(", ")));
}

void Quarnel::openFile(const QString &path)
{
    // Neither the path fields nor the editor change while a load runs.
    if (refuseWhileLoading(path))
        return;
    // A project file is small text; its first bytes tell it from volume data of any format.
    std::string head;
    std::string reason;
    const int fd = openRegularFile(QFile::encodeName(path).toStdString(), &reason);
    if (fd >= 0) {
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0)
            head.assign(buffer, size_t(got));
        ::close(fd);
    }
    if (looksLikeProjectFile(QByteArray::fromStdString(head))) {
        projectPathEdit->setText(path);
        loadProjectFile(path);
    } else {
        // Everything else, a directory or a missing file included, is the volume reader's to judge.
        volumePathEdit->setText(path);
        loadVolumeFile(path);
    }
}

void Quarnel::dragEnterEvent(QDragEnterEvent *event)
{
    for (const QUrl &url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            event->acceptProposedAction();
            return;
        }
    }
}

void Quarnel::dropEvent(QDropEvent *event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    event->acceptProposedAction();
    for (const QUrl &url : urls)
        if (url.isLocalFile())
            openFile(url.toLocalFile());
}
