// The memory a load may take: /proc text parsed, memory cgroups found from fixture trees, and the
// limits the process sets itself.
#include "io/memorybudget.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QtTest>

#include <sys/resource.h>

#include <fstream>
#include <sstream>

namespace {

// Test columns need a type Qt's meta-type system knows, so a missing value travels as -1, which no
// byte count can be. 0 stays free to mean that a limit exists but no room is left.
const qint64 none = -1; // no limit: the parser's nullopt

qint64 orNone(std::optional<uint64_t> v)
{
    return v ? qint64(*v) : none;
}

// Reads the live figure for this process. An unreadable file or a missing field gives 0 instead of
// an error.
uint64_t vmBytes(const std::string &field)
{
    std::ifstream in("/proc/self/status");
    std::ostringstream text;
    text << in.rdbuf();
    return parseStatusBytes(text.str(), field).value_or(0);
}

// mountinfo writes a blank in a path as \040.
QString mountPath(const QString &path)
{
    // replace() changes the string in place, hence the copy of the const argument. Only blanks are
    // escaped, which is enough for the paths built here.
    return QString(path).replace(' ', "\\040");
}

// Lowers a soft limit for one test and puts it back afterwards.
class SoftLimit
{
public:
    // Only the soft limit is lowered. The hard limit keeps its value, so the destructor may raise
    // the soft one again without privileges.
    SoftLimit(int resource, rlim_t value) : resource(resource)
    {
        getrlimit(resource, &saved);
        struct rlimit lowered = saved;
        lowered.rlim_cur = value;
        ok = setrlimit(resource, &lowered) == 0;
    }
    // Runs as well when a failed check returns early from the test, so later tests do not inherit
    // the lowered limit.
    ~SoftLimit() { setrlimit(resource, &saved); }
    // Stays false when the system refuses the new limit, for example a value above the hard limit.
    // The test has to check it before trusting a measurement.
    bool ok = false;

private:
    int resource;
    struct rlimit saved;
};

} // namespace

class TestMemoryBudget : public QObject
{
    Q_OBJECT
private slots:
    void procText_data();
    void procText();
    void cgroupRoom_data();
    void cgroupRoom();
    void ceiling();
    void processLimits_data();
    void processLimits();
};

void TestMemoryBudget::procText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field"); // "" for parseMemAvailable
    QTest::addColumn<qint64>("bytes");

    const QString meminfo = "MemTotal:       24588800 kB\nMemFree:        22300000 kB\n"
                            "MemAvailable:   22771564 kB\nBuffers:          102400 kB\n";
    // The kernel's kB are 1024 bytes. The cast comes before the multiplication because the
    // product, about 23.3 billion, does not fit in an int.
    QTest::newRow("MemAvailable") << meminfo << "" << qint64(22771564) * 1024;
    // MemFree must not stand in for the missing figure; the result is no value at all.
    QTest::newRow("kernel without MemAvailable") << "MemTotal:  1024 kB\nMemFree:  512 kB\n" << "" << none;
    QTest::newRow("MemAvailable on the last line without line end")
        << "MemTotal: 2048 kB\nMemAvailable: 1000 kB" << "" << qint64(1024000);

    const QString status = "Name:\tbench_load\nVmPeak:\t  200000 kB\nVmSize:\t  123456 kB\nVmHWM:\t    7000 kB\n"
                           "VmRSS:\t    6000 kB\nVmData:\t   45678 kB\n";
    QTest::newRow("VmSize") << status << "VmSize" << qint64(123456) * 1024;
    QTest::newRow("VmData") << status << "VmData" << qint64(45678) * 1024;
    QTest::newRow("field missing") << status << "VmSwap" << none;
    // The name has to match as a whole: accepting VmSizeX for VmSize would return 1024 instead of
    // 2048.
    QTest::newRow("a field that starts like another") << "VmSizeX:\t 1 kB\nVmSize:\t 2 kB\n" << "VmSize" << qint64(2048);
}

void TestMemoryBudget::procText()
{
    QFETCH(QString, text);
    QFETCH(QString, field);
    QFETCH(qint64, bytes);
    const std::string t = text.toStdString();
    QCOMPARE(orNone(field.isEmpty() ? parseMemAvailable(t) : parseStatusBytes(t, field.toStdString())), bytes);
}

