// Saves ended half-way. A child process saves and is killed at one step of the save; afterwards
// the file holds its old or its new content, or the next start reports a backup that holds the
// old one, and whatever else the save left is swept by the start or by the next save of the file.
#include "app/quarnel.h"
#include "io/filewrite.h"
#include "io/savebackup.h"
#include "tests/support/filesystems.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStatusBar>
#include <QtTest>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QByteArray oldContent = "volume=/d/old.dat\n"
                              "0.000000/0.000000/0.000000/0.000000/1.000000\n"
                              "1.000000/1.000000/1.000000/1.000000/0.000000\n";

// Longer or shorter than the old content: the in-place write reserves space, or cuts the rest off.
QByteArray newContent(bool grows)
{
    if (!grows)
        return "volume=/d/new.dat\n";
    QByteArray bytes = "volume=/d/new.dat\n";
    while (bytes.size() < 20000)
        bytes += "0.500000/0.250000/0.750000/0.500000/0.500000\n";
    return bytes;
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// The three ways a save goes: by rename, or in place (a second hard link; a writable file in a
// folder that takes no new file, saved by an ordinary user, with the backup in the cache folder).
struct Situation {
    explicit Situation(const QString &mode) : mode(mode)
    {
        // Open to everyone, so that an ordinary user gets as far as the folder below.
        ::chmod(QFile::encodeName(top.path()).constData(), 0755);
        QDir(top.path()).mkdir(QString::fromUtf8("Projekte Ü"));
        folder = top.filePath(QString::fromUtf8("Projekte Ü"));
        path = QDir(folder).filePath(QString::fromUtf8("Schädel Projekt.txt"));
        writeBytes(path, oldContent);
        if (mode == "hard link")
            ::link(encoded().c_str(), QFile::encodeName(QDir(folder).filePath("second.txt")).constData());
        if (mode == "read-only folder") {
            ::chmod(encoded().c_str(), 0666);
            ::chmod(QFile::encodeName(folder).constData(), 0555);
        }
        before = entries(folder);
    }
    ~Situation() { ::chmod(QFile::encodeName(folder).constData(), 0755); }

    std::string encoded() const { return QFile::encodeName(path).toStdString(); }
    bool ordinaryUser() const { return mode == "read-only folder"; }
    // The folder's entries beyond those the test made.
    QStringList extra() const
    {
        QStringList now = entries(folder);
        for (const QString &e : before)
            now.removeOne(e);
        return now;
    }
    // A save as the user of the situation.
    WriteResult save(const QByteArray &content, std::string *reason = nullptr) const
    {
        std::unique_ptr<OrdinaryUserFiles> user;
        if (ordinaryUser())
            user.reset(new OrdinaryUserFiles);
        return replaceFile(encoded(), content.toStdString(), reason);
    }

    QString mode;
    QTemporaryDir top;
    QString folder;
    QString path;
    QStringList before;
};

// The steps of the save in each situation, in their order, with what the file holds when the
// save is killed just before the step ("old", "new", or "neither"), whether the start then
// reports a backup, and how many files the save left beside the file.
struct Step {
    const char *name;
    const char *file;
    bool reported;
    int leftBeside;
};

std::vector<Step> stepsOf(const QString &mode, bool grows)
{
    if (mode == "atomic")
        return {{"temporary create", "old", false, 0}, {"temporary write", "old", false, 1},
                {"temporary fsync", "old", false, 1}, {"rename", "old", false, 1},
                {"folder fsync", "new", false, 0}, {"done", "new", false, 0}};
    // A backup beside the file where its folder takes one.
    const int b = mode == "hard link" ? 1 : 0;
    std::vector<Step> steps;
    // A file with one name is tried by rename first.
    if (mode != "hard link")
        steps.push_back({"temporary create", "old", false, 0});
    const std::vector<Step> backup = {
        {"backup create", "old", false, 0}, {"backup write", "old", false, b},
        {"backup fsync", "old", false, b}, {"backup folder fsync", "old", false, b},
        {"record create", "old", false, b}, {"record write", "old", false, b},
        // The record is whole, but the file still holds what the backup holds: nothing to report.
        {"record fsync", "old", false, b}, {"cache folder fsync", "old", false, b}};
    steps.insert(steps.end(), backup.begin(), backup.end());
    if (grows) {
        steps.push_back({"reserve", "old", false, b});
        // The reserved space reads as NUL bytes after the old text.
        steps.push_back({"overwrite", "neither", true, b});
    } else {
        steps.push_back({"overwrite", "old", false, b});
        // The new text with the old one's tail.
        steps.push_back({"truncate", "neither", true, b});
    }
    steps.push_back({"fsync", "new", true, b});
    steps.push_back({"backup remove", "new", true, b});
    // The backup is gone; the record that named it is dropped without a word.
    steps.push_back({"record remove", "new", false, 0});
    steps.push_back({"done", "new", false, 0});
    return steps;
}

const char *killStep = nullptr;
QStringList *recordedSteps = nullptr;
int pauseNotify = -1;
int pauseResume = -1;

void killAtStep(const char *step)
{
    if (std::strcmp(step, killStep) == 0)
        ::raise(SIGKILL);
}

void recordStep(const char *step)
{
    *recordedSteps << QString::fromLatin1(step);
}

// Tells the parent that the save has reached the step, and waits for its word to go on.
void pauseAtStep(const char *step)
{
    if (std::strcmp(step, killStep) != 0)
        return;
    char c = 'p';
    if (::write(pauseNotify, &c, 1) != 1 || ::read(pauseResume, &c, 1) != 1)
        ::_exit(3);
}

// Set by the hook at the overwrite: the write then breaks off at this size, as on a failing disk.
rlim_t overwriteLimit = 0;
std::unique_ptr<FileSizeLimit> activeLimit;

void limitTheOverwrite(const char *step)
{
    if (std::strcmp(step, "overwrite") == 0)
        activeLimit.reset(new FileSizeLimit(overwriteLimit));
}

// Runs the save in a child with hook set; the child's wait status.
int saveInChild(const Situation &s, const QByteArray &content, SaveStepHook hook)
{
    const std::string path = s.encoded();
    const std::string data = content.toStdString();
    const pid_t child = ::fork();
    if (child == 0) {
        if (s.ordinaryUser())
            ::setfsuid(65534);
        setSaveStepHook(hook);
        ::_exit(replaceFile(path, data, nullptr) == WriteResult::Written ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

std::string encode(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

} // namespace

class TestInterruptedSaves : public QObject
{
    Q_OBJECT

    // Every test has a cache folder of its own, so that none sees another's backups.
    std::unique_ptr<PrivateCacheFolder> cache;

private slots:
    void init() { cache.reset(new PrivateCacheFolder); }
    void cleanup() { cache.reset(); }

    void killedSave_data();
    void killedSave();
    void everyStepHasARow_data();
    void everyStepHasARow();
    void runningSaveIsLeftAlone_data();
    void runningSaveIsLeftAlone();
    void sweepTakesOnlyLeftovers_data();
    void sweepTakesOnlyLeftovers();
    void noPlaceForABackup();
    void failedOverwriteIsUndone_data();
    void failedOverwriteIsUndone();
    void startTellsWhereTheBackupIs_data();
    void startTellsWhereTheBackupIs();
};

void TestInterruptedSaves::killedSave_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("grows");
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("reported");
    QTest::addColumn<int>("leftBeside");
    for (const QString mode : {"atomic", "hard link", "read-only folder"}) {
        for (const bool grows : {true, false}) {
            if (mode == "atomic" && !grows)
                continue;
            for (const Step &step : stepsOf(mode, grows)) {
                const QString row = QString("%1, %2, killed before %3").arg(mode, grows ? "longer" : "shorter", step.name);
                QTest::newRow(qPrintable(row)) << mode << grows << QString(step.name) << QString(step.file)
                                               << step.reported << step.leftBeside;
            }
        }
    }
}

void TestInterruptedSaves::killedSave()
{
    QFETCH(QString, mode);
    QFETCH(bool, grows);
    QFETCH(QString, step);
    QFETCH(QString, file);
    QFETCH(bool, reported);
    QFETCH(int, leftBeside);
    Situation s(mode);
    const QByteArray content = newContent(grows);
    const QByteArray stepName = step.toLatin1();
    killStep = stepName.constData();

    const int status = saveInChild(s, content, killAtStep);
    QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, "the save never reached the step");

    const QByteArray now = fileBytes(s.path);
    if (file == "old")
        QCOMPARE(now, oldContent);
    else if (file == "new")
        QCOMPARE(now, content);
    else
        QVERIFY(now != oldContent && now != content);
    QCOMPARE(s.extra().size(), leftBeside);

    // The next start.
    const std::vector<InterruptedSave> saves = findInterruptedSaves();
    QCOMPARE(int(saves.size()), reported ? 1 : 0);
    QStringList kept; // what stays for the user to decide about
    if (reported) {
        QCOMPARE(QString::fromStdString(saves[0].file), QString::fromStdString(s.encoded()));
        const QString backup = QFile::decodeName(saves[0].backup.c_str());
        QCOMPARE(fileBytes(backup), oldContent);
        QCOMPARE(QFileInfo(backup).absolutePath(), s.ordinaryUser() ? cache->path() : s.folder);
        kept << QFileInfo(backup).fileName();
    }
    QCOMPARE(fileBytes(s.path), now); // nothing put back by itself

    // The next save of the file sweeps the rest, and the report stays until the user acts.
    const QByteArray third = "0.1/0.2/0.3/0.4/0.5\n";
    std::string reason;
    QVERIFY2(s.save(third, &reason) == WriteResult::Written, reason.c_str());
    QCOMPARE(fileBytes(s.path), third);
    QCOMPARE(s.extra(), s.ordinaryUser() ? QStringList() : kept);
    const QStringList cacheEntries = entries(cache->path());
    QCOMPARE(cacheEntries.size(), reported ? (s.ordinaryUser() ? 2 : 1) : 0);
    for (const QString &e : cacheEntries)
        QVERIFY2(e.startsWith("save-") || kept.contains(e), qPrintable(e));
    QCOMPARE(int(findInterruptedSaves().size()), reported ? 1 : 0);
}

// The table above has a row for every step a save takes.
void TestInterruptedSaves::everyStepHasARow_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("grows");
    QTest::newRow("atomic") << "atomic" << true;
    QTest::newRow("hard link, longer") << "hard link" << true;
    QTest::newRow("hard link, shorter") << "hard link" << false;
    QTest::newRow("read-only folder, longer") << "read-only folder" << true;
    QTest::newRow("read-only folder, shorter") << "read-only folder" << false;
}

void TestInterruptedSaves::everyStepHasARow()
{
    QFETCH(QString, mode);
    QFETCH(bool, grows);
    Situation s(mode);
    QStringList steps;
    recordedSteps = &steps;
    setSaveStepHook(recordStep);
    const WriteResult result = s.save(newContent(grows));
    setSaveStepHook(nullptr);
    QCOMPARE(result, WriteResult::Written);
    QStringList expected;
    for (const Step &step : stepsOf(mode, grows))
        expected << step.name;
    QCOMPARE(steps, expected);
}

// Another process's save that is under way when the program starts, or when the same file is
// saved, is neither reported nor swept: it finishes as if alone.
void TestInterruptedSaves::runningSaveIsLeftAlone_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("step");
    QTest::newRow("atomic, before the rename") << "atomic" << "rename";
    QTest::newRow("hard link, in the overwrite") << "hard link" << "overwrite";
    QTest::newRow("read-only folder, in the overwrite") << "read-only folder" << "overwrite";
}

