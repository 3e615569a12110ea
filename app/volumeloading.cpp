#include "app/volumeloading.h"

#include <system_error>

struct VolumeLoading::Running {
    std::string path;
    LoadOptions options;
    std::atomic<bool> cancel{false};
    std::atomic<int> percent{0};
    std::atomic<bool> done{false};
    LoadResult result;
    std::thread worker;
};

VolumeLoading::VolumeLoading(QObject *parent)
    : QObject(parent)
{
}

VolumeLoading::~VolumeLoading()
{
    if (running) {
        running->cancel = true;
        if (running->worker.joinable())
            running->worker.join();
    }
}

bool VolumeLoading::start(const std::string &path, int maxSide)
{
    return start(path, maxSide, 0, nullptr);
}

bool VolumeLoading::start(const std::string &path, int maxSide, int timePoint, const double *range)
{
    if (running)
        return false;
    running = std::make_unique<Running>();
    Running *load = running.get();
    load->path = path;
    load->options.maxSide = maxSide;
    // The window shows a volume too large to be held whole at a coarser level.
    load->options.levels = true;
    load->options.timePoint = timePoint;
    // The window steps through a series with one table for all of its volumes.
    load->options.seriesRange = true;
    if (range) {
        load->options.rangeGiven = true;
        load->options.range[0] = range[0];
        load->options.range[1] = range[1];
    }
    load->options.cancel = &load->cancel;
    load->options.progress = [load](int percent) { load->percent.store(percent); };
    auto work = [this, load] {
        load->result = loadVolumeFile(load->path, load->options);
        load->done.store(true);
        QMetaObject::invokeMethod(this, "finish", Qt::QueuedConnection);
    };
    try {
        load->worker = std::thread(work);
    } catch (const std::system_error &) {
        work(); // no thread to be had: read here
    }
    return true;
}

void VolumeLoading::cancel()
{
    if (running)
        running->cancel.store(true);
}

int VolumeLoading::percent() const
{
    return running ? running->percent.load() : 0;
}

void VolumeLoading::wait()
{
    if (!running)
        return;
    if (running->worker.joinable())
        running->worker.join();
    finish();
}

void VolumeLoading::finish()
{
    // Also reached by the worker's late notice of a load that wait() has finished already.
    if (!running || !running->done.load())
        return;
    if (running->worker.joinable())
        running->worker.join();
    std::unique_ptr<Running> load = std::move(running);
    last = std::move(load->result);
    emit finished();
}
