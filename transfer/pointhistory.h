#ifndef QUARNEL_TRANSFER_POINTHISTORY_H
#define QUARNEL_TRANSFER_POINTHISTORY_H

#include "transfer/transferfunction.h"

#include <cstddef>
#include <deque>
#include <utility>

// The run where two lists differ: both share their first `prefix` and their last `suffix` points,
// and prefix + suffix is at most the length of the shorter one.
void differingRun(const ControlPoints &a, const ControlPoints &b, size_t *prefix, size_t *suffix);

// The editor's undo history of the transfer function. It keeps the points as of the last recorded
// step and, per step, only the run of points that the step changed, so a drag among a million
// points costs a few points of memory, not a copy of the list.
class PointHistory
{
public:
    // At least this many steps can be undone; older ones are forgotten.
    static constexpr size_t depth = 100;

    // Starts over with no steps; `current` becomes the recorded function.
    void reset(TransferFunction current);
    // The function as of the last step (or as given to reset).
    const TransferFunction &recorded() const { return state; }

    // Records the change from the recorded function to `now` as one step and forgets the steps
    // that could be redone. Returns false, recording nothing, when the two are equal.
    bool record(const TransferFunction &now);

    bool canUndo() const { return !undoSteps.empty(); }
    bool canRedo() const { return !redoSteps.empty(); }
    // One step back or forward; returns the function to show, which is then the recorded one.
    const TransferFunction &undo();
    const TransferFunction &redo();

private:
    // At `at`, the points `before` were replaced by the points `after`.
    struct Step
    {
        size_t at = 0;
        ControlPoints before;
        ControlPoints after;
    };
    // Takes the last step of `from` back (or forward again) and keeps it in `to`.
    const TransferFunction &travel(std::deque<Step> &from, std::deque<Step> &to, bool back);
    void replace(size_t at, size_t removed, const ControlPoints &inserted);

    TransferFunction state;
    std::deque<Step> undoSteps;
    std::deque<Step> redoSteps;
};

#endif
