// Saving and opening project and transfer files through the main window, with the file dialogs
// answered as a user answers them.
#include "app/quarnel.h"
#include "io/volume.h"
#include "render/glwidget.h"
#include "render/viewsnapshot.h"
#include "transfer/transferpoint.h"
#include "transfer/transferwidget.h"
#include "tests/support/editorstate.h"
#include "tests/support/filedialoganswers.h"
#include "tests/support/testsupport.h"
#include "tests/support/mainwindow.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGraphicsScene>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <algorithm>
#include <array>
#include <clocale>
#include <cmath>
#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Drives whole save and load cycles and compares what the window shows with what lands on disk. A
// test typically puts known points and a small volume into a fresh window, arranges the answer to
// the next file dialog, clicks the button, and then checks the path fields, the editor's points,
// both colour tables and the file's bytes. Points travel as flat lists of five floats, red, green,
// blue, x and y, where y runs downwards, so 1 means opacity 0. The tests share one temporary
// directory, whose volumes have to be written before any of them runs.
Q_DECLARE_METATYPE(std::vector<float>)

namespace {


// The main window, shown, with its controls at hand.
struct Window : ShownMainWindow {
    void save(const QString &path, bool replace = false)
    {
        // The answer has to be arranged before the click: click() runs the connected slots before
        // it returns, so nothing after it could still answer the dialog.
        answerFileDialog(path, replace);
        saveProject->click();
    }
    void open(const QString &path)
    {
        answerFileDialog(path);
        openProject->click();
    }
    void loadVolume(const QString &path)
    {
        answerFileDialog(path);
        openVolume->click();
    }
    // Replaces the editor's points the way a loaded file does.
    void setPoints(const std::vector<std::array<float, 5>> &points)
    {
        editor->setFunction(functionOf(points));
    }
    std::vector<float> points() const
    {
        return editorPoints(*editor);
    }
    std::vector<float> table() const
    {
        // The table is kept in a named variable so that both pointers into it stay valid while the
        // vector copies the range.
        const TransferTable t = editor->computeTransferTable();
        return std::vector<float>(t.data(), t.data() + TransferTable::floats);
    }
    std::vector<float> viewTable() const
    {
        // Without a table the result is an empty vector, which maxDifference() reports as
        // infinitely far from a full one. The length 16384 has to equal TransferTable::floats, or
        // each comparison with table() would fail on size alone.
        const float *t = snapshot(view).transferTable;
        return t ? std::vector<float>(t, t + 16384) : std::vector<float>();
    }
    // The editor's current scene (its member of that name hides the view's accessor).
    QGraphicsScene *scene() const { return static_cast<QGraphicsView *>(editor)->scene(); }
    // The editor's point at list index i, found in its scene.
    TransferPoint *pointAt(int i) const
    {
        // The scene's items carry no list index, so the point is recognised by its position: for i
        // = 1 the values at 8 and 9 are its x and y. The scene's values are narrowed to float
        // first, because the list holds floats and the comparison is exact. Two points at the same
        // place cannot be told apart here, and i has to be a valid index.
        const std::vector<float> data = editorPoints(*editor);
        for (QGraphicsItem *item : static_cast<QGraphicsView *>(editor)->scene()->items()) {
            auto *p = dynamic_cast<TransferPoint *>(item);
            if (p && float(p->getRelX()) == data[5 * i + 3] && float(p->getRelY()) == data[5 * i + 4])
                return p;
        }
        // Callers check for null before they use the point.
        return nullptr;
    }
};

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    // A marker instead of an empty array keeps a file that cannot be read distinct from one that
    // is empty.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return f.readAll();
}

double maxDifference(const std::vector<float> &a, const std::vector<float> &b)
{
    // Lists of different length count as infinitely different, so a check for 0 or for a small
    // tolerance fails on them instead of reading past the shorter one.
    if (a.size() != b.size())
        return INFINITY;
    double d = 0;
    for (size_t i = 0; i < a.size(); ++i)
        d = std::max(d, std::abs(double(a[i]) - double(b[i])));
    return d;
}

