// The project and transfer file format on its own: what is written, how hand-made and odd files
// are read, and the user's locale.
#include "transfer/projectfile.h"
#include "tests/support/filesystems.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <cerrno>
#include <cmath>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

// QtTest carries each data column as a QVariant, so the list type has to be known to the meta-type
// system before parse_data() can add it as a column. The macro must stand at global scope, hence
// before the unnamed namespace.
Q_DECLARE_METATYPE(QList<ProjectRecord>)

namespace {

// Leaves the point values at their defaults; describe() prints only the path of a volume record,
// so they play no part in a comparison.
ProjectRecord volumeRecord(const QByteArray &path)
{
    ProjectRecord r;
    r.isVolume = true;
    r.volumePath = path;
    return r;
}

// The argument order is the field order of a point line: red, green, blue, x, y. isVolume is not
// set here, so these records count as points only as long as ProjectRecord starts with it false.
ProjectRecord pointRecord(float red, float green, float blue, float x, float y)
{
    ProjectRecord r;
    const float values[5] = {red, green, blue, x, y};
    std::copy(values, values + 5, r.values);
    return r;
}

// The function of point lines holding these numbers (five per point).
TransferFunction functionOf(const std::vector<float> &values)
{
    // Points are appended in the order given, with nothing sorted or pinned here, so a test must
    // list them as it wants them written. Numbers left over after the last full five are dropped:
    // seven numbers make one point.
    TransferFunction function;
    for (size_t i = 0; i + 5 <= values.size(); i += 5)
        function.points().push_back(controlPointFrom(pointRecord(values[i], values[i + 1], values[i + 2],
                                                                 values[i + 3], values[i + 4])));
    return function;
}

// Turns records into text so that a failed QCOMPARE shows both lists in readable form. Nine
// significant digits tell any two different floats apart, so equal text means equal values. Path
// bytes outside plain ASCII appear percent-encoded, which keeps a Latin-1 byte such as E4 distinct
// from the UTF-8 pair C3 A4.
QString describe(const QList<ProjectRecord> &records)
{
    QStringList parts;
    for (const ProjectRecord &r : records) {
        if (r.isVolume)
            parts << "volume[" + QString::fromLatin1(r.volumePath.toPercentEncoding("/=. ")) + "]";
        else
            parts << QString::asprintf("point[%.9g %.9g %.9g %.9g %.9g]", double(r.values[0]),
                                       double(r.values[1]), double(r.values[2]), double(r.values[3]),
                                       double(r.values[4]));
    }
    return parts.join(' ');
}

// Holds the process under the German locale, as QApplication would with LANG=de_DE.UTF-8.
class GermanLocale
{
public:
    GermanLocale()
    {
        // The returned string belongs to the C library and a later setlocale() may overwrite it.
        // It is therefore copied into a QByteArray before the locale is changed.
        const char *current = std::setlocale(LC_ALL, nullptr);
        previous = current ? current : "C";
        active = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    // Runs on every way out of a test, also when QSKIP or a failed QCOMPARE returns early, so
    // later tests do not inherit the comma as decimal separator.
    ~GermanLocale() { std::setlocale(LC_ALL, previous.constData()); }
    // False when the system lacks the locale. setlocale() then changes nothing, and the test has
    // to skip, since it would otherwise run under the old locale and prove nothing.
    bool active = false;

private:
    QByteArray previous;
};

} // namespace

// QtTest calls the private slots by name: each function ending in _data() fills a table, and the
// function of the same name without that ending runs once per row, fetching the columns by their
// names. A column name or type changed in one must be changed in the other.
class TestProjectFile : public QObject
{
    Q_OBJECT

    // Saves in place keep backups there; no test sees another's.
    std::unique_ptr<PrivateCacheFolder> cache;

private slots:
    // QtTest calls this before every test function and again before every data row. cleanup() has
    // emptied the pointer by then; without that, reset() would construct the new folder object
    // before destroying the old one.
    void init() { cache.reset(new PrivateCacheFolder); }
    void cleanup() { cache.reset(); }

