// Crafted TIFF, NIfTI and MetaImage files whose headers disagree with the file: each refused by our
// checks, before the library reads it, with its message. Every load runs in a child process whose
// address space may grow by no more than 1 GiB, so a header that makes a reader allocate what it
// claims ends the child, not the test. And the files that ITK writes, and crafted files without a
// fault, pass every check.
#include "io/formatchecks.h"
#include "tests/support/childload.h"
#include "tests/support/craftedfiles.h"
#include "tests/support/formatfiles.h"
#include "tests/support/imagefixtures.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <limits>

namespace {

// The text passed in must carry its own line ends, because the ObjectType line is simply put in
// front and nothing is added behind it. Rows rely on this to leave a header open or malformed on
// purpose.
std::string metaHeader(const std::string &lines)
{
    return "ObjectType = Image\n" + lines;
}

} // namespace

// Qt Test runs initTestCase first, then each _data function once before its partner of the same
// name, and the partner once per row. Renaming one half of a pair therefore cuts a test off from
// its rows. The files are written while the rows are built and have to stay on disk until the row
// is run.
class TestHeaderChecks : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void craftedFilesRefused_data();
    void craftedFilesRefused();
    void soundFilesPass_data();
    void soundFilesPass();

private:
    // The returned path goes straight into the row's path column. Both tables write into the same
    // directory, so a new row needs a file name of its own: a repeated name would replace the file
    // of an earlier row before that row has run.
    QString file(const QString &name, const std::string &bytes) { return writeString(dir.filePath(name), bytes); }
    // Created with the test object and deleted with it, so the files outlive both tables. Its path
    // differs from run to run, which is why the expected messages carry %1 instead of a path.
    QTemporaryDir dir;
};

void TestHeaderChecks::initTestCase()
{
    // A failure here makes Qt Test skip the other test functions, so no row is built on a
    // directory that could not be created.
    QVERIFY(dir.isValid());
}