// Point data as the editor holds it: the colour type keeps 16 bits per component.
std::vector<float> heldAsColour(std::vector<float> points)
{
    // Only the first three of each five values are colours; they are limited to 0..1 and rounded
    // to a step of 1/65535. A red of 2 becomes 1, and 0.25 becomes 16384/65535, about 0.250004.
    // Positions pass through unchanged, even outside 0..1.
    for (size_t i = 0; i < points.size(); ++i) {
        if (i % 5 < 3)
            points[i] = float(qRound(qBound(0.0f, points[i], 1.0f) * 65535.0) / 65535.0);
    }
    return points;
}

QString describe(const std::vector<float> &values)
{
    // Nine significant digits tell any two different floats apart, so comparing these strings is
    // as strict as comparing the values, and a failure prints readable numbers.
    QStringList parts;
    for (float v : values)
        parts << QString::number(double(v), 'g', 9);
    return parts.join(' ');
}

// The point counts the editor has each time it announces a change, while the object lives.
struct ChangeLog {
    explicit ChangeLog(TransferWidget *editor)
    {
        // The lambda keeps the address of this object, so a log must stay where it was built.
        // Declare it after the preparing changes, or they are counted too.
        connection = QObject::connect(editor, &TransferWidget::transferChanged,
                                      [this, editor] { counts << int(editor->function().size()); });
    }
    // The editor outlives the log, and without this a later change would write into a destroyed
    // list.
    ~ChangeLog() { QObject::disconnect(connection); }
    // One entry per signal: {2} means a single announcement with two points in place, whereas
    // adding points one at a time would show up as several entries.
    QList<int> counts;
    QMetaObject::Connection connection;
};

// Each line is 45 bytes long, five numbers of eight characters, four slashes and the line end, so
// left(45) elsewhere yields exactly the first line.
const QByteArray freshTransferFile = "0.000000/0.000000/0.000000/0.000000/1.000000\n"
                                     "1.000000/1.000000/1.000000/1.000000/0.000000\n";

} // namespace