    void pointLine_data()
    {
        QTest::addColumn<float>("value");
        QTest::addColumn<QByteArray>("printed");
        // Expected texts are those of printf("%f") in the C locale.
        QTest::newRow("zero") << 0.0f << QByteArray("0.000000");
        QTest::newRow("one") << 1.0f << QByteArray("1.000000");
        // The float nearest to 0.1 is about 0.10000000149 as a double; the surplus lies beyond the
        // sixth decimal and must not show.
        QTest::newRow("float widened") << 0.1f << QByteArray("0.100000");
        QTest::newRow("two thirds") << 2.0f / 3.0f << QByteArray("0.666667");
        // 0.0078125 is 1/128 and exact in binary, so it lies truly halfway between 0.007812 and
        // 0.007813. The even last digit wins, here the lower one; rounding halves upwards would
        // give 0.007813.
        QTest::newRow("tie rounds to even, down") << 0.0078125f << QByteArray("0.007812");
        // 3/128 is exact as well: 23437.5 millionths, where the even neighbour is the upper one,
        // 23438. Together with the row before, this tells ties-to-even from both always-up and
        // always-down rounding.
        QTest::newRow("tie rounds to even, up") << 0.0234375f << QByteArray("0.023438");
        // The nearest float is about 0.99999952, just over the halfway point 0.9999995, so the
        // carry runs through all the decimals into the digit before the point.
        QTest::newRow("just below one") << 0.9999995f << QByteArray("1.000000");
        QTest::newRow("negative") << -0.5f << QByteArray("-0.500000");
        // The sign of a zero is kept, as printf keeps it.
        QTest::newRow("negative zero") << -0.0f << QByteArray("-0.000000");
        QTest::newRow("tiny") << 1e-7f << QByteArray("0.000000");
        // The nearest float is exactly 123456.7890625, again a tie at the sixth decimal, which
        // goes to the even digit 2.
        QTest::newRow("large") << 123456.789f << QByteArray("123456.789062");
        // Fixed notation needs 39 digits before the point here, and no exponent may appear. With
        // this value in three of the fields the line is 159 bytes long, so a formatter must not
        // count on short numbers.
        QTest::newRow("largest order")
            << 3.4e38f << QByteArray("339999995214436424907732413799364296704.000000");
    }

    void pointLine()
    {
        QFETCH(float, value);
        QFETCH(QByteArray, printed);
        // The value stands first, in the middle and last, between two fixed numbers, so a lost,
        // swapped or wrongly separated field changes the line.
        const float values[5] = {value, 0.25f, value, 0.5f, value};
        QCOMPARE(formatPointLine(values), printed + "/0.250000/" + printed + "/0.500000/" + printed + "\n");
    }

    void freshEditorAsTransferFile()
    {
        const TransferFunction points = TransferFunction::defaultFunction();
        const QByteArray expected = "0.000000/0.000000/0.000000/0.000000/1.000000\n"
                                    "1.000000/1.000000/1.000000/1.000000/0.000000\n";
        // An empty path writes no volume line at all, which is what makes the output a transfer
        // file rather than a project. The next check shows that a path only puts one line in front
        // of the same point lines.
        QCOMPARE(formatProjectFile(QString(), points), expected);
        QCOMPARE(formatProjectFile("/data/phantom.dat", points), "volume=/data/phantom.dat\n" + expected);
    }

    void volumeLine_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("plain") << "/data/phantom.dat" << QByteArray("volume=/data/phantom.dat\n");
        // The path must reach the file as data and never as a format string, where %s or %n would
        // be interpreted.
        QTest::newRow("percent signs stay text")
            << "/data/%s%n%d%%.dat" << QByteArray("volume=/data/%s%n%d%%.dat\n");
        QTest::newRow("equals sign") << "/data/a=b.dat" << QByteArray("volume=/data/a=b.dat\n");
        // The expected literal is split after \xe4 because a hex escape takes in every hex digit
        // that follows, and the "de" of "del" would be read as part of it.
        QTest::newRow("Latin-1 letter")
            << QString::fromUtf8("/data/Schädel Kopf.dat") << QByteArray("volume=/data/Sch\xe4" "del Kopf.dat\n");
        QTest::newRow("outside Latin-1 goes in as UTF-8")
            << QString::fromUtf8("/data/Ω.dat") << QByteArray("volume=/data/\xce\xa9.dat\n");
        // One character outside Latin-1 switches the encoding of the entire path: the ä becomes C3
        // A4 here, not the single byte E4 of the row "Latin-1 letter". Encodings are never mixed
        // in a line, since the reader decodes a path as one or the other.
        QTest::newRow("then the whole path is UTF-8")
            << QString::fromUtf8("/data/Schädel Ω.dat") << QByteArray("volume=/data/Sch\xc3\xa4" "del \xce\xa9.dat\n");
    }

