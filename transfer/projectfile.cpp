/*
 * Converts between project files and their contents: volume paths and the points of a transfer
 * function. Reading goes from bytes through checks to flat records and from those to a project, so
 * other readers of the point format can use the record parser alone; saving formats the text first
 * and then replaces the file. Numbers are written and parsed in the C locale in both directions,
 * and path bytes may be Latin-1 or UTF-8, which the decoder has to tell apart.
 */
#include "transfer/projectfile.h"

#include "io/fileaccess.h"
#include "io/filewrite.h"

#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace {

// The C locale as an object of its own, so numbers can be formatted and parsed with a full stop
// while the process runs under the user's locale (the toolkit adopts it at start-up).
locale_t cLocale()
{
    // Created once on first use and kept for the life of the process, as a thread may be using it
    // at any time.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

// fgets with a 2048-byte buffer: up to 2047 bytes, ending after the first line feed.
constexpr int maxPieceLength = 2047;

void chopLineBreak(QByteArray &piece)
{
    if (piece.endsWith("\r\n"))
        piece.chop(2);
    else if (piece.endsWith('\n'))
        piece.chop(1);
}

} // namespace

// Expects five floats: red, green, blue, x and y. Each gets six decimals, so 0.5 is written as
// 0.500000.
QByteArray formatPointLine(const float *values)
{
    char buffer[512];
    // Only this thread switches to the C locale, and only for this call.
    const locale_t previous = uselocale(cLocale());
    const int length = std::snprintf(buffer, sizeof buffer, "%f/%f/%f/%f/%f\n", double(values[0]),
                                     double(values[1]), double(values[2]), double(values[3]),
                                     double(values[4]));
    // Without this the thread would go on formatting numbers in the C locale after the call.
    uselocale(previous);
    // Five floats need at most 5 * 47 + 5 characters, so the buffer always holds the line.
    return QByteArray(buffer, length);
}

QByteArray formatProjectFile(const QString &volumePath, const TransferFunction &function)
{
    QByteArray contents;
    if (!volumePath.isEmpty()) {
        contents += "volume=";
        contents += encodeVolumePath(volumePath);
        contents += '\n';
    }
    for (const ControlPoint &point : function.points()) {
        // The alpha of the transfer colour is not written; its other components are the point's.
        const QColor &c = point.color;
        const float values[5] = {float(c.redF()), float(c.greenF()), float(c.blueF()), float(point.relX),
                                 float(point.relY)};
        contents += formatPointLine(values);
    }
    return contents;
}

ControlPoint controlPointFrom(const ProjectRecord &record)
{
    ControlPoint point;
    // Clamped because setRgbF takes components from 0 to 1; a red of 1.2 in the file becomes 1.0.
    point.color.setRgbF(qBound(0.0, double(record.values[0]), 1.0), qBound(0.0, double(record.values[1]), 1.0),
                        qBound(0.0, double(record.values[2]), 1.0), 1.0);
    point.relX = double(record.values[3]);
    point.relY = double(record.values[4]);
    // The comparison is exact, on the value as read: an x of 0.999999 stays free, while 0.9999999
    // was written as 1.000000 and comes back pinned.
    point.pinned = point.relX == 0.0 || point.relX == 1.0;
    return point;
}

Project projectFrom(const QList<ProjectRecord> &records, const std::function<bool(const QString &)> &fileExists)
{
    Project project;
    ControlPoints &points = project.function.points();
    points.reserve(size_t(records.size()));
    for (const ProjectRecord &record : records) {
        if (record.isVolume)
            project.volumePaths.append(decodeVolumePath(record.volumePath, fileExists));
        else
            points.push_back(controlPointFrom(record));
    }
    return project;
}

QByteArray encodeVolumePath(const QString &path)
{
    for (const QChar c : path) {
        // One character beyond Latin-1 switches the whole path to UTF-8. An "ü" (0xfc) alone is
        // written as one byte, but a "€" (0x20ac) in the same path makes the "ü" two bytes.
        if (c.unicode() > 0xff)
            return path.toUtf8();
    }
    return path.toLatin1();
}

QString decodeVolumePath(const QByteArray &bytes, const std::function<bool(const QString &)> &fileExists)
{
    // Any byte sequence decodes as Latin-1, so this cannot fail, and only an existing file shows
    // that the reading is right. It goes first, so it wins if files exist under both readings.
    const QString latin1 = QString::fromLatin1(bytes);
    if (fileExists(latin1))
        return latin1;
    QTextCodec::ConverterState state;
    const QString utf8 = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    // UTF-8 counts only if no byte was invalid and no sequence was left unfinished. A lone 0xfc
    // for "ü" fails this, so a missing file's Latin-1 path is still shown correctly.
    return state.invalidChars == 0 && state.remainingChars == 0 ? utf8 : latin1;
}

