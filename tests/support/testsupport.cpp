#include "tests/support/testsupport.h"

#include <QFile>

#include <iostream>

ConsoleCapture::ConsoleCapture()
    : oldOut(std::cout.rdbuf(outBuffer.rdbuf())), oldErr(std::cerr.rdbuf(errBuffer.rdbuf()))
{
}

ConsoleCapture::~ConsoleCapture()
{
    std::cout.rdbuf(oldOut);
    std::cerr.rdbuf(oldErr);
}

namespace {
QStringList capturedMessages;
QtMessageHandler previousHandler = nullptr;

void collect(QtMsgType, const QMessageLogContext &, const QString &message)
{
    capturedMessages << message;
}
} // namespace

LogCapture::LogCapture()
{
    capturedMessages.clear();
    previousHandler = qInstallMessageHandler(collect);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(previousHandler);
}

QStringList LogCapture::messages() const
{
    return capturedMessages;
}

QString writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    return path;
}

QByteArray volumeBytes(uint16_t w, uint16_t h, uint16_t d, const std::vector<uint16_t> &samples)
{
    QByteArray bytes;
    auto put = [&bytes](uint16_t v) {
        bytes.append(char(v & 0xff));
        bytes.append(char(v >> 8));
    };
    put(w);
    put(h);
    put(d);
    for (uint16_t s : samples)
        put(s);
    return bytes;
}
