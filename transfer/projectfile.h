#ifndef QUARNEL_TRANSFER_PROJECTFILE_H
#define QUARNEL_TRANSFER_PROJECTFILE_H

#include "transfer/transferfunction.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// The project and transfer file: Latin-1 text, an optional "volume=<path>" line, then one
// "r/g/b/x/y" line per control point. Numbers are always written and read with a full stop,
// whatever locale the user runs under.

// One line of a file as read back, in file order: the numbers as written, before they become a
// control point (controlPointFrom), so the reading can be checked against the text.
struct ProjectRecord {
    bool isVolume = false;
    // Volume lines: the Latin-1 bytes after the first "=", without the line break.
    QByteArray volumePath;
    // Point lines: red, green, blue, relX, relY.
    float values[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
};

// One point line exactly as printf's "%f/%f/%f/%f/%f\n" writes it in the C locale.
QByteArray formatPointLine(const float *values);

// The whole file. An empty volumePath writes no volume line (a transfer file); otherwise the path
// goes in verbatim, encoded by encodeVolumePath. Each point is written as its transfer colour's
// red, green and blue, relX and relY, each as a float.
QByteArray formatProjectFile(const QString &volumePath, const TransferFunction &function);

// What a project or transfer file holds, as the program opens it.
struct Project {
    // The volumes the file names, in file order: a file written here names one, a transfer file
    // none.
    QStringList volumePaths;
    // The points of all point lines, in file order; none when the file has no point line.
    TransferFunction function;
};

// The control point of a point line: its colour components bounded to 0..1 (a colour type would
// read components outside as an extended-range colour), opaque; place and height as written;
// pinned when it stands at either end of the axis.
ControlPoint controlPointFrom(const ProjectRecord &record);

// The project the records describe; volume paths read by decodeVolumePath.
Project projectFrom(const QList<ProjectRecord> &records, const std::function<bool(const QString &)> &fileExists);

// A volume path as it is written: Latin-1 when every character fits, otherwise UTF-8, so that a
// path with other characters is not written with "?" in their place and opens again.
QByteArray encodeVolumePath(const QString &path);

// The path a volume line names. The Latin-1 reading comes first when a file of that name exists
// (fileExists answers for a path as the program opens it); otherwise bytes that are valid UTF-8
// are read as UTF-8, as encodeVolumePath writes paths Latin-1 cannot hold; anything else stays
// Latin-1.
QString decodeVolumePath(const QByteArray &bytes, const std::function<bool(const QString &)> &fileExists);

// Splits a file into records. A line is taken in pieces of at most 2047 bytes, so a longer line
// counts as several; anything after a NUL byte in a piece is ignored. A piece containing "=" is a
// volume line; any other piece is a point line, split at runs of "/" into fields that convert like
// strtod (a field without a number gives 0). Point lines with fewer than five fields, such as
// empty lines, are skipped.
QList<ProjectRecord> parseProjectFile(const QByteArray &contents);

// Far above what 10^6 point lines take (about 45 MB), and a bound for a file that never ends.
constexpr qint64 maxProjectFileBytes = qint64(256) << 20;

// Reads and parses the file fileName. Refused, with the reason in error (a sentence about "it",
// the file), are: anything but a regular file (a pipe, a device, a directory; never waited for),
// a file that cannot be read or holds more than maxBytes, binary data (a NUL byte, as in a volume
// file picked by mistake), and a file holding neither a volume line nor a point line.
bool readProjectFile(const QString &fileName, QList<ProjectRecord> &records, QString *error,
                     qint64 maxBytes = maxProjectFileBytes);
// readProjectFile, then projectFrom with the volume paths checked against the file system.
bool readProject(const QString &fileName, Project &project, QString *error, qint64 maxBytes = maxProjectFileBytes);

enum class ProjectSaveResult {
    Saved,
    // The file could not be created: nothing was written and nothing was touched.
    NotOpened,
    // Writing failed after the file was opened (a full disk, the file-size limit, an I/O error). An
    // earlier file of that name keeps its old content; only an in-place write that fails after its
    // space was reserved (an I/O error) can leave it part old, part new.
    WriteFailed,
};

// Writes contents under fileName. A regular file is replaced only once everything has been written
// (temporary file, then rename); where the directory takes no new file, the file has further hard
// links or its owner cannot be kept, it is overwritten in place once its space is reserved. A
// device or pipe is written to directly, as it cannot be replaced. On failure, error receives the
// reason.
ProjectSaveResult saveProjectFile(const QString &fileName, const QByteArray &contents, QString *error = nullptr);

// Whether the first bytes of a file look like a project or transfer file rather than volume data:
// text without NUL bytes whose first non-empty line is a "volume=" line or a point line of five
// numbers. Used where a file arrives without saying what it is (command line, drop).
bool looksLikeProjectFile(const QByteArray &head);

#endif