QList<ProjectRecord> parseProjectFile(const QByteArray &contents)
{
    QList<ProjectRecord> records;
    const int size = contents.size();
    int pos = 0;
    while (pos < size) {
        // A line of 5000 bytes is handled as pieces of 2047, 2047 and 906 bytes, each parsed as a
        // line of its own.
        const int limit = qMin(size, pos + maxPieceLength);
        int end = pos;
        while (end < limit) {
            // The increment comes before the test takes effect, so the piece includes its line
            // feed and the next one starts after it.
            if (contents.at(end++) == '\n')
                break;
        }
        QByteArray piece = contents.mid(pos, end - pos);
        pos = end;
        // The line is handled as a C string: a NUL byte ends it.
        const int nul = piece.indexOf('\0');
        if (nul >= 0)
            piece.truncate(nul);

        // Tested before the split at '/', since a path with enough slashes would otherwise pass
        // for a point line. Whatever stands before the first '=' is ignored, and later ones belong
        // to the path: "volume=/a=b" gives "/a=b".
        const int equals = piece.indexOf('=');
        if (equals >= 0) {
            ProjectRecord record;
            record.isVolume = true;
            record.volumePath = piece.mid(equals + 1);
            chopLineBreak(record.volumePath);
            records.append(record);
            continue;
        }

        chopLineBreak(piece);
        QList<QByteArray> fields;
        for (const QByteArray &field : piece.split('/')) {
            // A run of separators counts as one, and leading ones are skipped.
            if (!field.isEmpty())
                fields.append(field);
        }
        // Shorter lines are skipped without an error, and fields after the fifth are ignored.
        if (fields.size() < 5)
            continue;
        ProjectRecord record;
        // strtod_l gives 0 for a field that does not begin with a number.
        for (int i = 0; i < 5; ++i)
            record.values[i] = float(strtod_l(fields.at(i).constData(), nullptr, cLocale()));
        records.append(record);
    }
    return records;
}

bool readProjectFile(const QString &fileName, QList<ProjectRecord> &records, QString *error, qint64 maxBytes)
{
    auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    const std::string path = QFile::encodeName(fileName).toStdString();
    std::string bytes;
    std::string reason;
    if (!readRegularFile(path, uint64_t(maxBytes), bytes, &reason)) {
        // The reason starts with the quoted name, which the caller already shows.
        const std::string quoted = "'" + path + "'";
        // Turns "'name' ..." into "it ...", in line with the other reasons given below.
        if (reason.compare(0, quoted.size(), quoted) == 0)
            reason = "it" + reason.substr(quoted.size());
        return fail(QString::fromLocal8Bit(reason.c_str()));
    }
    const QByteArray contents = QByteArray::fromStdString(bytes);
    if (contents.isEmpty())
        return fail(QStringLiteral("it is empty."));
    // Text never holds a NUL byte; a volume file does, and its other bytes could pass for lines.
    if (contents.contains('\0'))
        return fail(QStringLiteral("it holds binary data, not the text of a project or transfer file."));
    const QList<ProjectRecord> parsed = parseProjectFile(contents);
    if (parsed.isEmpty())
        return fail(QStringLiteral("it holds neither a volume line nor a point line."));
    // The caller's list changes only once every check has passed.
    records = parsed;
    return true;
}

bool readProject(const QString &fileName, Project &project, QString *error, qint64 maxBytes)
{
    QList<ProjectRecord> records;
    if (!readProjectFile(fileName, records, error, maxBytes))
        return false;
    // The check for existing files is passed in, so projectFrom itself does not touch the file
    // system.
    project = projectFrom(records, [](const QString &volume) { return QFileInfo::exists(volume); });
    return true;
}

ProjectSaveResult saveProjectFile(const QString &fileName, const QByteArray &contents, QString *error)
{
    std::string reason;
    const WriteResult result = replaceFile(QFile::encodeName(fileName).toStdString(), contents.toStdString(), &reason);
    if (result != WriteResult::Written && error)
        *error = QString::fromLocal8Bit(reason.c_str());
    switch (result) {
    case WriteResult::Written: return ProjectSaveResult::Saved;
    case WriteResult::NotOpened: return ProjectSaveResult::NotOpened;
    case WriteResult::WriteFailed: break;
    }
    return ProjectSaveResult::WriteFailed;
}

// Judges by the first line that is not blank and is stricter than parseProjectFile: the key must
// be "volume=", or there must be exactly five fields that are numbers throughout.
bool looksLikeProjectFile(const QByteArray &head)
{
    if (head.isEmpty() || head.contains('\0'))
        return false;
    for (QByteArray line : head.split('\n')) {
        chopLineBreak(line);
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        if (line.startsWith("volume="))
            return true;
        QList<QByteArray> fields;
        for (const QByteArray &field : line.split('/'))
            if (!field.isEmpty())
                fields.append(field);
        if (fields.size() != 5)
            return false;
        for (const QByteArray &field : fields) {
            char *end = nullptr;
            strtod_l(field.constData(), &end, cLocale());
            // The first test catches a field with no number at all, the second one with text after
            // it, such as "1.0x".
            if (end == field.constData() || *end != '\0')
                return false;
        }
        return true;
    }
    // Reached when the head holds nothing but blank lines.
    return false;
}
