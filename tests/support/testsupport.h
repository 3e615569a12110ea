#ifndef QUARNEL_TESTS_TESTSUPPORT_H
#define QUARNEL_TESTS_TESTSUPPORT_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

// The descendant of `window` with this object name; a missing one ends the test at once.
template <class T> T *child(QWidget &window, const char *name)
{
    T *w = window.findChild<T *>(QLatin1String(name));
    if (!w)
        qFatal("no child %s", name);
    return w;
}

// Captures what is written to std::cout and std::cerr while it lives.
class ConsoleCapture
{
public:
    ConsoleCapture();
    ~ConsoleCapture();
    std::string out() const { return outBuffer.str(); }
    std::string err() const { return errBuffer.str(); }

private:
    std::ostringstream outBuffer;
    std::ostringstream errBuffer;
    std::streambuf *oldOut;
    std::streambuf *oldErr;
};

// Collects Qt log messages (qDebug, qWarning, ...) while it lives.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    QStringList messages() const;
};

// Writes raw bytes to a file; returns its path.
QString writeBytes(const QString &path, const QByteArray &bytes);

// The bytes of a volume file with the given header and samples, little-endian.
QByteArray volumeBytes(uint16_t w, uint16_t h, uint16_t d, const std::vector<uint16_t> &samples);

class QObject;

// Records every slot call that a signal delivers to objects of one class (for example every
// setter of the rendering view), as "setStepSize(double) 0.005". Only one recorder at a time.
class SlotRecorder
{
public:
    explicit SlotRecorder(const char *className);
    ~SlotRecorder();
    QStringList calls() const;
    void clear();
};

#endif
