// parallelFor: every index once, parts that do not overlap, the callers' thread counts, and small
// jobs on the calling thread. Links only io's pure units.
#include "io/parallelfor.h"

#include <QtTest>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <map>
#include <set>
#include <thread>
#include <vector>

// Runs parallelFor and parallelThreads over tables of counts and ParallelLimits and checks what
// comes back. The coverage test counts visits to each index, the thread-count test compares the
// returned number with a figure bounded by the machine's cores, and the remaining tests record
// thread ids or part starts from inside the job. State shared with the jobs is atomic or held
// under a mutex where several threads are expected. ParallelLimits is registered as a metatype so
// that it can be a column in the data tables.
Q_DECLARE_METATYPE(ParallelLimits)

namespace {

ParallelLimits limits(uint64_t work, uint64_t inlineBelow, uint64_t workPerThread, unsigned cap, uint64_t grain)
{
    ParallelLimits l;
    l.work = work;
    l.inlineBelow = inlineBelow;
    l.workPerThread = workPerThread;
    l.cap = cap;
    l.grain = grain;
    return l;
}

unsigned cores()
{
    return usableCores();
}

} // namespace

class TestParallelFor : public QObject
{
    Q_OBJECT
private slots:
    void everyIndexOnce_data();
    void everyIndexOnce();
    void threadCounts_data();
    void threadCounts();
    void smallJobsStayOnCaller();
    void capHolds();
    void grainHandsOutInOrder();
};

void TestParallelFor::everyIndexOnce_data()
{
    QTest::addColumn<qulonglong>("count");
    QTest::addColumn<ParallelLimits>("limits");
    QTest::newRow("nothing") << 0ull << ParallelLimits();
    QTest::newRow("one index") << 1ull << ParallelLimits();
    QTest::newRow("even parts, fewer indices than cores") << 3ull << ParallelLimits();
    // 1000003 is prime, so no thread count between 2 and 1000002 divides it evenly and some parts
    // must differ in length.
    QTest::newRow("even parts, uneven split") << 1000003ull << ParallelLimits();
    QTest::newRow("inline below the threshold") << 5000ull << limits(0, 1 << 20, 0, 0, 0);
    // The count of 24 is far below the inline threshold of 1048576, but the stated work of 24 *
    // 65536 = 1572864 is above it.
    QTest::newRow("work larger than the count") << 24ull << limits(24ull << 16, 1 << 20, 0, 0, 0);
    QTest::newRow("work per thread") << 9000001ull << limits(0, 0, 1 << 22, 0, 0);
    QTest::newRow("cap 1") << 777ull << limits(0, 0, 0, 1, 0);
    QTest::newRow("grain 1") << 500ull << limits(0, 0, 0, 64, 1);
    // 1000 = 142 * 7 + 6, so the last part holds six indices.
    QTest::newRow("grain 7, last part short") << 1000ull << limits(0, 0, 0, 0, 7);
    QTest::newRow("grain above the count") << 5ull << limits(0, 0, 0, 0, 100);
}

void TestParallelFor::everyIndexOnce()
{
    QFETCH(qulonglong, count);
    QFETCH(ParallelLimits, limits);
    // Atomics can be neither copied nor moved, so the vector gets its full size here and cannot
    // grow later.
    std::vector<std::atomic<int>> seen(count);
    for (auto &s : seen)
        s = 0;
    // A QVERIFY inside the job would return only from the lambda, so the job sets a flag that is
    // checked after parallelFor returns.
    std::atomic<bool> badPart{false};
    parallelFor(count, [&](uint64_t first, uint64_t last) {
        if (first >= last || last > count || (limits.grain && last - first > limits.grain))
            badPart = true;
        // The extra test against count keeps a wrong part from writing past the end of seen, so it
        // shows up as a failed check.
        for (uint64_t i = first; i < last && i < count; ++i)
            ++seen[i];
    }, limits);
    QVERIFY(!badPart);
    const auto wrong = std::find_if(seen.begin(), seen.end(), [](const std::atomic<int> &s) { return s != 1; });
    // The message can be built even when the check passes, so the end iterator must not be
    // dereferenced.
    QVERIFY2(wrong == seen.end(), qPrintable(QString("index %1 seen %2 times").arg(wrong - seen.begin())
                                                 .arg(wrong == seen.end() ? 1 : wrong->load())));
}

