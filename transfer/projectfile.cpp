#include "transfer/projectfile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace {

// The C locale as an object of its own, so numbers can be formatted and parsed with a full stop
// while the process runs under the user's locale (the toolkit adopts it at start-up).
locale_t cLocale()
{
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

// A write that stops part-way sets no error of its own when some bytes did go out.
QString shortWriteReason(const QFileDevice &file)
{
    return file.error() != QFileDevice::NoError ? file.errorString()
                                                 : QStringLiteral("not all data could be written");
}

} // namespace

QByteArray formatPointLine(const float *values)
{
    char buffer[512];
    // Only this thread switches to the C locale, and only for this call.
    const locale_t previous = uselocale(cLocale());
    const int length = std::snprintf(buffer, sizeof buffer, "%f/%f/%f/%f/%f\n", double(values[0]),
                                     double(values[1]), double(values[2]), double(values[3]),
                                     double(values[4]));
    uselocale(previous);
    // Five floats need at most 5 * 47 + 5 characters, so the buffer always holds the line.
    return QByteArray(buffer, length);
}

QByteArray formatProjectFile(const QString &volumePath, const float *pointData, int pointCount)
{
    QByteArray contents;
    if (!volumePath.isEmpty()) {
        contents += "volume=";
        contents += volumePath.toLatin1();
        contents += '\n';
    }
    for (int i = 0; i < pointCount; ++i)
        contents += formatPointLine(pointData + 5 * i);
    return contents;
}

QList<ProjectRecord> parseProjectFile(const QByteArray &contents)
{
    QList<ProjectRecord> records;
    const int size = contents.size();
    int pos = 0;
    while (pos < size) {
        const int limit = qMin(size, pos + maxPieceLength);
        int end = pos;
        while (end < limit) {
            if (contents.at(end++) == '\n')
                break;
        }
        QByteArray piece = contents.mid(pos, end - pos);
        pos = end;
        // The line is handled as a C string: a NUL byte ends it.
        const int nul = piece.indexOf('\0');
        if (nul >= 0)
            piece.truncate(nul);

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
        if (fields.size() < 5)
            continue;
        ProjectRecord record;
        for (int i = 0; i < 5; ++i)
            record.values[i] = float(strtod_l(fields.at(i).constData(), nullptr, cLocale()));
        records.append(record);
    }
    return records;
}

ProjectSaveResult saveProjectFile(const QString &fileName, const QByteArray &contents, QString *error)
{
    auto fail = [error](ProjectSaveResult result, const QString &reason) {
        if (error)
            *error = reason;
        return result;
    };

    // A device or a pipe must not be replaced by a regular file: write into it as it is.
    QString target = fileName;
    for (int hops = 0; hops < 40 && QFileInfo(target).isSymLink(); ++hops)
        target = QFileInfo(target).symLinkTarget();
    const QFileInfo targetInfo(target);
    if (targetInfo.exists() && !targetInfo.isFile() && !targetInfo.isDir()) {
        QFile device(fileName);
        if (!device.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return fail(ProjectSaveResult::NotOpened, device.errorString());
        const bool written = device.write(contents) == contents.size();
        const QString reason = shortWriteReason(device);
        device.close();
        if (!written)
            return fail(ProjectSaveResult::WriteFailed, reason);
        return ProjectSaveResult::Saved;
    }

    QSaveFile file(fileName);
    // Unbuffered, so a write cut short shows in the count written. Through the toolkit's buffer a
    // short write at the final flush goes unnoticed and commit() would put the truncated file in
    // place of the old one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(ProjectSaveResult::NotOpened, file.errorString());
    if (file.write(contents) != contents.size()) {
        const QString reason = shortWriteReason(file);
        file.cancelWriting();
        return fail(ProjectSaveResult::WriteFailed, reason);
    }
    if (!file.commit())
        return fail(ProjectSaveResult::WriteFailed, file.errorString());
    return ProjectSaveResult::Saved;
}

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
            if (end == field.constData() || *end != '\0')
                return false;
        }
        return true;
    }
    return false;
}