    void volumeLine()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, line);
        QCOMPARE(formatProjectFile(path, TransferFunction()), line);
    }

    // Reading a volume line back: the Latin-1 reading when that file exists, else UTF-8 when the
    // bytes are valid UTF-8.
    void volumePathRead_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("path");
        QTest::newRow("ASCII") << QByteArray("/d/v.dat") << QStringList{} << "/d/v.dat";
        // E4 announces a three-byte UTF-8 sequence, but the "d" after it is no continuation byte,
        // so only the Latin-1 reading is left.
        QTest::newRow("Latin-1, not UTF-8")
            << QByteArray("/d/Sch\xe4" "del Kopf.dat") << QStringList{} << QString::fromUtf8("/d/Schädel Kopf.dat");
        QTest::newRow("UTF-8 written for a path Latin-1 cannot hold")
            << QByteArray("/d/\xce\xa9 Kopf.dat") << QStringList{} << QString::fromUtf8("/d/Ω Kopf.dat");
        // The bytes C3 A4 are valid both ways: "Ã¤" in Latin-1 and "ä" in UTF-8. Only the list of
        // existing files separates this row from the next one.
        QTest::newRow("valid UTF-8, but the Latin-1 file exists")
            << QByteArray("/d/\xc3\xa4.dat") << QStringList{QString::fromUtf8("/d/Ã¤.dat")} << QString::fromUtf8("/d/Ã¤.dat");
        QTest::newRow("valid UTF-8, no Latin-1 file")
            << QByteArray("/d/\xc3\xa4.dat") << QStringList{QString::fromUtf8("/d/ä.dat")} << QString::fromUtf8("/d/ä.dat");
        QTest::newRow("broken UTF-8 stays Latin-1")
            << QByteArray("/d/\xce.dat") << QStringList{} << QString::fromUtf8("/d/Î.dat");
        QTest::newRow("UTF-8 cut off at the end stays Latin-1")
            << QByteArray("/d/\xce") << QStringList{} << QString::fromUtf8("/d/Î");
        QTest::newRow("empty") << QByteArray() << QStringList{} << QString();
    }

    void volumePathRead()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, existing);
        QFETCH(QString, path);
        // The file check is passed in as a function, so the rows decide which files exist and
        // nothing is looked up on disk.
        QCOMPARE(decodeVolumePath(bytes, [&](const QString &p) { return existing.contains(p); }), path);
    }

    // Whatever the characters, a path that names an existing file comes back as it was written.
    void volumePathRoundTrip_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("Latin-1") << QString::fromUtf8("/d/Schädel Kopf.dat");
        QTest::newRow("Greek") << QString::fromUtf8("/d/Ω.dat");
        QTest::newRow("Japanese and Latin-1") << QString::fromUtf8("/d/日本 Schädel.dat");
        // The hardest case: the path fits Latin-1 and is written as C3 A4, which is also valid
        // UTF-8 for "ä". It comes back right only because the Latin-1 reading is tried against the
        // existing files first.
        QTest::newRow("Latin-1 that looks like UTF-8") << QString::fromUtf8("/d/Ã¤.dat");
        QTest::newRow("emoji") << QString::fromUtf8("/d/\U0001F9E0.dat");
    }

    void volumePathRoundTrip()
    {
        QFETCH(QString, path);
        const QList<ProjectRecord> records = parseProjectFile(formatProjectFile(path, TransferFunction()));
        QCOMPARE(records.size(), 1);
        // The check acts as a disk holding just this one file. For the paths written as UTF-8 the
        // Latin-1 reading differs from the path, is reported as missing, and the UTF-8 reading is
        // taken.
        QCOMPARE(decodeVolumePath(records.first().volumePath, [&](const QString &p) { return p == path; }), path);
    }

    void parse_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QList<ProjectRecord>>("records");

        QTest::newRow("empty file") << QByteArray() << QList<ProjectRecord>{};
        QTest::newRow("fresh editor")
            << QByteArray("0.000000/0.000000/0.000000/0.000000/1.000000\n"
                          "1.000000/1.000000/1.000000/1.000000/0.000000\n")
            << QList<ProjectRecord>{pointRecord(0, 0, 0, 0, 1), pointRecord(1, 1, 1, 1, 0)};
        QTest::newRow("project in file order")
            << QByteArray("volume=/d/v.dat\n0.1/0.2/0.3/0.4/0.5\nvolume=/d/w.dat\n0.6/0.7/0.8/0.9/1\n")
            << QList<ProjectRecord>{volumeRecord("/d/v.dat"), pointRecord(0.1f, 0.2f, 0.3f, 0.4f, 0.5f),
                                    volumeRecord("/d/w.dat"), pointRecord(0.6f, 0.7f, 0.8f, 0.9f, 1)};
        // Fields are the stretches between separators, so two slashes in a row do not produce a
        // zero. The five numbers left over move up to fill red, green, blue, x and y.
        QTest::newRow("empty field is skipped")
            << QByteArray("0.5//0.25/0.75/0.5/0.5\n")
            << QList<ProjectRecord>{pointRecord(0.5f, 0.25f, 0.75f, 0.5f, 0.5f)};
        QTest::newRow("leading and trailing separators")
            << QByteArray("//0.5/0.25///0.75/0.5/0.5//\n")
            << QList<ProjectRecord>{pointRecord(0.5f, 0.25f, 0.75f, 0.5f, 0.5f)};
        QTest::newRow("CR LF")
            << QByteArray("volume=/d/v.dat\r\n0.1/0.2/0.3/0.4/0.5\r\n")
            << QList<ProjectRecord>{volumeRecord("/d/v.dat"), pointRecord(0.1f, 0.2f, 0.3f, 0.4f, 0.5f)};
        QTest::newRow("no line end at the end")
            << QByteArray("volume=/d/v.dat\n0.1/0.2/0.3/0.4/0.5")
            << QList<ProjectRecord>{volumeRecord("/d/v.dat"), pointRecord(0.1f, 0.2f, 0.3f, 0.4f, 0.5f)};
        // A point line needs five fields that are not empty. "0.1/0.2/0.3/0.4/" has only four, as
        // the slash at its end opens no fifth, and such lines are dropped without making the file
        // fail.
        QTest::newRow("empty and short lines are skipped")
            << QByteArray("\n\r\n0.1/0.2\n0.1/0.2/0.3/0.4\n0.1/0.2/0.3/0.4/\n///\n0.9/0.8/0.7/0.6/0.5\n")
            << QList<ProjectRecord>{pointRecord(0.9f, 0.8f, 0.7f, 0.6f, 0.5f)};
        // A field holding only a space is not empty, unlike the one between two adjacent slashes,
        // so it keeps its place and reads as 0.
        QTest::newRow("a field without a number gives 0")
            << QByteArray("red/0.2/ /0.4/0.5\n")
            << QList<ProjectRecord>{pointRecord(0, 0.2f, 0, 0.4f, 0.5f)};
        // Covers leading blanks, exponents, hexadecimal floats (0x1p-2 is 0.25), a missing leading
        // zero and a plus sign. Reading "0.5mm" stops at the first character that does not fit,
        // and the sixth field, 7, is ignored.
        QTest::newRow("numbers as strtod takes them")
            << QByteArray(" 5e-1/\t0x1p-2/.75/+0.5/0.5mm/7\n")
            << QList<ProjectRecord>{pointRecord(0.5f, 0.25f, 0.75f, 0.5f, 0.5f)};
        QTest::newRow("values outside 0..1 are kept")
            << QByteArray("2/-1/0.5/1.5/-0.25\n") << QList<ProjectRecord>{pointRecord(2, -1, 0.5f, 1.5f, -0.25f)};
        QTest::newRow("path containing '='")
            << QByteArray("volume=/d/a=b.dat\n") << QList<ProjectRecord>{volumeRecord("/d/a=b.dat")};
        QTest::newRow("path containing '%'")
            << QByteArray("volume=/d/%s%n.dat\n") << QList<ProjectRecord>{volumeRecord("/d/%s%n.dat")};
        // The text before the first '=' is not checked, and '=' takes precedence over the slashes:
        // "0.1/0.2=/0.3/0.4/0.5" becomes a volume with the path "/0.3/0.4/0.5", not a point.
        QTest::newRow("any line with '=' is a volume line")
            << QByteArray("path=/d/v.dat\n0.1/0.2=/0.3/0.4/0.5\n")
            << QList<ProjectRecord>{volumeRecord("/d/v.dat"), volumeRecord("/0.3/0.4/0.5")};
        QTest::newRow("empty volume path") << QByteArray("volume=\n") << QList<ProjectRecord>{volumeRecord("")};
        QTest::newRow("Latin-1 bytes are kept")
            << QByteArray("volume=/d/Sch\xe4" "del.dat\n") << QList<ProjectRecord>{volumeRecord("/d/Sch\xe4" "del.dat")};
        QTest::newRow("file without point lines")
            << QByteArray("volume=/d/v.dat\n") << QList<ProjectRecord>{volumeRecord("/d/v.dat")};
        // The length is given because a QByteArray built from a plain literal would stop at the
        // NUL: 19 bytes of numbers, the NUL, "=junk" and the line end make 26. The '=' behind the
        // NUL must not turn the line into a volume line.
        QTest::newRow("a NUL byte ends the line")
            << QByteArray("0.1/0.2/0.3/0.4/0.5\0=junk\n", 26)
            << QList<ProjectRecord>{pointRecord(0.1f, 0.2f, 0.3f, 0.4f, 0.5f)};

        // Lines are read in pieces of 2047 bytes; a longer line counts as several.
        const QByteArray padding(2047, 'x');
        // The first piece is all "x", holds no '=' and has a single field, so it is skipped. The
        // next piece starts exactly at the numbers and reads as an ordinary point line.
        QTest::newRow("long line continues as a point line")
            << padding + "0.1/0.2/0.3/0.4/0.5\n"
            << QList<ProjectRecord>{pointRecord(0.1f, 0.2f, 0.3f, 0.4f, 0.5f)};
        // "volume=/" is 8 bytes, so with 2039 more the string fills one piece of 2047 exactly. The
        // rest, "/more=tail", is then judged by itself and its '=' makes it a second volume line.
        const QByteArray longPath = "volume=/" + QByteArray(2039, 'p');
        QTest::newRow("long volume line is cut into two volume lines")
            << longPath + "/more=tail\n"
            << QList<ProjectRecord>{volumeRecord(longPath.mid(7)), volumeRecord("tail")};
        // 2028 blanks and 19 bytes of numbers fill the piece exactly. The line end left over forms
        // an empty piece, which is skipped and must not swallow the following line.
        QTest::newRow("line of 2047 bytes, then its line end")
            << QByteArray(2028, ' ') + "0.1/0.2/0.3/0.4/0.5\n0.9/0.9/0.9/0.9/0.9\n"
            << QList<ProjectRecord>{pointRecord(0.1f, 0.2f, 0.3f, 0.4f, 0.5f),
                                    pointRecord(0.9f, 0.9f, 0.9f, 0.9f, 0.9f)};
        // One blank more pushes the final "5" out of the piece. The fifth field is then "0.",
        // which reads as 0, and the lone "5" is a line with too few fields.
        QTest::newRow("line of 2048 bytes: the last one starts a new line")
            << QByteArray(2029, ' ') + "0.1/0.2/0.3/0.4/0.5\n"
            << QList<ProjectRecord>{pointRecord(0.1f, 0.2f, 0.3f, 0.4f, 0)};
    }

    void parse()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QList<ProjectRecord>, records);
        QCOMPARE(describe(parseProjectFile(contents)), describe(records));
    }

    // Colours come from a 16-bit colour type and survive the six decimals exactly; positions come
    // back rounded to six decimals.
    void roundTrip()
    {
        std::vector<float> points;
        // Runs through all 65536 levels of a 16-bit colour channel, so exactness is shown for each
        // level and not for a sample.
        for (int k = 0; k <= 65535; ++k) {
            points.push_back(float(k / 65535.0));
            points.push_back(float((65535 - k) / 65535.0));
            // 7919 is odd, so multiplying modulo 65536 visits every level once in scattered order,
            // giving blue no simple relation to red and green. The largest product, 65535 * 7919,
            // is about 519 million and fits an int.
            points.push_back(float((k * 7919 % 65536) / 65535.0));
            points.push_back(float(k / 65535.0 * 0.987654321));
            points.push_back(float(1.0 - k / 65536.0 / 3.0));
        }
        const int count = int(points.size() / 5);
        const QList<ProjectRecord> records =
            parseProjectFile(formatProjectFile("/d/v.dat", functionOf(points)));
        // One record more than there are points, for the volume line in front; the loop below
        // therefore reads record i + 1 for point i.
        QCOMPARE(records.size(), count + 1);
        QVERIFY(records.first().isVolume);
        for (int i = 0; i < count; ++i) {
            const ProjectRecord &r = records.at(i + 1);
            QVERIFY(!r.isVolume);
            for (int c = 0; c < 3; ++c) {
                const float original = points[5 * i + c];
                // Compares levels, not floats. Neighbouring levels are about 0.0000153 apart,
                // while six decimals move a value by at most 0.0000005, roughly a thirtieth of a
                // step, so rounding finds the same level again.
                if (qRound(r.values[c] * 65535.0) != qRound(original * 65535.0))
                    QFAIL(qPrintable(QString("colour %1 of point %2 came back as %3").arg(c).arg(i).arg(r.values[c])));
            }
            for (int c = 3; c < 5; ++c) {
                // Half a unit of the sixth decimal, plus the float's own rounding.
                if (std::abs(double(r.values[c]) - double(points[5 * i + c])) > 5e-7 + 1e-7)
                    QFAIL(qPrintable(QString("position %1 of point %2 came back as %3").arg(c).arg(i).arg(r.values[c])));
            }
        }
    }

    void germanLocaleBothWays()
    {
        GermanLocale german;
        if (!german.active)
            QSKIP("the locale de_DE.UTF-8 is not installed (scripts/setup installs locales-all)");
        char probe[32];
        std::snprintf(probe, sizeof probe, "%f", 0.5);
        QCOMPARE(QByteArray(probe), QByteArray("0,500000")); // the locale really is in force
        // Under this locale strtod() stops at the point and returns only the 0 before it. A reader
        // relying on the plain call would lose the decimals of every number in the file.
        QCOMPARE(std::strtod("0.25", nullptr), 0.0);

        const float points[5] = {0.5f, 0.25f, 0.75f, 0.125f, 0.0078125f};
        // formatPointLine() gets the raw floats, so the colours appear as given. The check through
        // functionOf() further down differs because it passes through a colour type.
        const QByteArray written = formatProjectFile("/d/v.dat", TransferFunction()) + formatPointLine(points);
        QCOMPARE(written, QByteArray("volume=/d/v.dat\n0.500000/0.250000/0.750000/0.125000/0.007812\n"));
        // The y value is expected as 0.007812, the digits in the file, and not as the 0.0078125
        // that was written.
        QCOMPARE(describe(parseProjectFile(written)),
                 describe({volumeRecord("/d/v.dat"), pointRecord(0.5f, 0.25f, 0.75f, 0.125f, 0.007812f)}));
        // The colours now carry the 16-bit steps: 0.5 * 65535 is 32767.5, stored as 32768, and
        // 32768 / 65535 prints as 0.500008. Likewise 0.25 becomes 16384 / 65535, or 0.250004. The
        // two positions are no colours and keep their values.
        QCOMPARE(formatProjectFile(QString(), functionOf({0.5f, 0.25f, 0.75f, 0.125f, 0.0078125f})),
                 QByteArray("0.500008/0.250004/0.749996/0.125000/0.007812\n"));
        // A comma is no decimal separator in the file, whatever the locale says.
        QCOMPARE(describe(parseProjectFile("0,5/0,25/0,75/0,5/0,5\n")), describe({pointRecord(0, 0, 0, 0, 0)}));
    }

    // The records as the program opens them: every volume line in file order, and the point lines
    // as control points with their colours bounded to 0..1 and the axis ends pinned.
    void projectFromRecords()
    {
        // The first point has red above 1 and green below 0, and the last one a y below 0, so one
        // list shows which values are bounded and which are kept.
        const QList<ProjectRecord> records{volumeRecord("/d/a.dat"), pointRecord(1.5f, -0.5f, 0.25f, 0, 0.5f),
                                           volumeRecord("/d/Sch\xe4" "del.dat"), pointRecord(0, 1, 0, 0.5f, 0.25f),
                                           pointRecord(0.2f, 0.4f, 0.6f, 1, -0.25f)};
        const Project project = projectFrom(records, [](const QString &) { return false; });
        QCOMPARE(project.volumePaths, (QStringList{"/d/a.dat", QString::fromUtf8("/d/Schädel.dat")}));
        const TransferFunction &f = project.function;
        QCOMPARE(int(f.size()), 3);
        QCOMPARE(f[0].color, QColor::fromRgbF(1, 0, 0.25));
        QCOMPARE(f[1].color, QColor::fromRgbF(0, 1, 0));
        QCOMPARE(f[2].color, QColor::fromRgbF(0.2f, 0.4f, 0.6f));
        QCOMPARE(f[1].relX, 0.5);
        // Unlike the colours, the position is kept outside 0..1; only the opacity derived from it
        // is bounded.
        QCOMPARE(f[2].relY, -0.25);
        QCOMPARE(f[0].pinned, true);
        QCOMPARE(f[1].pinned, false);
        QCOMPARE(f[2].pinned, true);
        // Opacity from the height, bounded: above the top is opaque.
        QCOMPARE(f[2].transferColor().alphaF(), 1.0);
        // The expected value goes through QColor too, because alpha is stored in 16 bits and 0.5
        // comes back as 32768 / 65535, not as exactly 0.5.
        QCOMPARE(f[0].transferColor().alphaF(), QColor::fromRgbF(0, 0, 0, 0.5).alphaF());

        // A file without point lines gives no points, not the editor's default ones.
        QVERIFY(projectFrom({volumeRecord("/d/a.dat")}, [](const QString &) { return true; }).function.empty());
    }

    // A written function read back: the same file again, and the same table.
    void functionRoundTrip()
    {
        // The positions are all exact in six decimals and the colours settle on 16-bit levels,
        // 12345 / 65535 among them. This is why the text and the table can be compared for
        // equality, without a tolerance.
        const TransferFunction written = functionOf({0, 0, 0, 0, 1, 0.3f, 0.6f, 0.9f, 0.25f, 0.125f,
                                                     float(12345 / 65535.0), 1, 0, 0.75f, 0.5f, 1, 1, 1, 1, 0});
        QTemporaryDir dir;
        // The volume v.dat is only named and never created: reading a project succeeds whether or
        // not its volumes are there.
        const QString path = writeBytes(dir.filePath("f.txt"), formatProjectFile(dir.filePath("v.dat"), written));
        Project project;
        QString error;
        QVERIFY2(readProject(path, project, &error), qPrintable(error));
        QCOMPARE(project.volumePaths, QStringList{dir.filePath("v.dat")});
        QCOMPARE(formatProjectFile(QString(), project.function), formatProjectFile(QString(), written));
        QVERIFY(project.function.table() == written.table());

        QVERIFY(!readProject(dir.filePath("missing.txt"), project, &error));
        QVERIFY2(error.startsWith("it "), qPrintable(error));
    }

    // Files that are no project or transfer file are refused as a whole, with the reason.
    void readRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty file") << "file" << QByteArray() << "it is empty.";
        QTest::newRow("blank lines only") << "file" << QByteArray("\n\r\n\n") << "it holds neither a volume line nor a point line.";
        QTest::newRow("short point lines only")
            << "file" << QByteArray("0.5/0.5\n///\n0.1/0.2/0.3/0.4\n") << "it holds neither a volume line nor a point line.";
        const QString binary = "it holds binary data, not the text of a project or transfer file.";
        QTest::newRow("volume file picked by mistake")
            << "file" << volumeBytes(3, 2, 1, {0, 800, 1600, 2400, 3200, 4095}) << binary;
        // Its first bytes would read as the volume line "1=\x01".
        QTest::newRow("volume file whose header holds '='") << "file" << volumeBytes(0x3d31, 1, 1, {}) << binary;
        // One byte over the limit of 100 that readRefused() passes. Blank lines alone would also
        // be refused for holding no record, so the expected text shows that the size is judged
        // first.
        QTest::newRow("larger than the bound") << "file" << QByteArray(101, '\n') << "it is larger than 100 bytes.";
        QTest::newRow("missing") << "missing" << QByteArray() << "it cannot be opened: No such file or directory.";
        QTest::newRow("directory") << "directory" << QByteArray() << "it is a directory, not a regular file.";
        // Opening a FIFO for reading in the ordinary way blocks until somebody opens it for
        // writing. The refusal must come without such a wait, or the test would hang here.
        QTest::newRow("FIFO without a writer") << "fifo" << QByteArray() << "it is a pipe (FIFO), not a regular file.";
        // The kind is itself the path here. The device delivers bytes without end, so reading up
        // to the end of the file would never finish.
        QTest::newRow("endless device") << "/dev/zero" << QByteArray() << "it is a device, not a regular file.";
    }

    void readRefused()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, contents);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QString path = dir.filePath(QString::fromUtf8("Schädel Projekt.txt"));
        // Sets up what the path leads to. "missing" creates nothing, and any kind not named here
        // is taken as the path itself. mkfifo() is a system call and needs the name in the
        // encoding of the file system, hence encodeName().
        if (kind == "file")
            writeBytes(path, contents);
        else if (kind == "directory")
            QVERIFY(QDir(dir.path()).mkdir(QString::fromUtf8("Schädel Projekt.txt")));
        else if (kind == "fifo")
            QVERIFY(mkfifo(QFile::encodeName(path).constData(), 0644) == 0);
        else if (kind != "missing")
            path = kind;

        // Filled beforehand so that a failed read which clears or appends to the caller's list is
        // noticed.
        QList<ProjectRecord> records{pointRecord(0.1f, 0.2f, 0.3f, 0.4f, 0.5f)};
        QString error;
        QVERIFY(!readProjectFile(path, records, &error, 100));
        QCOMPARE(error, reason);
        QCOMPARE(records.size(), 1); // left as it was
    }

    void readAccepted_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("transfer file") << QByteArray("0.1/0.2/0.3/0.4/0.5\n");
        QTest::newRow("volume line only") << QByteArray("volume=/d/v.dat\n");
        // 16 bytes of volume line and 84 line ends make exactly 100, the limit given in
        // readAccepted(), so the bound itself is still allowed.
        QTest::newRow("exactly at the bound") << QByteArray("volume=/d/v.dat\n") + QByteArray(84, '\n');
    }

    void readAccepted()
    {
        QFETCH(QByteArray, contents);
        QTemporaryDir dir;
        const QString path = writeBytes(dir.filePath(QString::fromUtf8("Schädel Projekt.txt")), contents);
        QList<ProjectRecord> records;
        QString error;
        QVERIFY2(readProjectFile(path, records, &error, 100), qPrintable(error));
        // A file read from disk must yield the same records as parsing its bytes directly; what
        // exactly those records are is settled in parse().
        QCOMPARE(describe(records), describe(parseProjectFile(contents)));
    }
};

QTEST_GUILESS_MAIN(TestProjectFile)
#include "tst_projectfile.moc"
