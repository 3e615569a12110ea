/*
 * Keeps undo and redo as replaced runs of points around one recorded function. Recording trims the
 * common ends of the old and new lists and stores what lies between as a step; undoing and redoing
 * replay the newest step on the recorded points and move it to the other stack. A step's index
 * fits only the state next to it, so steps must be replayed strictly last first.
 */
#include "transfer/pointhistory.h"

#include <algorithm>
#include <utility>

void differingRun(const ControlPoints &a, const ControlPoints &b, size_t *prefix, size_t *suffix)
{
    const size_t shorter = std::min(a.size(), b.size());
    size_t p = 0;
    while (p < shorter && a[p] == b[p])
        ++p;
    size_t s = 0;
    // Bounded by shorter - p so the suffix cannot overlap the prefix: from {A} to {A, A} the
    // prefix is 1 and the suffix 0.
    while (s < shorter - p && a[a.size() - 1 - s] == b[b.size() - 1 - s])
        ++s;
    *prefix = p;
    *suffix = s;
}

void PointHistory::reset(TransferFunction current)
{
    state = std::move(current);
    undoSteps.clear();
    redoSteps.clear();
}

bool PointHistory::record(const TransferFunction &function)
{
    const ControlPoints &now = function.points();
    ControlPoints &before = state.points();
    size_t prefix = 0;
    size_t suffix = 0;
    differingRun(before, now, &prefix, &suffix);
    // Both lengths count: a point appended at the end leaves the prefix equal to the old size
    // alone.
    if (prefix == before.size() && prefix == now.size())
        return false;

    Step step;
    step.at = prefix;
    step.before.assign(before.begin() + prefix, before.end() - suffix);
    step.after.assign(now.begin() + prefix, now.end() - suffix);
    // Must follow the two copies above, since step.before is read from the list overwritten here.
    before = now;
    undoSteps.push_back(std::move(step));
    if (undoSteps.size() > depth)
        undoSteps.pop_front();
    redoSteps.clear();
    return true;
}

const TransferFunction &PointHistory::undo()
{
    return travel(undoSteps, redoSteps, true);
}

const TransferFunction &PointHistory::redo()
{
    return travel(redoSteps, undoSteps, false);
}

const TransferFunction &PointHistory::travel(std::deque<Step> &from, std::deque<Step> &to, bool back)
{
    if (!from.empty()) {
        Step step = std::move(from.back());
        from.pop_back();
        if (back)
            replace(step.at, step.after.size(), step.before);
        else
            replace(step.at, step.before.size(), step.after);
        to.push_back(std::move(step));
    }
    return state;
}

void PointHistory::replace(size_t at, size_t removed, const ControlPoints &inserted)
{
    ControlPoints &points = state.points();
    points.erase(points.begin() + at, points.begin() + at + removed);
    points.insert(points.begin() + at, inserted.begin(), inserted.end());
}