void TestInterruptedSaves::runningSaveIsLeftAlone()
{
    QFETCH(QString, mode);
    QFETCH(QString, step);
    Situation s(mode);
    const QByteArray stepName = step.toLatin1();
    killStep = stepName.constData();
    int notify[2], resume[2];
    QVERIFY(::pipe(notify) == 0 && ::pipe(resume) == 0);
    pauseNotify = notify[1];
    pauseResume = resume[0];
    const std::string path = s.encoded();
    const QByteArray content = newContent(true);
    const std::string data = content.toStdString();
    const pid_t child = ::fork();
    if (child == 0) {
        if (s.ordinaryUser())
            ::setfsuid(65534);
        setSaveStepHook(pauseAtStep);
        ::_exit(replaceFile(path, data, nullptr) == WriteResult::Written ? 0 : 1);
    }
    char c = 0;
    const bool paused = ::read(notify[0], &c, 1) == 1;

    const QStringList during = s.extra();
    const QStringList cacheDuring = entries(cache->path());
    const size_t reported = findInterruptedSaves().size();
    // The same file saved meanwhile by rename: the other save's temporary file is not taken.
    bool secondSaved = true;
    if (mode == "atomic")
        secondSaved = s.save("0.1/0.2/0.3/0.4/0.5\n") == WriteResult::Written;
    const QStringList after = s.extra();
    const QStringList cacheAfter = entries(cache->path());

    ::write(resume[1], "g", 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (int fd : {notify[0], notify[1], resume[0], resume[1]})
        ::close(fd);
    QVERIFY(paused);
    QCOMPARE(int(reported), 0);
    QVERIFY(secondSaved);
    QCOMPARE(after, during);
    QCOMPARE(cacheAfter, cacheDuring);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QCOMPARE(fileBytes(s.path), content);
    QCOMPARE(s.extra(), QStringList());
    QCOMPARE(entries(cache->path()), QStringList());
}

// A save sweeps only files of its own naming for that file which no running save holds and that
// are older than the save.
void TestInterruptedSaves::sweepTakesOnlyLeftovers_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("removed");
    const QString tmp = QString::fromUtf8(".Schädel Projekt.txt.quarnel-tmp-");
    const QString backup = QString::fromUtf8(".Schädel Projekt.txt.quarnel-backup-");
    QTest::newRow("temporary file of a killed save") << tmp + "Ab3xYz" << "stale" << true;
    QTest::newRow("backup without a record") << backup + "Ab3xYz" << "stale" << true;
    QTest::newRow("temporary file held by a running save") << tmp + "Ab3xYz" << "locked" << false;
    QTest::newRow("temporary file newer than the save") << tmp + "Ab3xYz" << "future" << false;
    QTest::newRow("another file's temporary file") << ".Anderes.txt.quarnel-tmp-Ab3xYz" << "stale" << false;
    QTest::newRow("not quite our naming") << tmp + "Ab3xY" << "stale" << false;
    QTest::newRow("older naming without our mark") << QString::fromUtf8(".Schädel Projekt.txt.Ab3xYz") << "stale" << false;
    QTest::newRow("symbolic link of our naming") << tmp + "Ab3xYz" << "symlink" << false;
    QTest::newRow("folder of our naming") << tmp + "Ab3xYz" << "folder" << false;
}

