#pragma once
// The undo stack of a layout window: named inverse actions, grouped into steps.
// An action registered while an undo runs becomes the redo of that step, one
// registered while a redo runs becomes its undo again, and any other
// registration starts the redo list afresh. Registrations between
// beginGrouping and endGrouping form one step; outside a group each
// registration is a step of its own.
#include <functional>
#include <string>
#include <vector>

class LayoutUndoManager {
public:
    using Action = std::function<void()>;

    // Records the inverse action under a name; target identifies who registered it
    // (removeAllActionsWithTarget drops them).
    void registerUndo(const void* target, Action action);
    void setActionName(const std::string& name);
    void beginGrouping();
    void endGrouping();

    bool canUndo() const { return !undo_.empty(); }
    bool canRedo() const { return !redo_.empty(); }
    // The name of the step undo (redo) would take back.
    std::string undoActionName() const { return undo_.empty() ? std::string() : undo_.back().name; }
    std::string redoActionName() const { return redo_.empty() ? std::string() : redo_.back().name; }
    void undo();
    void redo();
    void removeAllActions();
    void removeAllActionsWithTarget(const void* target);

private:
    struct Entry {
        const void* target;
        Action action;
    };
    struct Step {
        std::string name;
        std::vector<Entry> entries;
    };
    enum class Mode { normal, undoing, redoing };
    std::vector<Step>& destination();
    void run(std::vector<Step>& from, Mode mode);

    std::vector<Step> undo_, redo_;
    Mode mode_ = Mode::normal;
    int groupDepth_ = 0;
    bool groupOpen_ = false;   // a step of the present group exists in the destination
    bool collecting_ = false;  // an undo or redo collects its inverse into one step
    std::string pendingName_;
};