// The figures each caller was measured with.
void TestParallelFor::threadCounts_data()
{
    QTest::addColumn<qulonglong>("count");
    QTest::addColumn<ParallelLimits>("limits");
    QTest::addColumn<unsigned>("threads");
    const unsigned c = cores();
    QTest::newRow("histogram, 4 Mi values") << qulonglong(1 << 22) << limits(0, 0, 1 << 22, 0, 0) << 1u;
    // One value past 4194304 needs a second thread: the expected share is rounded up, and a work
    // of 0 leaves the count to stand for the work.
    QTest::newRow("histogram, one more") << qulonglong((1 << 22) + 1) << limits(0, 0, 1 << 22, 0, 0) << std::min(c, 2u);
    QTest::newRow("image reader, below a million") << qulonglong(1000) << limits((1 << 20) - 1, 1 << 20, 0, 8, 0) << 1u;
    QTest::newRow("image reader, at a million") << qulonglong(1 << 20) << limits(1 << 20, 1 << 20, 0, 8, 0)
                                                << std::min(c, 8u);
    // The work of 16777216 passes the inline threshold, yet two indices can occupy no more than
    // two threads.
    QTest::newRow("brick grid, two layers of a large volume") << qulonglong(2) << limits(1 << 24, 1 << 20, 0, 0, 0)
                                                              << std::min(c, 2u);
    QTest::newRow("raw reader, three blocks") << qulonglong(3) << limits(0, 0, 0, 64, 1) << std::min(c, 3u);
    QTest::newRow("raw reader, many blocks") << qulonglong(100000) << limits(0, 0, 0, 64, 1) << std::min(c, 64u);
}

void TestParallelFor::threadCounts()
{
    QFETCH(qulonglong, count);
    QFETCH(ParallelLimits, limits);
    QFETCH(unsigned, threads);
    QCOMPARE(parallelThreads(count, limits), threads);
}

void TestParallelFor::smallJobsStayOnCaller()
{
    const std::thread::id caller = std::this_thread::get_id();
    std::set<std::thread::id> ids;
    parallelFor(100000, [&](uint64_t, uint64_t) { ids.insert(std::this_thread::get_id()); },
                limits(0, 1 << 20, 0, 0, 0));
    QCOMPARE(ids, std::set<std::thread::id>{caller});
}

void TestParallelFor::capHolds()
{
    std::mutex m;
    std::set<std::thread::id> ids;
    parallelFor(10000, [&](uint64_t, uint64_t) {
        // The sleep comes before the lock, so parts overlap in time and other threads get a chance
        // to take some.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        const std::lock_guard<std::mutex> lock(m);
        ids.insert(std::this_thread::get_id());
    }, limits(0, 0, 0, 2, 1));
    QVERIFY(ids.size() <= 2);
    // The calling thread must take parts itself, not just wait for others.
    QVERIFY(ids.count(std::this_thread::get_id()) == 1 || cores() == 1);
}

// Parts handed out one by one come in ascending order on each thread, so a thread that follows
// the file sees it in file order.
void TestParallelFor::grainHandsOutInOrder()
{
    std::mutex m;
    std::map<std::thread::id, std::vector<uint64_t>> firsts;
    parallelFor(2000, [&](uint64_t first, uint64_t) {
        const std::lock_guard<std::mutex> lock(m);
        firsts[std::this_thread::get_id()].push_back(first);
    }, limits(0, 0, 0, 0, 3));
    // Order is checked within each thread's own list, such as 0, 6, 9; nothing is required between
    // threads.
    for (const auto &f : firsts)
        QVERIFY(std::is_sorted(f.second.begin(), f.second.end()));
}

QTEST_APPLESS_MAIN(TestParallelFor)
#include "tst_parallelfor.moc"
