#ifndef QUARNEL_TRANSFER_POINTHISTORY_H
#define QUARNEL_TRANSFER_POINTHISTORY_H

#include <QColor>

#include <cstddef>
#include <deque>
#include <vector>

// One control point as undo and redo restore it.
struct PointState
{
    QColor color;
    double relX = 0.0;
    double relY = 0.0;
    bool pinned = false;

    bool operator==(const PointState &other) const
    {
        return color == other.color && relX == other.relX && relY == other.relY && pinned == other.pinned;
    }
    bool operator!=(const PointState &other) const { return !(*this == other); }
};

using PointStates = std::vector<PointState>;

// The run where two lists differ: both share their first `prefix` and their last `suffix` points,
// and prefix + suffix is at most the length of the shorter one.
void differingRun(const PointStates &a, const PointStates &b, size_t *prefix, size_t *suffix);

// The editor's undo history. It keeps the point list as of the last recorded step and, per step,
// only the run of points that the step changed, so a drag among a million points costs a few
// points of memory, not a copy of the list.
class PointHistory
{
public:
    // At least this many steps can be undone; older ones are forgotten.
    static constexpr size_t depth = 100;

    // Starts over with no steps; `current` becomes the recorded list.
    void reset(PointStates current);
    // The list as of the last step (or as given to reset).
    const PointStates &recorded() const { return state; }

    // Records the change from the recorded list to `now` as one step and forgets the steps that
    // could be redone. Returns false, recording nothing, when the lists are equal.
    bool record(const PointStates &now);

    bool canUndo() const { return !undoSteps.empty(); }
    bool canRedo() const { return !redoSteps.empty(); }
    // One step back or forward; returns the list to show, which is then the recorded one.
    const PointStates &undo();
    const PointStates &redo();

private:
    // At `at`, the points `before` were replaced by the points `after`.
    struct Step
    {
        size_t at = 0;
        PointStates before;
        PointStates after;
    };
    // Takes the last step of `from` back (or forward again) and keeps it in `to`.
    const PointStates &travel(std::deque<Step> &from, std::deque<Step> &to, bool back);
    void replace(size_t at, size_t removed, const PointStates &inserted);

    PointStates state;
    std::deque<Step> undoSteps;
    std::deque<Step> redoSteps;
};

#endif
