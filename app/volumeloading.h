#ifndef QUARNEL_APP_VOLUMELOADING_H
#define QUARNEL_APP_VOLUMELOADING_H

#include "io/volumeload.h"

#include <QObject>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

// Reads one volume file at a time on a thread of its own, so the window goes on answering; the
// result is taken over on the thread that started the load.
class VolumeLoading : public QObject
{
    Q_OBJECT

public:
    explicit VolumeLoading(QObject *parent = nullptr);
    ~VolumeLoading() override;

    // Starts reading and returns at once; false (and nothing starts) while another load runs.
    // maxSide: the largest side the views can show (0: no limit).
    bool start(const std::string &path, int maxSide);
    // The same for one volume of a file of several (a time series), mapped onto 0..1 through the
    // series' range where `range` (two values) is given.
    bool start(const std::string &path, int maxSide, int timePoint, const double *range);
    bool isRunning() const { return running != nullptr; }
    // Asks the running load to end; it finishes as refused.
    void cancel();
    // Waits for the running load and finishes it before returning.
    void wait();
    // The share of the running load done so far (0..100; 0 before any report).
    int percent() const;
    // The outcome of the load that finished last.
    const LoadResult &result() const { return last; }
    // Lets go of the last result's volume (the window shows another level of it).
    void forgetVolume() { last.volume.reset(); }

signals:
    // A load has ended; result() tells how.
    void finished();

private slots:
    void finish();

private:
    struct Running;
    std::unique_ptr<Running> running;
    LoadResult last;
};

#endif