void TestInterruptedSaves::sweepTakesOnlyLeftovers()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(bool, removed);
    Situation s("atomic");
    const QString leftover = QDir(s.folder).filePath(name);
    const std::string l = encode(leftover);
    int held = -1;
    if (kind == "symlink")
        QVERIFY(::symlink("Schädel Projekt.txt", l.c_str()) == 0);
    else if (kind == "folder")
        QVERIFY(QDir(s.folder).mkdir(name));
    else
        writeBytes(leftover, "half");
    if (kind == "locked") {
        held = ::open(l.c_str(), O_RDONLY);
        QVERIFY(::flock(held, LOCK_EX) == 0);
    }
    if (kind == "future") {
        const timespec times[2] = {{::time(nullptr) + 3600, 0}, {::time(nullptr) + 3600, 0}};
        QVERIFY(::utimensat(AT_FDCWD, l.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0);
    }
    const WriteResult result = s.save("0.1/0.2/0.3/0.4/0.5\n");
    if (held >= 0)
        ::close(held);
    QCOMPARE(result, WriteResult::Written);
    QCOMPARE(QFileInfo(leftover).exists() || QFileInfo(leftover).isSymLink(), !removed);
    QCOMPARE(fileBytes(s.path), QByteArray("0.1/0.2/0.3/0.4/0.5\n"));
}

