#ifndef QUARNEL_TRANSFER_PROJECTFILE_H
#define QUARNEL_TRANSFER_PROJECTFILE_H

#include <QByteArray>
#include <QList>
#include <QString>

// The project and transfer file: Latin-1 text, an optional "volume=<path>" line, then one
// "r/g/b/x/y" line per control point. Numbers are always written and read with a full stop,
// whatever locale the user runs under.

// One line of a file as read back, in file order.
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
// goes in verbatim as Latin-1. pointData holds five floats per point, as the editor hands them out.
QByteArray formatProjectFile(const QString &volumePath, const float *pointData, int pointCount);

// Splits a file into records. A line is taken in pieces of at most 2047 bytes, so a longer line
// counts as several; anything after a NUL byte in a piece is ignored. A piece containing "=" is a
// volume line; any other piece is a point line, split at runs of "/" into fields that convert like
// strtod (a field without a number gives 0). Point lines with fewer than five fields, such as
// empty lines, are skipped.
QList<ProjectRecord> parseProjectFile(const QByteArray &contents);

enum class ProjectSaveResult {
    Saved,
    // The file could not be created: nothing was written and nothing was touched.
    NotOpened,
    // Writing failed after the file was opened (a full disk, an I/O error). An earlier file of that
    // name keeps its old content.
    WriteFailed,
};

// Writes contents under fileName. A regular file is replaced only once everything has been written
// (temporary file, then rename). A device or pipe is written to directly, as it cannot be replaced.
// On failure, error receives the reason.
ProjectSaveResult saveProjectFile(const QString &fileName, const QByteArray &contents, QString *error = nullptr);

// Whether the first bytes of a file look like a project or transfer file rather than volume data:
// text without NUL bytes whose first non-empty line is a "volume=" line or a point line of five
// numbers. Used where a file arrives without saying what it is (command line, drop).
bool looksLikeProjectFile(const QByteArray &head);

#endif