void TestHeaderChecks::craftedFilesRefused_data()
{
    // Each row must stream a path and then a reason, both as QString, in the order of these
    // columns; QFETCH later finds them by these names.
    QTest::addColumn<QString>("path");
    // The start of the text after "+ Error loading file: ", %1 standing for the path.
    QTest::addColumn<QString>("reason");

    // TIFF
    CraftedTiffPage p;
    // A strip holds 2 rows here, so 8 rows need 8 / 2 = 4 strips, and the 2 given cover only the
    // upper half of the page.
    p.height = 8;
    p.strips = 2;
    QTest::newRow("TIFF strips too few for the height")
        << file("strips.tif", craftedTiff({p})) << "'%1' has 2 strips on page 1 where its 4 x 8 pixels need 4.";
    // Starting again from a default page keeps the previous fault out of this file; otherwise the
    // strip count could be reported in place of the strip length.
    p = CraftedTiffPage();
    // 2 rows of 4 pixels at 1 byte each need 8 bytes, so 3 do not even fill the first row.
    p.stripBytes = 3;
    QTest::newRow("TIFF uncompressed strip shorter than its rows")
        << file("short strip.tif", craftedTiff({p}))
        << "'%1' has an uncompressed strip of 3 bytes on page 1 where its 2 rows need 8.";
    p = CraftedTiffPage();
    // The expected text stops before the file size, so this row does not depend on how many bytes
    // the crafted file happens to have.
    p.firstOffset = 100000;
    QTest::newRow("TIFF strip outside the file")
        << file("far strip.tif", craftedTiff({p}))
        << "'%1' has a strip on page 1 that lies outside the file (8 bytes at byte 100000 of ";
    // The odd page comes third, behind two equal ones, so comparing just the first two pages would
    // not find it.
    CraftedTiffPage wide;
    wide.width = 6;
    QTest::newRow("TIFF pages of different width")
        << file("wide page.tif", craftedTiff({CraftedTiffPage(), CraftedTiffPage(), wide}))
        << "'%1' has pages of different geometry: page 3 has 6 x 4 pixels of 1 x 8 bits (sample format 1), page 1 "
           "4 x 4 pixels of 1 x 8 bits (sample format 1).";
    CraftedTiffPage deep;
    deep.bits = 16;
    QTest::newRow("TIFF 8-bit and 16-bit pages")
        << file("deep page.tif", craftedTiff({CraftedTiffPage(), deep}))
        << "'%1' has pages of different geometry: page 2 has 4 x 4 pixels of 1 x 16 bits (sample format 1), page 1 "
           "4 x 4 pixels of 1 x 8 bits (sample format 1).";
    // Size and bit depth agree with page 1 and only the sample format differs. Read as one volume,
    // the same byte would mean 255 on one page and -1 on the other.
    CraftedTiffPage signedPage;
    signedPage.sampleFormat = 2;
    QTest::newRow("TIFF unsigned and signed pages")
        << file("signed page.tif", craftedTiff({CraftedTiffPage(), signedPage}))
        << "'%1' has pages of different geometry: page 2 has 4 x 4 pixels of 1 x 8 bits (sample format 2), page 1 "
           "4 x 4 pixels of 1 x 8 bits (sample format 1).";
    p = CraftedTiffPage();
    // TIFF text counts its closing NUL as part of the value. Without it, code that treats the
    // value as a C string would read on past its end.
    p.description = "Stapel ohne Ende";
    p.terminated = false;
    QTest::newRow("TIFF text tag without its NUL")
        << file("unterminated.tif", craftedTiff({p}))
        << "'%1' has a text tag 270 on page 1 that does not end with a NUL byte.";
    p = CraftedTiffPage();
    // Following the next-directory offsets would never come to an end here, so the walk has to
    // notice a page it has already visited.
    p.pointsToItself = true;
    QTest::newRow("TIFF directory pointing to itself")
        << file("loop.tif", craftedTiff({p})) << "'%1' has page directories that loop: page 1 points back to an earlier page.";
    // The limit is 65535 pages. In a 16-bit page number 70000 would wrap to 70000 - 65536 = 4464
    // and look like a harmless count. The row with exactly 65535 pages in soundFilesPass_data
    // holds the other side of this limit.
    QTest::newRow("TIFF of 70000 pages")
        << file("70000 pages.tif", craftedTiffPages(70000))
        << "'%1' has more than 65535 pages; a volume has at most 65535 slices.";
    CraftedTiffPage dated;
    // The TIFF format is 'YYYY:MM:DD HH:MM:SS', 19 characters and a NUL. A date without the time
    // has only 10 characters and a NUL.
    dated.dateTime = "2026:12:30";
    QTest::newRow("TIFF DateTime shorter than its 20 characters")
        << file("short date.tif", craftedTiff({dated}))
        << "'%1' has a DateTime tag on page 1 that is not the 20 characters of its format.";
    CraftedTiffPage stackPage, reduced;
    // Type 0 marks a full page and type 1 a reduced one. The 2 x 2 page also differs in geometry
    // from its neighbours, yet the message about the order is expected, so that check has to come
    // before the geometry comparison.
    stackPage.subfileType = 0;
    reduced.subfileType = 1;
    reduced.width = 2;
    reduced.height = 2;
    QTest::newRow("TIFF reduced-resolution page inside the stack")
        << file("thumbnail.tif", craftedTiff({stackPage, reduced, stackPage}))
        << "'%1' mixes the pages of its stack with reduced-resolution or mask pages in an order the reader cannot "
           "follow.";
    CraftedTiffPage anyPage;
    // These three pages have the same geometry, so nothing but their types, 2, 0, 2, can be the
    // reason for the refusal.
    anyPage.subfileType = 2;
    QTest::newRow("TIFF one stack page among other pages")
        << file("one stack page.tif", craftedTiff({anyPage, stackPage, anyPage}))
        << "'%1' mixes the pages of its stack with reduced-resolution or mask pages in an order the reader cannot "
           "follow.";
    CraftedTiffPage blankDate;
    // 19 NULs are as long as a proper date and time before the closing NUL, so here the content is
    // at fault and not the length. The count constructor is needed because a string literal would
    // stop at its first NUL.
    blankDate.dateTime = std::string(19, '\0');
    QTest::newRow("TIFF DateTime of NUL bytes")
        << file("blank date.tif", craftedTiff({blankDate}))
        << "'%1' has a DateTime tag on page 1 that is not the 20 characters of its format.";
    CraftedTiffPage dots;
    // The four values are the tag, its type, its count and its value field. Type 3 with count 2
    // means two 16-bit numbers, which fit into the 4-byte field itself: 0x00ff0000 holds 0 in its
    // low half and 255 in its high half.
    dots.rawTag[0] = 336;
    dots.rawTag[1] = 3;
    dots.rawTag[2] = 2;
    dots.rawTag[3] = 0x00ff0000;
    QTest::newRow("TIFF DotRange")
        << file("dot range.tif", craftedTiff({dots})) << "'%1' has the tag 336 on page 1, a pair of numbers the TIFF reader cannot take.";
    CraftedTiffPage twice;
    twice.sampleFormat = 2;
    twice.secondSampleFormat = true;
    QTest::newRow("TIFF tag given twice")
        << file("twice.tif", craftedTiff({twice})) << "'%1' has the tag 339 twice on page 1.";
    CraftedTiffPage odd;
    odd.rawTag[0] = 4242;
    // 258 is no TIFF field type, but its low byte is 2, which is one. Code that kept only 8 bits
    // of the type would take this tag for text.
    odd.rawTag[1] = 258;
    odd.rawTag[2] = 1;
    QTest::newRow("TIFF tag of an unknown type")
        << file("unknown type.tif", craftedTiff({odd})) << "'%1' has a tag 4242 on page 1 of the unknown type 258.";
    // The tag number 4242 stays from the row before. Type 4 takes 4 bytes per value, so 1000
    // values need 4000 bytes, which cannot be in the entry itself, and the offset 1 << 20 =
    // 1048576 lies far behind the end of this small file.
    odd.rawTag[1] = 4;
    odd.rawTag[2] = 1000;
    odd.rawTag[3] = 1 << 20;
    QTest::newRow("TIFF private tag with values outside the file")
        << file("far values.tif", craftedTiff({odd})) << "'%1' has a tag 4242 on page 1 whose values lie outside the file.";
    // A directory ends with 12-byte entries and a 4-byte offset to the next one. Taking 20 bytes
    // off the end removes that offset, one entry and part of another, so page 1 stays whole while
    // page 2 breaks off. This relies on craftedTiff putting the last directory at the end of the
    // file.
    std::string cut = craftedTiff({CraftedTiffPage(), CraftedTiffPage()});
    cut.resize(cut.size() - 20);
    QTest::newRow("TIFF cut inside its second directory")
        << file("cut directory.tif", cut) << "'%1' ends inside its page directories: the pages after page 1 are missing.";

    // NIfTI
    CraftedNifti n;
    n.quatern[0] = std::numeric_limits<float>::quiet_NaN();
    QTest::newRow("NIfTI NaN in the quaternion")
        << file("nan quatern.nii", craftedNifti(n))
        << "'%1' holds nan in its header field quatern_b, where a finite number of usable size belongs.";
    n = CraftedNifti();
    // The twelve affine values lie row by row, four to a row, so index 5 is row 1, column 1, which
    // the message calls srow_y[1].
    n.srow[5] = std::numeric_limits<float>::infinity();
    QTest::newRow("NIfTI infinity in the affine")
        << file("inf srow.nii", craftedNifti(n))
        << "'%1' holds inf in its header field srow_y[1], where a finite number of usable size belongs.";
    n = CraftedNifti();
    // 2 to the power of -130 is about 7.35e-40, below the smallest normal float of about 1.18e-38.
    // It is finite and not zero, so a test for NaN and infinity alone would let it through.
    n.qoffset[2] = std::ldexp(1.0f, -130);
    QTest::newRow("NIfTI subnormal offset")
        << file("denormal.nii", craftedNifti(n))
        << "'%1' holds 7.34684e-40 in its header field qoffset_z, where a finite number of usable size belongs.";
    n = CraftedNifti();
    // How a NaN with its sign bit set is printed, as 'nan' or '-nan', depends on the C library, so
    // the expected text stops before the value.
    n.pixdim[2] = -std::numeric_limits<float>::quiet_NaN();
    QTest::newRow("NIfTI NaN voxel size")
        << file("nan pixdim.nii", craftedNifti(n)) << "'%1' holds ";
    n = CraftedNifti();
    n.voxOffset = 2000000;
    n.dataBytes = 0;
    QTest::newRow("NIfTI data offset beyond the end")
        << file("far offset.nii", craftedNifti(n)) << "'%1' puts its voxel data at byte 2000000, beyond its end (352 bytes).";
    n = CraftedNifti();
    // The voxels take 120 bytes, so the header announces 400 + 120 = 520, while the file has 400 +
    // 72 = 472. That is exactly 352 + 120, so a check that counted from the usual offset 352
    // instead of the given one would find the file complete.
    n.voxOffset = 400;
    n.dataBytes = 72;
    QTest::newRow("NIfTI data beyond the end from a later offset")
        << file("late offset.nii", craftedNifti(n))
        << "'%1' ends inside its voxel data: it has 472 of the 520 bytes its header announces.";
    n = CraftedNifti();
    // Every ordering comparison with NaN is false, so a plain 'offset greater than file size'
    // would not catch this value; it needs a test of its own.
    n.voxOffset = std::numeric_limits<float>::quiet_NaN();
    QTest::newRow("NIfTI NaN data offset")
        << file("nan offset.nii", craftedNifti(n)) << "'%1' gives its voxel data the offset nan, which no file has.";
    n = CraftedNifti();
    // dim[0] is the number of dimensions, and the header has room for the sizes dim[1] to dim[7]
    // only. A loop up to 9 would run past the array.
    n.dim[0] = 9;
    QTest::newRow("NIfTI nine dimensions")
        << file("nine.nii", craftedNifti(n)) << "'%1' gives 9 dimensions in its header; NIfTI has 1 to 7.";
    n = CraftedNifti();
    n.dim[2] = -4;
    QTest::newRow("NIfTI negative size") << file("negative.nii", craftedNifti(n)) << "'%1' gives dimension 2 the size -4.";
    n = CraftedNifti();
    // Index 10 is the third value of srow_z, the step in z from one slice to the next. With 0
    // there the slices fall onto one plane, and the matrix has no inverse.
    n.srow[10] = 0;
    QTest::newRow("NIfTI flat affine")
        << file("flat.nii", craftedNifti(n)) << "'%1' gives an affine (srow_x, srow_y, srow_z) that maps its volume flat.";
    n = CraftedNifti();
    n.pixdim[3] = 0;
    QTest::newRow("NIfTI voxel size 0 under a quaternion")
        << file("zero pixdim.nii", craftedNifti(n)) << "'%1' gives dimension 3 the voxel size 0 in its orientation.";
    n = CraftedNifti();
    // 3e12 is an ordinary finite float, far below the type's maximum of about 3.4e38, so the check
    // must have a bound on size besides its test for finite values.
    n.qoffset[0] = 3e12f;
    QTest::newRow("NIfTI offset too large to compute with")
        << file("far origin.nii", craftedNifti(n))
        << "'%1' holds 3e+12 in its header field qoffset_x, where a finite number of usable size belongs.";

    // MetaImage
    QTest::newRow("MetaImage NDims = -2147483648")
        << file("ndims.mha", craftedMetaImage(metaHeader("NDims = -2147483648\nDimSize = 2 2\nElementType = MET_UCHAR\n"
                                                         "ElementDataFile = LOCAL\n"), 4))
        << "'%1' gives NDims = -2147483648; a MetaImage volume has 1 to 4 dimensions.";
    // Counting from 1 to 3 in steps of 0 would never arrive. The refusal has to come from the
    // numbers in the pattern alone, as this row writes no slice files.
    QTest::newRow("MetaImage data-file pattern with step 0")
        << file("step.mhd", craftedMetaImage(metaHeader("NDims = 3\nDimSize = 2 2 3\nElementType = MET_UCHAR\n"
                                                        "ElementDataFile = slice%03d.raw 1 3 0\n"), 0))
        << "'%1' names its data files by the pattern 'slice%03d.raw 1 3 0', whose step 0 does not lead from 1 to 3.";
    // From 1 a step of -1 leads to 0, -1 and on, away from 3. A negative step is not wrong in
    // itself: soundFilesPass_data has the pattern '3 1 -1', which passes.
    QTest::newRow("MetaImage pattern stepping away from its end")
        << file("away.mhd", craftedMetaImage(metaHeader("NDims = 3\nDimSize = 2 2 3\nElementType = MET_UCHAR\n"
                                                        "ElementDataFile = slice%d.raw 1 3 -1\n"), 0))
        << "'%1' names its data files by the pattern 'slice%d.raw 1 3 -1', whose step -1 does not lead from 1 to 3.";
    QTest::newRow("MetaImage fewer sizes than NDims")
        << file("sizes.mha", craftedMetaImage(metaHeader("NDims = 3\nDimSize = 2 2\nElementType = MET_UCHAR\n"
                                                         "ElementDataFile = LOCAL\n"), 8))
        << "'%1' gives 2 values in DimSize for NDims = 3.";
    QTest::newRow("MetaImage NaN spacing")
        << file("spacing.mha", craftedMetaImage(metaHeader("NDims = 3\nDimSize = 2 2 2\nElementSpacing = 1 nan 1\n"
                                                           "ElementType = MET_UCHAR\nElementDataFile = LOCAL\n"), 8))
        << "'%1' gives 'nan' in ElementSpacing, where a finite number belongs.";
    QTest::newRow("MetaImage negative size")
        << file("negative.mha", craftedMetaImage(metaHeader("NDims = 3\nDimSize = 2 -2 2\nElementType = MET_UCHAR\n"
                                                            "ElementDataFile = LOCAL\n"), 8))
        << "'%1' gives the size '-2' in DimSize, which no image has.";
    // 'Comment = ' has 10 characters, which with 300 times x makes the 310 of the message.
    QTest::newRow("MetaImage header line longer than MetaIO's fields")
        << file("long line.mha", craftedMetaImage(metaHeader("NDims = 3\nComment = " + std::string(300, 'x')
                                                             + "\nDimSize = 2 2 2\nElementType = MET_UCHAR\n"
                                                               "ElementDataFile = LOCAL\n"), 8))
        << "'%1' has a header line of 310 characters; MetaImage header lines have at most 255.";
    // The first NDims agrees with the single size 8, and the second does not. Whichever of the two
    // a reader kept, the other would contradict it, so the repetition itself is refused.
    QTest::newRow("MetaImage NDims given twice")
        << file("twice.mha", craftedMetaImage(metaHeader("NDims = 1\nDimSize = 8\nNDims = 3\nElementType = MET_UCHAR\n"
                                                         "ElementDataFile = LOCAL\n"), 8))
        << "'%1' gives NDims twice in its header.";
    QTest::newRow("MetaImage without DimSize")
        << file("no sizes.mha", craftedMetaImage(metaHeader("NDims = 3\nElementType = MET_UCHAR\n"
                                                            "ElementDataFile = LOCAL\n"), 8))
        << "'%1' has no DimSize line before its ElementDataFile line.";
    // If such a name were formatted with the slice number as its only argument, %s would take that
    // number for the address of a string.
    QTest::newRow("MetaImage pattern with a string conversion")
        << file("format.mhd", craftedMetaImage(metaHeader("NDims = 3\nDimSize = 2 2 3\nElementType = MET_UCHAR\n"
                                                          "ElementDataFile = slice%s%d.raw 1 3 1\n"), 0))
        << "'%1' names its data files by the pattern 'slice%s%d.raw 1 3 1', which is not a file name with one %d in it.";
    // 74 times x and the 6 characters of '%d.raw' make 80, one more than the 79 allowed. The
    // pattern's length is counted as written, before a number replaces %d.
    QTest::newRow("MetaImage pattern longer than MetaIO's words")
        << file("long pattern.mhd", craftedMetaImage(metaHeader("NDims = 3\nDimSize = 2 2 3\nElementType = MET_UCHAR\n"
                                                                "ElementDataFile = " + std::string(74, 'x') + "%d.raw\n"), 0))
        << "'%1' names its data files by the pattern '" + QString(74, 'x')
               + "%d.raw', whose file name is longer than the 79 characters MetaIO takes.";
    // A parser that reads a key up to the next '=' would take 'Anatomie' and the following line
    // together as one key and so miss ElementDataFile.
    QTest::newRow("MetaImage line without '=' hiding the next key")
        << file("hidden key.mha", craftedMetaImage(metaHeader("NDims = 3\nDimSize = 2 2 2\nElementType = MET_UCHAR\n"
                                                               "Anatomie\nElementDataFile = LOCAL\n"), 8))
        << "'%1' has a header line without '=': 'Anatomie'.";
    // The name has 11 characters, and with 70 tabs behind it 81, more than 79 for a reader that
    // ends words at spaces only. The expected text stops after the name, so this row fixes the
    // refusal and the pattern quoted, not the wording behind it.
    QTest::newRow("MetaImage pattern whose name runs on in tabs")
        << file("tabs.mhd", craftedMetaImage(metaHeader("NDims = 3\nDimSize = 2 2 3\nElementType = MET_UCHAR\n"
                                                        "ElementDataFile = slice%d.raw" + std::string(70, '\t') + "1 3 1\n"), 0))
        << "'%1' names its data files by the pattern 'slice%d.raw";
    QTest::newRow("MetaImage pattern without numbers")
        << file("words.mhd", craftedMetaImage(metaHeader("NDims = 3\nDimSize = 2 2 3\nElementType = MET_UCHAR\n"
                                                         "ElementDataFile = slice%d.raw eins drei\n"), 0))
        << "'%1' names its data files by the pattern 'slice%d.raw eins drei', which is not 'name min max step'.";
    QTest::newRow("MetaImage list of files of more dimensions than the image")
        << file("list.mhd", craftedMetaImage(metaHeader("NDims = 3\nDimSize = 2 2 3\nElementType = MET_UCHAR\n"
                                                        "ElementDataFile = LIST 4D\na.raw\n"), 0))
        << "'%1' gives ElementDataFile = LIST 4D, which is neither 'LIST' nor 'LIST' and a dimension.";
    // Three lines stand for the three slices, so their number is right and only the empty second
    // name can be refused.
    QTest::newRow("MetaImage list of data files with an empty line")
        << file("empty name.mhd", craftedMetaImage(metaHeader("NDims = 3\nDimSize = 2 2 3\nElementType = MET_UCHAR\n"
                                                              "ElementDataFile = LIST\na.raw\n\nc.raw\n"), 0))
        << "'%1' lists an empty line among the names of its data files.";
    // Written without craftedMetaImage, so the file ends with the header lines and the search for
    // the closing key runs into the end of the file.
    QTest::newRow("MetaImage header without ElementDataFile")
        << file("endless.mha", metaHeader("NDims = 3\nDimSize = 2 2 2\nElementType = MET_UCHAR\n"))
        << "'%1' has no ElementDataFile line, with which a MetaImage header ends.";
}