// Without a place for the backup an in-place save is refused, and the file keeps its content.
void TestInterruptedSaves::noPlaceForABackup()
{
    Situation s("hard link");
    QTemporaryDir other;
    const QString blocker = writeBytes(other.filePath("a file"), "x");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(blocker));
    std::string reason;
    QCOMPARE(s.save(newContent(true), &reason), WriteResult::NotOpened);
    QCOMPARE(QString::fromStdString(reason),
             "no backup of its earlier content can be kept in '" + blocker + "/quarnel': Not a directory");
    QCOMPARE(fileBytes(s.path), oldContent);
    QCOMPARE(s.extra(), QStringList());
}

// An overwrite that fails part-way puts the old content back; where that fails too, the backup
// stays, the reason names it, and the next start reports it.
void TestInterruptedSaves::failedOverwriteIsUndone_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("restored");
    QTest::newRow("old content written back") << 1000 << true;
    QTest::newRow("not even the old content fits") << 50 << false;
}

void TestInterruptedSaves::failedOverwriteIsUndone()
{
    QFETCH(int, limit);
    QFETCH(bool, restored);
    Situation s("hard link");
    overwriteLimit = rlim_t(limit);
    setSaveStepHook(limitTheOverwrite);
    std::string reason;
    const WriteResult result = replaceFile(s.encoded(), newContent(true).toStdString(), &reason);
    activeLimit.reset();
    setSaveStepHook(nullptr);
    QCOMPARE(result, WriteResult::WriteFailed);
    const std::vector<InterruptedSave> saves = findInterruptedSaves();
    if (restored) {
        QCOMPARE(QString::fromStdString(reason), QString("File too large"));
        QCOMPARE(fileBytes(s.path), oldContent);
        QCOMPARE(s.extra(), QStringList());
        QCOMPARE(int(saves.size()), 0);
    } else {
        QCOMPARE(int(saves.size()), 1);
        QCOMPARE(QString::fromStdString(reason),
                 QString::fromStdString("File too large; its earlier content is kept in '" + saves[0].backup + "'"));
        QCOMPARE(fileBytes(QFile::decodeName(saves[0].backup.c_str())), oldContent);
        QVERIFY(fileBytes(s.path) != oldContent);
    }
}