class TestProjectDialogs : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once before the other slots. Each volume gets dimensions of its own,
    // 3x2x1, 1x2x3, 2x1x1 and 1x1x2, so the dimensions shown in the window tell which one is
    // loaded.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        skullVolume = writeBytes(dir.filePath(QString::fromUtf8("Schädel Kopf.dat")),
                                 volumeBytes(3, 2, 1, {0, 800, 1600, 2400, 3200, 4095}));
        otherVolume = writeBytes(dir.filePath("other.dat"), volumeBytes(1, 2, 3, {5, 6, 7, 8, 9, 10}));
        equalsVolume = writeBytes(dir.filePath("a=b.dat"), volumeBytes(2, 1, 1, {1, 2}));
        // The '%' sequences would be altered or lost if the path were ever used as a format
        // string.
        percentVolume = writeBytes(dir.filePath("100%s%n.dat"), volumeBytes(1, 1, 2, {1, 2}));
    }

    // The fresh editor saved as a transfer file and loaded back into a changed editor.
    void freshEditorRoundTrip()
    {
        Window w;
        const std::vector<float> freshTable = w.table();
        QCOMPARE(maxDifference(w.viewTable(), freshTable), 0.0);

        w.loadVolume(otherVolume);
        // Leaves out the volume line, so the file can be compared byte for byte with the two point
        // lines although a volume is loaded.
        w.transferOnly->setChecked(true);
        const QString path = dir.filePath(QString::fromUtf8("Schädel Transfer.txt"));
        w.save(path);
        QCOMPARE(w.projectPath->text(), path);
        QCOMPARE(fileBytes(path), freshTransferFile);

        // Moves the table clearly away from the fresh one; otherwise the equality after loading
        // would hold even if nothing had been loaded.
        w.setPoints({{0.5f, 0.2f, 0.1f, 0.3f, 0.4f}});
        QVERIFY(maxDifference(w.viewTable(), freshTable) > 0.1);

        ChangeLog log(w.editor);
        w.open(path);
        QCOMPARE(w.projectPath->text(), path);
        // Once, with all the loaded points.
        QCOMPARE(log.counts, (QList<int>{2}));
        QCOMPARE(w.points(), (std::vector<float>{0, 0, 0, 0, 1, 1, 1, 1, 1, 0}));
        QCOMPARE(maxDifference(w.table(), freshTable), 0.0);
        QCOMPARE(maxDifference(w.viewTable(), freshTable), 0.0);
        // Both ends are pinned again: a drag moves them only up and down.
        for (int i = 0; i < 2; ++i) {
            TransferPoint *p = w.pointAt(i);
            QVERIFY(p);
            const double x = p->getRelX();
            // A point that is not pinned would follow to x = 0.5 here.
            p->moveTo(w.scene()->width() / 2, w.scene()->height() / 2);
            QCOMPARE(p->getRelX(), x);
        }
        // A transfer file leaves the volume alone.
        QCOMPARE(w.volumePath->text(), otherVolume);
        QCOMPARE(w.dims(), QString("1x2x3"));
    }

    // A project with a volume whose name needs more than ASCII, saved and loaded back.
    void projectRoundTrip()
    {
        // The colours include exact multiples of 1/65535, while some positions have more digits
        // than the six the file keeps. Six decimals err by at most 5e-7, far less than half a
        // colour step (about 7.6e-6), so colours return exactly; positions do not, hence the
        // tolerance of 6e-7 below.
        const std::vector<std::array<float, 5>> points = {
            {0.0f, 0.0f, 0.0f, 0.0f, 1.0f},
            {float(12345 / 65535.0), float(54321 / 65535.0), float(1 / 65535.0), 0.123456789f, 0.3333333f},
            {1.0f, float(32768 / 65535.0), 0.0f, 0.5f, 0.25f},
            {float(65534 / 65535.0), 0.75f, 0.2f, 0.87654321f, 0.1f},
            {1.0f, 1.0f, 1.0f, 1.0f, 0.0f},
        };
        const QString path = dir.filePath(QString::fromUtf8("Schädel Projekt.txt"));
        // These outlive the first window, so the second one can be compared with them after
        // starting from nothing.
        std::vector<float> savedPoints, savedTable;
        {
            Window w;
            w.loadVolume(skullVolume);
            QCOMPARE(w.dims(), QString("3x2x1"));
            w.setPoints(points);
            savedPoints = w.points();
            savedTable = w.table();
            w.save(path);
            const QByteArray bytes = fileBytes(path);
            QVERIFY2(bytes.startsWith("volume=" + skullVolume.toLatin1() + "\n"), bytes.constData());
            // One volume line and five point lines.
            QCOMPARE(bytes.count('\n'), 6);
        }

        Window w;
        // A different volume is loaded first, so the dimensions 3x2x1 can only come from the
        // project.
        w.loadVolume(otherVolume);
        ChangeLog log(w.editor);
        w.open(path);
        QCOMPARE(log.counts, (QList<int>{5}));
        QCOMPARE(w.volumePath->text(), skullVolume);
        QCOMPARE(w.dims(), QString("3x2x1"));
        const std::vector<float> loaded = w.points();
        QCOMPARE(loaded.size(), savedPoints.size());
        for (size_t i = 0; i < loaded.size(); ++i) {
            if (i % 5 < 3)
                QCOMPARE(loaded[i], savedPoints[i]); // colours exactly
            else
                QVERIFY2(std::abs(double(loaded[i]) - double(savedPoints[i])) <= 6e-7, qPrintable(QString::number(i)));
        }
        // The positions were rounded in the file, so the table may differ slightly; the view,
        // however, must match the editor exactly.
        QVERIFY(maxDifference(w.table(), savedTable) < 1e-4);
        QCOMPARE(maxDifference(w.viewTable(), w.table()), 0.0);

        // Saving what was loaded gives the same file again.
        const QString again = dir.filePath("again.txt");
        // The rounding happens only once: numbers that already have six decimals print the same
        // way again.
        w.save(again);
        QCOMPARE(fileBytes(again), fileBytes(path));
    }

    // A position that prints as 0.000000 or 1.000000 comes back as a pinned end point.
    void printedEndsComeBackPinned()
    {
        Window w;
        // With six decimals 0.0000004 prints as 0.000000 and 0.9999997 as 1.000000, while the
        // middle point stays clear of both ends.
        w.setPoints({{0.1f, 0.2f, 0.3f, 0.0000004f, 0.5f}, {0.4f, 0.5f, 0.6f, 0.5f, 0.5f},
                     {0.7f, 0.8f, 0.9f, 0.9999997f, 0.5f}});
        w.transferOnly->setChecked(true);
        const QString path = dir.filePath("ends.txt");
        w.save(path);
        w.open(path);
        const std::vector<float> loaded = w.points();
        QCOMPARE(loaded[3], 0.0f);
        // Index 13 is the x of the third point, 5 * 2 + 3.
        QCOMPARE(loaded[13], 1.0f);
        const double middleX = w.scene()->width() / 2;
        for (int i : {0, 2}) {
            TransferPoint *p = w.pointAt(i);
            QVERIFY(p);
            const double x = p->getRelX();
            p->moveTo(middleX, 10);
            QCOMPARE(p->getRelX(), x);
        }
        TransferPoint *free = w.pointAt(1);
        QVERIFY(free);
        // The counterpart to the loop above: a quarter of the scene's width gives x = 0.25, which
        // shows that moveTo() does move a point that is not pinned.
        free->moveTo(middleX / 2, 10);
        QVERIFY(std::abs(free->getRelX() - 0.25) < 1e-9);
    }

    void whatIsWritten_data()
    {
        QTest::addColumn<QString>("volume");
        QTest::addColumn<bool>("transferOnly");
        QTest::addColumn<QByteArray>("firstLine");
        QTest::newRow("project") << skullVolume << false << "volume=" + skullVolume.toLatin1() + "\n";
        QTest::newRow("'%' written as it is") << percentVolume << false << "volume=" + percentVolume.toLatin1() + "\n";
        QTest::newRow("transfer only") << skullVolume << true << freshTransferFile.left(45);
        // Without a volume the file starts with the points, even though a whole project is asked
        // for.
        QTest::newRow("no volume yet") << QString() << false << freshTransferFile.left(45);
    }

    void whatIsWritten()
    {
        QFETCH(QString, volume);
        QFETCH(bool, transferOnly);
        QFETCH(QByteArray, firstLine);
        Window w;
        if (!volume.isEmpty())
            w.loadVolume(volume);
        w.transferOnly->setChecked(transferOnly);
        const QString path = dir.filePath("written.txt");
        // The rows share this name, and save() is called without replace, so the file of the row
        // before has to go first.
        QFile::remove(path);
        w.save(path);
        const QByteArray bytes = fileBytes(path);
        QCOMPARE(bytes.left(firstLine.size()), firstLine);
        QVERIFY(bytes.endsWith(freshTransferFile));
        // Together with the two checks above, the size rules out anything between the volume line
        // and the points. In the rows without a volume line the expected first line is already
        // part of the point lines, so it adds nothing.
        QCOMPARE(bytes.size(), (firstLine.startsWith("volume=") ? firstLine.size() : 0) + freshTransferFile.size());
    }

    // Files made by hand. "{dir}" stands for the directory of the test volumes.
    void handMadeFiles_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("volumeField");
        QTest::addColumn<QString>("dims");
        // QFETCH can hand out this type because it is registered as a metatype at the top.
        QTest::addColumn<std::vector<float>>("points");

        const std::vector<float> ramp = {0, 0, 0, 0, 1, 1, 1, 1, 1, 0};
        // The line has six fields, one of them empty; dropping that one leaves the five numbers of
        // a point.
        QTest::newRow("empty field is skipped")
            << QByteArray("0.5//0.25/0.75/0.5/0.5\n") << "" << "1x1x1"
            << std::vector<float>{0.5f, 0.25f, 0.75f, 0.5f, 0.5f};
        QTest::newRow("any line with '=' names a volume")
            << QByteArray("file={dir}/other.dat\n" + freshTransferFile) << "{dir}/other.dat" << "1x2x3" << ramp;
        // Only the first '=' separates the key from the path; the second belongs to the file name.
        QTest::newRow("volume path with '='")
            << QByteArray("volume={dir}/a=b.dat\n" + freshTransferFile) << "{dir}/a=b.dat" << "2x1x1" << ramp;
        QTest::newRow("volume path with '%'")
            << QByteArray("volume={dir}/100%s%n.dat\n" + freshTransferFile) << "{dir}/100%s%n.dat" << "1x1x2" << ramp;
        // The carriage return must end up neither in the volume's path nor in the last number.
        QTest::newRow("CR LF")
            << QByteArray("volume={dir}/other.dat\r\n0.5/0.25/0.75/0.5/0.5\r\n") << "{dir}/other.dat" << "1x2x3"
            << std::vector<float>{0.5f, 0.25f, 0.75f, 0.5f, 0.5f};
        QTest::newRow("the last volume line wins")
            << QByteArray("volume={dir}/a=b.dat\nvolume={dir}/other.dat\n") << "{dir}/other.dat" << "1x2x3"
            << std::vector<float>{};
        // Only the line with five numbers gives a point; "0.5/0.5" and "/" are passed over without
        // refusing the file.
        QTest::newRow("empty and short lines")
            << QByteArray("\n0.5/0.5\n\n0.1/0.2/0.3/0.4/0.5\n/\n") << "" << "1x1x1"
            << std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
        QTest::newRow("no point lines") << QByteArray("volume={dir}/other.dat\n") << "{dir}/other.dat" << "1x2x3"
                                        << std::vector<float>{};
        QTest::newRow("colours limited, positions kept")
            << QByteArray("2/-1/0.5/1.5/-0.25\n") << "" << "1x1x1" << std::vector<float>{1, 0, 0.5f, 1.5f, -0.25f};
    }

    void handMadeFiles()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QString, volumeField);
        QFETCH(QString, dims);
        QFETCH(std::vector<float>, points);
        // The file needs the directory as the bytes of the file system's encoding, the expected
        // field needs it as text, so the placeholder is replaced separately in each.
        contents.replace("{dir}", QFile::encodeName(dir.path()));
        volumeField.replace("{dir}", dir.path());
        const QString path = writeBytes(dir.filePath("hand made.txt"), contents);

        Window w;
        ChangeLog log(w.editor);
        w.open(path);
        QCOMPARE(w.volumePath->text(), volumeField);
        QCOMPARE(w.dims(), dims);
        QCOMPARE(describe(w.points()), describe(heldAsColour(points)));
        // Exactly one announcement is expected even for a file without points, which gives {0} and
        // not an empty list.
        QCOMPARE(log.counts, (QList<int>{int(points.size() / 5)}));
        QCOMPARE(maxDifference(w.viewTable(), w.table()), 0.0);
        if (points.empty()) {
            // Nothing to sample: the table stays transparent black.
            const std::vector<float> table = w.table();
            QCOMPARE(*std::max_element(table.begin(), table.end()), 0.0f);
        }
    }

    void cancelledDialogs()
    {
        Window w;
        w.loadVolume(otherVolume);
        w.setPoints({{0.5f, 0.5f, 0.5f, 0.5f, 0.5f}});
        const std::vector<float> before = w.points();
        // Text that no dialog put there shows that cancelling empties the field and does not just
        // leave it alone.
        w.projectPath->setText("typed by hand");
        ChangeLog log(w.editor);

        w.open(QString());
        QCOMPARE(w.projectPath->text(), QString());
        w.projectPath->setText("typed by hand");
        w.save(QString());
        QCOMPARE(w.projectPath->text(), QString());

        QCOMPARE(w.points(), before);
        QCOMPARE(w.volumePath->text(), otherVolume);
        QCOMPARE(w.dims(), QString("1x2x3"));
        QVERIFY(log.counts.isEmpty());
        // The relative name would land in the working directory if saving fell back on the field's
        // old text.
        QVERIFY(!QFile::exists("typed by hand"));
    }

    // A file that holds no project at all, or is no regular file, changes nothing but the path
    // field, says why, and never makes the window wait.
    void noProjectChangesOnlyThePath_data()
    {
        // "file", "fifo" and "socket" are created at a path in the temporary directory; any other
        // kind is itself the path to open.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty file") << "file" << QByteArray() << "it is empty.";
        QTest::newRow("blank lines") << "file" << QByteArray("\n\n") << "it holds neither a volume line nor a point line.";
        QTest::newRow("volume file picked by mistake")
            << "file" << volumeBytes(3, 2, 1, {0, 800, 1600, 2400, 3200, 4095})
            << "it holds binary data, not the text of a project or transfer file.";
        QTest::newRow("/dev/zero") << "/dev/zero" << QByteArray() << "it is a device, not a regular file.";
        QTest::newRow("FIFO") << "fifo" << QByteArray() << "it is a pipe (FIFO), not a regular file.";
        // Not even root can open a socket for reading.
        QTest::newRow("socket") << "socket" << QByteArray() << "it cannot be opened: No such device or address.";
    }

    void noProjectChangesOnlyThePath()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, contents);
        QFETCH(QString, reason);
        QString path = dir.filePath(QString::fromUtf8("kein Projekt Ü.txt"));
        // The rows share one path, and a failed check returns before the cleanup at the end, so
        // whatever an earlier row left is removed here.
        QFile::remove(path);
        if (kind == "file")
            writeBytes(path, contents);
        else if (kind == "fifo")
            QVERIFY(mkfifo(QFile::encodeName(path).constData(), 0644) == 0);
        else if (kind != "socket")
            path = kind;
        const int socketFd = kind == "socket" ? socket(AF_UNIX, SOCK_STREAM, 0) : -1;
        if (kind == "socket") {
            const QByteArray name = QFile::encodeName(path);
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            // Strictly less leaves room for the terminating zero, which is there because the
            // structure starts out zeroed.
            QVERIFY(size_t(name.size()) < sizeof address.sun_path);
            std::copy(name.begin(), name.end(), address.sun_path);
            // Binding is what creates the socket's entry in the file system; nobody needs to
            // listen on it.
            QVERIFY(bind(socketFd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
        }

        Window w;
        w.loadVolume(otherVolume);
        w.setPoints({{0.5f, 0.5f, 0.5f, 0.5f, 0.5f}});
        const std::vector<float> before = w.points();
        const std::vector<float> table = w.viewTable();
        // Log and capture start after the preparations, so they record only what opening the file
        // causes.
        ChangeLog log(w.editor);
        ConsoleCapture console;
        w.open(path);
        QCOMPARE(w.projectPath->text(), path);
        QCOMPARE(w.points(), before);
        QCOMPARE(w.viewTable(), table);
        QCOMPARE(w.volumePath->text(), otherVolume);
        QCOMPARE(w.dims(), QString("1x2x3"));
        QVERIFY(log.counts.isEmpty());
        // Said once, so the user knows why nothing changed.
        QCOMPARE(QString::fromStdString(console.err()),
                 "+ Error opening file '" + path + "': " + reason + "\n");
        if (socketFd >= 0)
            close(socketFd);
        // Only what this test created is removed; for /dev/zero the path is the device itself.
        if (kind == "fifo" || kind == "socket")
            QFile::remove(path);
    }

    // A volume whose name Latin-1 cannot hold is saved as UTF-8 and opens again.
    void volumeNameOutsideLatin1RoundTrip()
    {
        // Latin-1 has neither the Omega nor the Chinese character, but it does have the umlaut, so
        // the name mixes both kinds.
        const QString volume = writeBytes(dir.filePath(QString::fromUtf8("Ω Schädel 頭.dat")), volumeBytes(2, 3, 1, {1, 2, 3, 4, 5, 6}));
        const QString path = dir.filePath(QString::fromUtf8("Ω Projekt.txt"));
        {
            Window w;
            w.loadVolume(volume);
            QCOMPARE(w.dims(), QString("2x3x1"));
            w.save(path);
            // The whole path is in UTF-8 here, the umlaut included, while a path that fits Latin-1
            // is written in Latin-1, as projectRoundTrip() checks.
            QVERIFY(fileBytes(path).startsWith("volume=" + volume.toUtf8() + "\n"));
        }
        Window w;
        w.loadVolume(otherVolume);
        ConsoleCapture console;
        w.open(path);
        QCOMPARE(w.volumePath->text(), volume);
        QCOMPARE(w.dims(), QString("2x3x1"));
        QVERIFY2(console.err().empty(), console.err().c_str());
    }

    void unwritablePathChangesOnlyThePath()
    {
        Window w;
        const QString path = dir.filePath("missing folder/project.txt");
        ConsoleCapture console;
        w.save(path);
        QCOMPARE(w.projectPath->text(), path);
        // Saving must not create the folder that is missing.
        QVERIFY(!QFileInfo::exists(dir.filePath("missing folder")));
        const QString err = QString::fromStdString(console.err());
        QVERIFY2(err.startsWith("+ Error saving file '" + path + "': ") && err.count('\n') == 1, qPrintable(err));
        QCOMPARE(w.points(), (std::vector<float>{0, 0, 0, 0, 1, 1, 1, 1, 1, 0}));
    }

    // The disk fills up while the project is written (simulated with the file-size limit): one
    // line on standard error, and the project saved earlier under that name is still there.
    void failedWriteKeepsTheEarlierFile()
    {
        Window w;
        w.loadVolume(skullVolume);
        const QString path = dir.filePath("kept.txt");
        w.save(path);
        const QByteArray earlier = fileBytes(path);
        // The earlier file has to be longer than the 64 bytes allowed below, so that a file cut
        // off at the limit cannot pass for it.
        QVERIFY(earlier.size() > 100);

        // Fifty points need 50 * 45 = 2250 bytes, well beyond the limit.
        std::vector<std::array<float, 5>> many(50, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f});
        w.setPoints(many);
        rlimit previous;
        QVERIFY(getrlimit(RLIMIT_FSIZE, &previous) == 0);
        rlimit small = previous;
        // Only the soft limit is lowered; the hard limit stays, so the process may raise the soft
        // one again afterwards.
        small.rlim_cur = 64;
        // By default SIGXFSZ ends the process. When it is ignored, the write that exceeds the
        // limit fails with an error instead, which the program can report.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        std::string err;
        {
            ConsoleCapture console;
            // The limit holds for the whole process, so it covers just the save. No check stands
            // between lowering and restoring it, because a failing one would return and leave it
            // in force for the later tests.
            setrlimit(RLIMIT_FSIZE, &small);
            w.save(path, true);
            setrlimit(RLIMIT_FSIZE, &previous);
            err = console.err();
        }
        std::signal(SIGXFSZ, oldHandler);

        QCOMPARE(fileBytes(path), earlier);
        // The count is a signed long on this platform, and QCOMPARE wants both sides to have the
        // same type, hence 1L.
        QCOMPARE(std::count(err.begin(), err.end(), '\n'), 1L);
        QVERIFY2(QString::fromStdString(err).startsWith("+ Error saving file '" + path + "': "), err.c_str());
        QCOMPARE(w.projectPath->text(), path);
    }

    void germanLocaleBothWays()
    {
        // Copied into a QByteArray because a later setlocale() call may overwrite the string it
        // returned.
        const QByteArray previous = std::setlocale(LC_ALL, nullptr);
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
            QSKIP("the locale de_DE.UTF-8 is not installed (scripts/setup installs locales-all)");
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 0.5);
        // A locale can be accepted and still not change the decimal sign, so the test looks at
        // what printf really writes. The result is checked only after the old locale is back.
        const bool german = QByteArray(probe) == "0,5";

        Window w;
        w.setPoints({{0.0f, 0.0f, 0.0f, 0.0f, 1.0f}, {0.5f, 0.25f, 0.75f, 0.5f, 0.125f}});
        const std::vector<float> saved = w.points();
        w.transferOnly->setChecked(true);
        const QString path = dir.filePath("deutsch.txt");
        w.save(path);
        const QByteArray bytes = fileBytes(path);
        // Empties the editor, so the points compared at the end must come from the file.
        w.setPoints({});
        w.open(path);
        const std::vector<float> loaded = w.points();
        // Everything up to here only collects results; a check that failed earlier would return
        // and leave the German locale set for the tests that follow.
        std::setlocale(LC_ALL, previous.constData());

        QVERIFY(german); // the locale really was in force
        // Two lines of five numbers, each with a point and six decimals; a decimal comma would not
        // match.
        QVERIFY2(QRegularExpression("^(([01]\\.\\d{6}/){4}[01]\\.\\d{6}\n){2}$").match(QString::fromLatin1(bytes)).hasMatch(),
                 bytes.constData());
        QVERIFY(bytes.startsWith(freshTransferFile.left(45)));
        QVERIFY(bytes.endsWith("/0.500000/0.125000\n"));
        // Exact equality is fair here, since 0.5 and 0.125 fit into six decimals without loss and
        // the colours return to their 16-bit step.
        QCOMPARE(loaded, saved);
    }

private:
    // Lives as long as the test object and is deleted with its contents at the end. Files stay
    // from one test to the next, so a new test needs a file name of its own or has to remove the
    // old file.
    QTemporaryDir dir;
    QString skullVolume, otherVolume, equalsVolume, percentVolume;
};

// Builds a QApplication before the tests run, which the window and its dialogs need.
QTEST_MAIN(TestProjectDialogs)
#include "tst_projectdialogs.moc"
