// libFuzzer target: the project and transfer file parser, and the writer on the transfer function
// it read.
//
// Whatever a file holds, parsing must keep to its line rules, and writing the function that was
// read and reading that again must give the same points and volume path back, byte for byte the
// same file.
#include "transfer/projectfile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// fgets with a 2048-byte buffer: a piece holds at most 2047 bytes.
constexpr int kMaxPiece = 2047;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_projectfile: %s\n", what);
    std::abort();
}

// The function of the records' point lines; no volume file exists.
TransferFunction functionOf(const QList<ProjectRecord> &records)
{
    return projectFrom(records, [](const QString &) { return false; }).function;
}

int volumeCount(const QList<ProjectRecord> &records)
{
    int count = 0;
    for (const ProjectRecord &record : records)
        count += record.isVolume ? 1 : 0;
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A copy of its own, so a read past the end shows as one.
    const QByteArray contents(reinterpret_cast<const char *>(data), int(size));
    const QList<ProjectRecord> records = parseProjectFile(contents);

    QByteArray lastPath;
    for (const ProjectRecord &record : records) {
        if (!record.isVolume)
            continue;
        const QByteArray &path = record.volumePath;
        if (path.size() >= kMaxPiece || path.contains('\n') || path.contains('\0'))
            fail("a volume path longer than a piece, or with a line feed or NUL");
        lastPath = path;
    }
    // At most one record per piece, and a piece ends at a line feed or after 2047 bytes.
    const int pieces = contents.count('\n') + int(size) / kMaxPiece + 1;
    if (records.size() > pieces)
        fail("more records than pieces");

    // The editor shows the last volume line's path. A path that ends in a carriage return loses
    // it when read back (it is taken for part of the line break), and one that does not fit into
    // a piece with "volume=" and the line feed is split; both are written but not compared.
    const TransferFunction function = functionOf(records);
    const QString path = QString::fromLatin1(lastPath);
    const bool pathComesBack = !lastPath.endsWith('\r') && lastPath.size() + 8 <= kMaxPiece;

    const QByteArray withPath = formatProjectFile(path, function);
    if (!path.isEmpty() && !withPath.startsWith("volume=" + lastPath + "\n"))
        fail("the volume line is not the path verbatim");

    const QString writtenPath = pathComesBack ? path : QString();
    const QByteArray once = formatProjectFile(writtenPath, function);
    const QList<ProjectRecord> again = parseProjectFile(once);
    const TransferFunction functionAgain = functionOf(again);
    if (functionAgain.size() != function.size())
        fail("the point count changed in a round trip");
    for (size_t i = 0; i < function.size(); ++i) {
        if (formatProjectFile(QString(), TransferFunction({function[i]}))
            != formatProjectFile(QString(), TransferFunction({functionAgain[i]})))
            fail("a point changed in a round trip");
    }
    if (volumeCount(again) != (writtenPath.isEmpty() ? 0 : 1))
        fail("the volume line did not come back once");
    if (!writtenPath.isEmpty() && (!again.first().isVolume || again.first().volumePath != lastPath))
        fail("the volume path changed in a round trip");
    if (formatProjectFile(writtenPath, functionAgain) != once)
        fail("writing what was read back gives another file");

    // A path that Latin-1 cannot hold still makes one line.
    const QString wide = QString::fromUtf8(lastPath) + QChar(0x263A);
    const QByteArray wideFile = formatProjectFile(wide, TransferFunction());
    if (!wideFile.startsWith("volume=") || wideFile.indexOf('\n') != wideFile.size() - 1)
        fail("a path outside Latin-1 is not written as one volume line");
    return 0;
}