// The window says at its start where interrupted saves left backups, on standard error and in the
// status bar, and leaves them and the files as they are.
void TestInterruptedSaves::startTellsWhereTheBackupIs_data()
{
    QTest::addColumn<int>("interrupted");
    QTest::newRow("none") << 0;
    QTest::newRow("one") << 1;
    QTest::newRow("two") << 2;
}

void TestInterruptedSaves::startTellsWhereTheBackupIs()
{
    QFETCH(int, interrupted);
    std::vector<std::unique_ptr<Situation>> situations;
    killStep = "overwrite";
    for (int i = 0; i < interrupted; ++i) {
        // The ordinary user first: the cache folder is then theirs, and root may write there too.
        situations.emplace_back(new Situation(i == 0 ? "read-only folder" : "hard link"));
        const int status = saveInChild(*situations.back(), newContent(true), killAtStep);
        QVERIFY(WIFSIGNALED(status));
    }
    const std::vector<InterruptedSave> saves = findInterruptedSaves();
    QCOMPARE(int(saves.size()), interrupted);

    std::string err;
    QString status;
    {
        ConsoleCapture console;
        Quarnel window;
        status = child<QStatusBar>(window, "statusBar")->currentMessage();
        err = console.err();
    }
    std::string lines;
    QStringList backups;
    for (const InterruptedSave &save : saves) {
        lines += "+ An interrupted save of '" + save.file + "' left a backup of its earlier content: '" + save.backup + "'\n";
        backups << QFile::decodeName(save.backup.c_str());
    }
    QCOMPARE(QString::fromStdString(err), QString::fromStdString(lines));
    if (interrupted == 0)
        QCOMPARE(status, QString());
    else if (interrupted == 1)
        QCOMPARE(status, QString::fromUtf8("Ein unterbrochenes Speichern hat eine Sicherung hinterlassen: ") + backups[0]);
    else
        QCOMPARE(status, QString::fromUtf8("Unterbrochene Speichervorgänge haben Sicherungen hinterlassen: ") + backups.join(", "));
    for (const InterruptedSave &save : saves) {
        QCOMPARE(fileBytes(QFile::decodeName(save.backup.c_str())), oldContent);
        QVERIFY(fileBytes(QFile::decodeName(save.file.c_str())).startsWith(oldContent + '\0'));
    }
    QCOMPARE(int(findInterruptedSaves().size()), interrupted);
}

QTEST_MAIN(TestInterruptedSaves)
#include "tst_interruptedsaves.moc"