// In each limited group the room is the limit minus the usage plus the inactive page cache, never
// below 0. The smallest room of the group, its parents and both cgroup versions counts, and none
// means that nothing limits it.
void TestMemoryBudget::cgroupRoom_data()
{
    QTest::addColumn<QString>("procCgroup");
    // Mounts as "TYPE ROOT DIR" (TYPE cgroup2 or cgroup for v1 with the memory controller), DIR
    // below the fixture directory.
    QTest::addColumn<QStringList>("mounts");
    // Files as "PATH=CONTENT", PATH below the fixture directory.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<qint64>("room");

    QTest::newRow("v2: limit minus usage of the own group")
        << "0::/app/session\n" << QStringList{"cgroup2 / unified"}
        << QStringList{"unified/app/session/memory.max=1000000\n", "unified/app/session/memory.current=400000\n"}
        << qint64(600000);
    // The own group leaves 600000, but the one above only 500000 - 450000 = 50000, and the lesser
    // figure wins.
    QTest::newRow("v2: a tighter group above")
        << "0::/app/session\n" << QStringList{"cgroup2 / unified"}
        << QStringList{"unified/app/session/memory.max=1000000\n", "unified/app/session/memory.current=400000\n",
                       "unified/app/memory.max=500000\n", "unified/app/memory.current=450000\n"}
        << qint64(50000);
    QTest::newRow("v2: max limits nothing")
        << "0::/app\n" << QStringList{"cgroup2 / unified"}
        << QStringList{"unified/app/memory.max=max\n", "unified/app/memory.current=400000\n"} << none;
    // 1000000 - 900000 + 300000 = 400000. Counting the whole "file" figure as reclaimable would
    // give 500000.
    QTest::newRow("v2: inactive page cache can be reclaimed")
        << "0::/app\n" << QStringList{"cgroup2 / unified"}
        << QStringList{"unified/app/memory.max=1000000\n", "unified/app/memory.current=900000\n",
                       "unified/app/memory.stat=anon 500000\nfile 400000\ninactive_file 300000\n"}
        << qint64(400000);
    // Without a floor the unsigned difference 1000 - 5000 would wrap round to a huge room. The
    // result is 0, not none, because a limit does exist.
    QTest::newRow("v2: usage above the limit leaves no room")
        << "0::/app\n" << QStringList{"cgroup2 / unified"}
        << QStringList{"unified/app/memory.max=1000\n", "unified/app/memory.current=5000\n"} << qint64(0);
    // 3221225472 - 2147483648 + 1073741824 = 2147483648. The cache comes from total_inactive_file;
    // the plain inactive_file of 1 must be passed over. The blanks in the paths also test the \040
    // form.
    QTest::newRow("v1: memory hierarchy among others, hierarchical cache")
        << "5:cpu,cpuacct:/grp\n4:memory:/process api/grp 1\n0::/\n" << QStringList{"cgroup / v1 memory"}
        << QStringList{"v1 memory/process api/grp 1/memory.limit_in_bytes=3221225472\n",
                       "v1 memory/process api/grp 1/memory.usage_in_bytes=2147483648\n",
                       "v1 memory/process api/grp 1/memory.stat=inactive_file 1\ntotal_inactive_file 1073741824\n",
                       "v1 memory/memory.limit_in_bytes=9223372036854771712\n"}
        << qint64(2147483648);
    // The value is 2 to the power 63 minus 4096. It has to count as no limit and not as an
    // enormous room.
    QTest::newRow("v1: the kernel's unlimited value")
        << "4:memory:/grp\n" << QStringList{"cgroup / memory"}
        << QStringList{"memory/grp/memory.limit_in_bytes=9223372036854771712\n",
                       "memory/grp/memory.usage_in_bytes=12591104\n"}
        << none;
    // The mount shows /docker/abc as its root, so that prefix is cut from the group's path and
    // leaves /sub. There the room is 8000; at the mount's top it is 2000 - 500 = 1500, which
    // decides.
    QTest::newRow("v1: only a subtree mounted, as in a container")
        << "4:memory:/docker/abc/sub\n" << QStringList{"cgroup /docker/abc memory"}
        << QStringList{"memory/sub/memory.limit_in_bytes=9000\n", "memory/sub/memory.usage_in_bytes=1000\n",
                       "memory/memory.limit_in_bytes=2000\n", "memory/memory.usage_in_bytes=500\n"}
        << qint64(1500);
    QTest::newRow("v1 and v2 both limited: the lesser room")
        << "4:memory:/g\n0::/g\n" << QStringList{"cgroup / memory", "cgroup2 / unified"}
        << QStringList{"memory/g/memory.limit_in_bytes=10000\n", "memory/g/memory.usage_in_bytes=1000\n",
                       "unified/g/memory.max=7000\n", "unified/g/memory.current=1000\n"}
        << qint64(6000);
    // The limit file is written, but no mount entry leads to it, so it must not be found.
    QTest::newRow("no memory hierarchy mounted")
        << "4:memory:/g\n0::/g\n" << QStringList{} << QStringList{"memory/g/memory.limit_in_bytes=10000\n"} << none;
    // /other does not lie below /docker/abc, so the 1500 bytes left at the mount's top say nothing
    // about this group.
    QTest::newRow("group outside the mounted subtree")
        << "4:memory:/other\n" << QStringList{"cgroup /docker/abc memory"}
        << QStringList{"memory/memory.limit_in_bytes=2000\n", "memory/memory.usage_in_bytes=500\n"} << none;
}

