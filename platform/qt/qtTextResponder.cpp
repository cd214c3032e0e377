#include "platform/qt/qtTextResponder.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace kv::qt {

namespace {

enum class Edit { none, cut, copy, paste, selectAll, undo, redo };

// The edit commands with their actions and their standard keys.
struct EditRow {
    Edit edit;
    const char* action;
    QKeyCombination key;
};
// The keys the Edit menu shows, not the desktop's standard keys (which have no
// bindings without a desktop).
const EditRow editRows[] = {
    {Edit::cut, "cut:", Qt::CTRL | Qt::Key_X},
    {Edit::copy, "copy:", Qt::CTRL | Qt::Key_C},
    {Edit::paste, "paste:", Qt::CTRL | Qt::Key_V},
    {Edit::selectAll, "selectAll:", Qt::CTRL | Qt::Key_A},
    {Edit::undo, "undo:", Qt::CTRL | Qt::Key_Z},
    {Edit::redo, "redo:", Qt::CTRL | Qt::SHIFT | Qt::Key_Z},
};

Edit editOf(const std::string& action)
{
    for (const EditRow& r : editRows)
        if (action == r.action)
            return r.edit;
    return Edit::none;
}

Edit editOf(const QKeyEvent& k)
{
    for (const EditRow& r : editRows)
        if (QKeyCombination(k.modifiers() & ~Qt::KeypadModifier, Qt::Key(k.key())) == r.key)
            return r.edit;
    return Edit::none;
}

bool clipboardHasText()
{
    const QMimeData* m = QGuiApplication::clipboard()->mimeData();
    return m && m->hasText();
}

// The two kinds of text control, with what each command needs of them.
struct Control {
    QLineEdit* line = nullptr;
    QTextEdit* rich = nullptr;
    QPlainTextEdit* plain = nullptr;

    bool exists() const { return line || rich || plain; }
    bool readOnly() const
    {
        return line ? line->isReadOnly() : rich ? rich->isReadOnly() : plain->isReadOnly();
    }
    bool hasSelection() const
    {
        return line ? line->hasSelectedText()
                    : rich ? rich->textCursor().hasSelection() : plain->textCursor().hasSelection();
    }
    bool empty() const
    {
        return line ? line->text().isEmpty() : rich ? rich->document()->isEmpty() : plain->document()->isEmpty();
    }
    bool canUndo() const
    {
        return line ? line->isUndoAvailable()
                    : rich ? rich->document()->isUndoAvailable() : plain->document()->isUndoAvailable();
    }
    bool canRedo() const
    {
        return line ? line->isRedoAvailable()
                    : rich ? rich->document()->isRedoAvailable() : plain->document()->isRedoAvailable();
    }
};

Control focusedControl()
{
    Control c;
    QWidget* f = QApplication::focusWidget();
    if (!f)
        return c;
    // A spin box or an editable combo box edits through its line edit.
    if (qobject_cast<QAbstractSpinBox*>(f) || qobject_cast<QComboBox*>(f))
        f = f->findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly);
    if (!f)
        return c;
    c.line = qobject_cast<QLineEdit*>(f);
    c.rich = qobject_cast<QTextEdit*>(f);
    c.plain = qobject_cast<QPlainTextEdit*>(f);
    return c;
}

TextAnswer answer(const Control& c, Edit e)
{
    if (!c.exists() || e == Edit::none)
        return TextAnswer::notTaken;
    auto when = [](bool can) { return can ? TextAnswer::enabled : TextAnswer::disabled; };
    switch (e) {
    case Edit::copy: return when(c.hasSelection());
    case Edit::selectAll: return when(!c.empty());
    default: break;
    }
    // Read-only text does not change: these go on to the window.
    if (c.readOnly())
        return TextAnswer::notTaken;
    switch (e) {
    case Edit::cut: return when(c.hasSelection());
    case Edit::paste: return when(clipboardHasText());
    case Edit::undo: return when(c.canUndo());
    case Edit::redo: return when(c.canRedo());
    default: return TextAnswer::notTaken;
    }
}

template <class T>
void perform(T* t, Edit e)
{
    switch (e) {
    case Edit::cut: t->cut(); break;
    case Edit::copy: t->copy(); break;
    case Edit::paste: t->paste(); break;
    case Edit::selectAll: t->selectAll(); break;
    case Edit::undo: t->undo(); break;
    case Edit::redo: t->redo(); break;
    case Edit::none: break;
    }
}

} // namespace

TextAnswer focusedTextAnswer(const std::string& action)
{
    return answer(focusedControl(), editOf(action));
}

bool focusedTextPerform(const std::string& action)
{
    Control c = focusedControl();
    Edit e = editOf(action);
    TextAnswer a = answer(c, e);
    if (a == TextAnswer::notTaken)
        return false;
    if (a == TextAnswer::enabled) {
        if (c.line)
            perform(c.line, e);
        else if (c.rich)
            perform(c.rich, e);
        else
            perform(c.plain, e);
    }
    return true;
}

bool focusedTextTakesKey(const QKeyEvent& key)
{
    return answer(focusedControl(), editOf(key)) != TextAnswer::notTaken;
}

} // namespace kv::qt
