/*
 * Captures console text, Qt messages and slot calls for the length of an object's life, and builds
 * raw volume files. Each capture hooks in with its constructor and unhooks with its destructor.
 * The Qt hooks are plain functions, so what they gather lies in file-wide lists that all
 * LogCapture or SlotRecorder objects share, and a new object empties them.
 */
#include "tests/support/testsupport.h"

#include <QFile>

#include <iostream>

// rdbuf(buffer) returns the buffer it replaces, kept here for the destructor.
ConsoleCapture::ConsoleCapture()
    : oldOut(std::cout.rdbuf(outBuffer.rdbuf())), oldErr(std::cerr.rdbuf(errBuffer.rdbuf()))
{
}

// Runs before the members go, so the streams never point to a destroyed buffer. Nested captures
// must end in reverse order.
ConsoleCapture::~ConsoleCapture()
{
    std::cout.rdbuf(oldOut);
    std::cerr.rdbuf(oldErr);
}

namespace {
QStringList capturedMessages;
QtMessageHandler previousHandler = nullptr;

// Does not pass the message on, so it stays out of the normal log.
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

// The sample count is not checked against the sides. A side of 300 is written as 2C 01.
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

// Qt's hook for signal spies (exported by QtCore; the layout is four callback pointers).
struct QSignalSpyCallbackSet {
    typedef void (*BeginCallback)(QObject *caller, int signal_or_method_index, void **argv);
    typedef void (*EndCallback)(QObject *caller, int signal_or_method_index);
    BeginCallback signal_begin_callback, slot_begin_callback;
    EndCallback signal_end_callback, slot_end_callback;
};
void Q_CORE_EXPORT qt_register_signal_spy_callbacks(QSignalSpyCallbackSet *callback_set);

#include <QMetaMethod>
#include <QMetaType>

namespace {
QByteArray recordedClass;
QStringList recordedCalls;

void slotBegin(QObject *receiver, int index, void **argv)
{
    // Compares the exact class name, so objects of a derived class are not recorded.
    if (!receiver || receiver->metaObject()->className() != recordedClass)
        return;
    const QMetaMethod method = receiver->metaObject()->method(index);
    QString call = QString::fromLatin1(method.methodSignature());
    QStringList args;
    for (int i = 0; i < method.parameterCount(); ++i) {
        const int type = method.parameterType(i);
        // argv[0] is the place for the return value; arguments start at 1.
        void *arg = argv ? argv[i + 1] : nullptr;
        if (!arg)
            continue;
        // Arguments of other types are left out, but the call is still recorded by its signature.
        if (type == QMetaType::Int)
            args << QString::number(*static_cast<int *>(arg));
        else if (type == QMetaType::Bool)
            args << (*static_cast<bool *>(arg) ? "true" : "false");
        else if (type == QMetaType::Double)
            args << QString::number(*static_cast<double *>(arg));
    }
    if (!args.isEmpty())
        call += " " + args.join(' ');
    recordedCalls << call;
}

// File-wide because Qt is given a pointer and reads the set at later calls.
QSignalSpyCallbackSet recorderCallbacks = {nullptr, slotBegin, nullptr, nullptr};
QSignalSpyCallbackSet noCallbacks = {nullptr, nullptr, nullptr, nullptr};
} // namespace

SlotRecorder::SlotRecorder(const char *className)
{
    recordedClass = className;
    recordedCalls.clear();
    qt_register_signal_spy_callbacks(&recorderCallbacks);
}

SlotRecorder::~SlotRecorder()
{
    qt_register_signal_spy_callbacks(&noCallbacks);
}

QStringList SlotRecorder::calls() const
{
    return recordedCalls;
}

void SlotRecorder::clear()
{
    recordedCalls.clear();
}