void TestHeaderChecks::craftedFilesRefused()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    // QString::arg replaces only the lowest-numbered marker, %1, so conversions such as %d, %03d
    // and %s in the expected messages stay as they are.
    const QString expected = "+ Error loading file: " + reason.arg(path);
    const ChildLoad child = loadInChild(local(path));
    // This comes first because a child killed by a signal has no result worth comparing; the
    // signal's number then tells more than a missing message would.
    QVERIFY2(child.ended, qPrintable(QString("the reader ended with signal %1").arg(child.signal)));
    QVERIFY(!child.loaded);
    // Only the start is compared, since some rows leave out a file size or a value that varies.
    QVERIFY2(child.err.startsWith(expected), qPrintable(child.err + "\nexpected: " + expected));
    // The comparison above leaves the tail open. This one closes it: the whole error output must
    // be the message kept as the last error, framed by the prefix and two line ends, so nothing
    // else may write to it.
    QCOMPARE(child.err, "+ Error loading file: " + child.lastError + "\n\n");
    // The two line ends are the closing ones, so a count of 2 means that the message itself is a
    // single line, and it must end with a full stop.
    QVERIFY2(child.err.endsWith(".\n\n") && child.err.count('\n') == 2, qPrintable(child.err));
}

// These rows catch checks that are too strict. They also back the refused rows: where an otherwise
// default crafted file passes here, the changed field must be what is refused there.
void TestHeaderChecks::soundFilesPass_data()
{
    QTest::addColumn<QString>("path");
    FixtureVolume v = asymmetricVolume();
    for (const char *name : {"itk.nii", "itk.nii.gz", "itk.hdr", "itk.mha", "itk.mhd", "itk.tif"}) {
        const QString path = dir.filePath(name);
        // The fixture writers return an empty string on success and otherwise the problem, which
        // QCOMPARE then prints. On a failure QCOMPARE leaves the function at once, so no row is
        // added for a file that was not written.
        QCOMPARE(QString::fromStdString(writeImageFixture(local(path), v)), QString());
        QTest::newRow(name) << path;
    }
    const QString floats = dir.filePath("float.tif");
    QCOMPARE(QString::fromStdString(writeImageFixture(local(floats), v, FixtureType::Float32)), QString());
    QTest::newRow("float TIFF") << floats;
    for (const char *name : {"4d.nii", "4d.mha"}) {
        const QString path = dir.filePath(name);
        QCOMPARE(QString::fromStdString(write4DFixture(local(path), v, 2)), QString());
        QTest::newRow(name) << path;
    }
    for (const char *name : {"rgb.nii", "rgb.tif", "rgb.mha"}) {
        const QString path = dir.filePath(name);
        QCOMPARE(QString::fromStdString(writeRgbFixture(local(path), v)), QString());
        QTest::newRow(name) << path;
    }
    const QString series = dir.filePath("itk series");
    // The series gets a directory of its own, which has to exist before the slices are written
    // into it.
    QDir().mkpath(series);
    QCOMPARE(QString::fromStdString(writeDicomSeries(local(series), {"a.dcm", "b.dcm"}, v, "1.2.826.0.1.3680043.2.1125.79")),
             QString());
    QTest::newRow("ITK DICOM slice") << series + "/b.dcm";
    QTest::newRow("DICOM without pixel data") << file("report.dcm", dicomWithoutPixelData());
    // The highest number of pages still allowed; one more must be refused.
    QTest::newRow("TIFF of 65535 pages") << file("65535 pages.tif", craftedTiffPages(65535));
    CraftedTiffPage described;
    described.description = "Stapel";
    QTest::newRow("TIFF with a description") << file("described.tif", craftedTiff({described, described}));
    QTest::newRow("crafted NIfTI") << file("crafted.nii", craftedNifti(CraftedNifti()));
    CraftedDicom frames;
    frames.frames = 3;
    QTest::newRow("DICOM of three frames") << file("frames.dcm", craftedDicom(frames));
    CraftedDicom nested;
    // Covers both ways of ending DICOM items. The sequence and its first item have the undefined
    // length 0xffffffff, so the item is closed by the delimiter FFFE,E00D and the sequence by
    // FFFE,E0DD, while the second item states its length. The delimiters are given with the size 8
    // because their zero length field would otherwise end the string early.
    nested.extra = dicomElement(0x0040, 0x0275, "SQ",
                                dicomItem(dicomElement(0x0008, 0x1150, "UI", "1.2.3"), 0xffffffff)
                                    + std::string("\xfe\xff\x0d\xe0\0\0\0\0", 8)
                                    + dicomItem(dicomElement(0x0008, 0x1155, "UI", "1.2.4"))
                                    + std::string("\xfe\xff\xdd\xe0\0\0\0\0", 8),
                                0xffffffff);
    QTest::newRow("DICOM with a sequence of undefined length") << file("nested.dcm", craftedDicom(nested));
    // Counts down 3, 2, 1, so the step does lead from the first number to the last. The slice
    // files are not needed, since only the header is judged.
    QTest::newRow("MetaImage data-file pattern")
        << file("pattern.mhd", craftedMetaImage(metaHeader("NDims = 3\nDimSize = 2 2 3\nElementType = MET_UCHAR\n"
                                                           "ElementDataFile = slice%d.raw 3 1 -1\n"), 0));
}

// Calls the check for the format directly, in this process and without loading the image, so a row
// fails only when the check itself objects.
void TestHeaderChecks::soundFilesPass()
{
    QFETCH(QString, path);
    const std::string p = local(path);
    // Lower case serves only to choose the check; the file is opened under its unchanged name in
    // p. Names with none of the endings tested below, such as .nii, .nii.gz and .hdr, go to
    // niftiProblem, so a row for a new format needs its own branch.
    const QString name = path.toLower();
    std::string problem;
    if (name.endsWith(".tif"))
        problem = tiffProblem(p);
    else if (name.endsWith(".dcm"))
        problem = dicomProblem(p);
    else if (name.endsWith(".mha") || name.endsWith(".mhd"))
        problem = metaImageProblem(p);
    else
        problem = niftiProblem(p);
    QCOMPARE(QString::fromStdString(problem), QString());
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included after
// it because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestHeaderChecks)
#include "tst_headerchecks.moc"
