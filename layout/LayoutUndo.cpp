/*
 * Keeps two stacks of steps: registerUndo files an action on the stack destination() picks by
 * mode, and run() pops a step and calls its actions, whose own registrations land on the opposite
 * stack. The first registration creates a step, so an empty group leaves none. setActionName
 * labels the newest step and so belongs after the registration.
 */
#include "layout/LayoutUndo.h"

#include <utility>

std::vector<LayoutUndoManager::Step>& LayoutUndoManager::destination()
{
    return mode_ == Mode::undoing ? redo_ : undo_;
}

void LayoutUndoManager::registerUndo(const void* target, Action action)
{
    std::vector<Step>& to = destination();
    if (mode_ == Mode::normal && !groupOpen_)
        redo_.clear();
    const bool appendToLast = collecting_ || (groupDepth_ > 0 && groupOpen_);
    if (!appendToLast || to.empty()) {
        to.push_back(Step{});
        if (groupDepth_ > 0 || collecting_)
            groupOpen_ = true;
    }
    to.back().entries.push_back(Entry{target, std::move(action)});
}

void LayoutUndoManager::setActionName(const std::string& name)
{
    std::vector<Step>& to = destination();
    if (!to.empty())
        to.back().name = name;
}

void LayoutUndoManager::beginGrouping()
{
    // Only the outermost begin starts a new step; nested groups join it.
    if (groupDepth_++ == 0)
        groupOpen_ = false;
}

void LayoutUndoManager::endGrouping()
{
    if (groupDepth_ > 0 && --groupDepth_ == 0)
        groupOpen_ = false;
}

void LayoutUndoManager::run(std::vector<Step>& from, Mode mode)
{
    // An undo or redo called from within a running action does nothing.
    if (from.empty() || mode_ != Mode::normal)
        return;
    Step step = std::move(from.back());
    from.pop_back();
    mode_ = mode;
    collecting_ = true;
    groupOpen_ = false;
    // Read after mode_ is set, which selects the stack; without growth, the name below would go to
    // an older step.
    const std::size_t before = destination().size();
    // Inverse actions run last registered first, as they were recorded.
    for (auto it = step.entries.rbegin(); it != step.entries.rend(); ++it)
        if (it->action)
            it->action();
    std::vector<Step>& to = destination();
    if (to.size() > before && to.back().name.empty())
        to.back().name = step.name;
    collecting_ = false;
    groupOpen_ = false;
    mode_ = Mode::normal;
}

void LayoutUndoManager::undo()
{
    run(undo_, Mode::undoing);
}

void LayoutUndoManager::redo()
{
    run(redo_, Mode::redoing);
}

void LayoutUndoManager::removeAllActions()
{
    undo_.clear();
    redo_.clear();
}

void LayoutUndoManager::removeAllActionsWithTarget(const void* target)
{
    for (std::vector<Step>* list : {&undo_, &redo_}) {
        for (Step& s : *list)
            std::erase_if(s.entries, [&](const Entry& e) { return e.target == target; });
        // An emptied step would keep canUndo or canRedo true with nothing to run.
        std::erase_if(*list, [](const Step& s) { return s.entries.empty(); });
    }
}