void TestMemoryBudget::cgroupRoom()
{
    QFETCH(QString, procCgroup);
    QFETCH(QStringList, mounts);
    QFETCH(QStringList, files);
    QFETCH(qint64, room);

    QTemporaryDir tmp;
    // The blanks and the umlaut put escaping and UTF-8 into every path of the fixture.
    const QString base = tmp.filePath("Kontrollgruppen für Tests");
    // Ordinary mounts come first, so the parser has to skip entries of other file system types.
    QString mountinfo = "21 1 0:19 / /proc rw,nosuid - proc proc rw\n36 27 0:32 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n";
    int id = 40;
    for (const QString &mount : mounts) {
        const QStringList parts = mount.split(' ');
        // The directory may contain blanks itself: "cgroup / v1 memory" splits into four parts,
        // and the last two are joined again to "v1 memory".
        const QString dir = base + "/" + parts.mid(2).join(' ');
        QVERIFY(QDir().mkpath(dir));
        const bool v2 = parts[0] == "cgroup2";
        // The first arg() fills both %1 places. "cgroup2 / unified" becomes "40 36 0:40 / DIR
        // rw,nosuid,nodev - cgroup2 cgroup2 rw", with DIR the escaped path. For v1 the trailing
        // options "rw,memory" name the controller.
        mountinfo += QString("%1 36 0:%1 %2 %3 rw,nosuid,nodev - %4 %4 %5\n")
                         .arg(id++)
                         .arg(parts[1], mountPath(dir), parts[0], v2 ? "rw" : "rw,memory");
    }
    for (const QString &file : files) {
        const int eq = file.indexOf('=');
        const QString path = base + "/" + file.left(eq);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        writeBytes(path, file.mid(eq + 1).toUtf8());
    }
    QCOMPARE(orNone(cgroupRoomBytes(procCgroup.toStdString(), mountinfo.toStdString())), room);
}

// The ceiling is state of the whole process. All results are collected first and compared only
// after it is set back to 0, because a failing QCOMPARE returns at once and would leave 4096 in
// force for the tests that follow.
void TestMemoryBudget::ceiling()
{
    const uint64_t unlimited = availableMemoryBytes();
    setMemoryCeiling(4096);
    const uint64_t capped = availableMemoryBytes();
    const std::string over = memoryShortage(5000, "the test volume");
    // A need exactly equal to the ceiling still fits and gives an empty message; 5000 bytes do
    // not.
    const std::string fits = memoryShortage(4096, "the test volume");
    setMemoryCeiling(0);
    QCOMPARE(capped, uint64_t(4096));
    QCOMPARE(QString::fromStdString(over),
             QString("the test volume needs 5000 bytes of memory, but only 4096 are available."));
    QCOMPARE(QString::fromStdString(fits), QString());
    QVERIFY(availableMemoryBytes() > 4096);
    QVERIFY(unlimited > 4096);
}

// Each limit is paired with the status field that supplies the amount already in use. The casts
// turn the resource constants into the column's int type.
void TestMemoryBudget::processLimits_data()
{
    QTest::addColumn<int>("resource");
    QTest::addColumn<QString>("usedField");
    QTest::newRow("address space (ulimit -v)") << int(RLIMIT_AS) << "VmSize";
    QTest::newRow("data size (ulimit -d)") << int(RLIMIT_DATA) << "VmData";
}

void TestMemoryBudget::processLimits()
{
    QFETCH(int, resource);
    QFETCH(QString, usedField);
    const uint64_t room = 64ull << 20;
    uint64_t available = 0;
    {
        // The limit is today's usage plus 64 MiB, so that this limit leaves about 64 MiB and
        // becomes the tightest one.
        SoftLimit limit(resource, vmBytes(usedField.toStdString()) + room);
        QVERIFY(limit.ok);
        available = availableMemoryBytes();
    }
    // What the process maps meanwhile shrinks the room a little; it never grows.
    QVERIFY2(available <= room && available > room / 2, qPrintable(QString::number(available)));
    // With the old limit back, more than 64 MiB must be available again. That shows the lowered
    // limit, and not a shortage on the machine, set the earlier figure.
    QVERIFY(availableMemoryBytes() > room);
}

// Nothing here needs an application object or an event loop, so the main function is made without
// one.
QTEST_APPLESS_MAIN(TestMemoryBudget)
#include "tst_memorybudget.moc"
