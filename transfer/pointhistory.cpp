#include "transfer/pointhistory.h"

#include <algorithm>
#include <utility>

void differingRun(const PointStates &a, const PointStates &b, size_t *prefix, size_t *suffix)
{
    const size_t shorter = std::min(a.size(), b.size());
    size_t p = 0;
    while (p < shorter && a[p] == b[p])
        ++p;
    size_t s = 0;
    while (s < shorter - p && a[a.size() - 1 - s] == b[b.size() - 1 - s])
        ++s;
    *prefix = p;
    *suffix = s;
}

void PointHistory::reset(PointStates current)
{
    state = std::move(current);
    undoSteps.clear();
    redoSteps.clear();
}

bool PointHistory::record(const PointStates &now)
{
    size_t prefix = 0;
    size_t suffix = 0;
    differingRun(state, now, &prefix, &suffix);
    if (prefix == state.size() && prefix == now.size())
        return false;

    Step step;
    step.at = prefix;
    step.before.assign(state.begin() + prefix, state.end() - suffix);
    step.after.assign(now.begin() + prefix, now.end() - suffix);
    state = now;
    undoSteps.push_back(std::move(step));
    if (undoSteps.size() > depth)
        undoSteps.pop_front();
    redoSteps.clear();
    return true;
}

const PointStates &PointHistory::undo()
{
    return travel(undoSteps, redoSteps, true);
}

const PointStates &PointHistory::redo()
{
    return travel(redoSteps, undoSteps, false);
}

const PointStates &PointHistory::travel(std::deque<Step> &from, std::deque<Step> &to, bool back)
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

void PointHistory::replace(size_t at, size_t removed, const PointStates &inserted)
{
    state.erase(state.begin() + at, state.begin() + at + removed);
    state.insert(state.begin() + at, inserted.begin(), inserted.end());
}
