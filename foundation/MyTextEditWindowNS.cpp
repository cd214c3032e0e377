// The toolkit window of a text window, on Qt Widgets.
#include "foundation/MyTextEditWindow.h"

#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>

#include "foundation/wincNS.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/qtTextView.h"

namespace {

kvStatus openQtWindow(MyTextEditWindow& window, const windowRect& content, const std::string& title, bool visible)
{
    auto* w = new QWidget(nullptr, Qt::Window);
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* edit = new QTextEdit(w);
    edit->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit->setLineWrapMode(QTextEdit::WidgetWidth);
    edit->setAcceptRichText(true);
    layout->addWidget(edit);

    kv::host::Window* hw = kv::qt::QtWindow::of(w);
    hw->setContentSize(content.s.x, content.s.y);
    hw->setFrameOrigin(content.o.x, content.o.y);
    auto* controller = new wincNS;
    controller->initWithWindow(w, &window);
    window.setTextView(std::make_unique<kv::qt::QtTextView>(edit));
    // Every change of the text from here on (typing, cut, paste, drops, undo)
    // marks it changed, as the program's own appends and clears do.
    QObject::connect(edit->document(), &QTextDocument::contentsChanged, edit,
                     [&window, alive = window.liveness()] {
                         if (!alive.expired())
                             window.isDirty_ = true;
                     });

    window.setVisible(visible);
    hw->setTitle(title);
    hw->show(); // key and in front, whatever the visibility asked
    edit->setFocus();
    return 0;
}

} // namespace

// Linking the toolkit side in installs it before main runs: the build names
// this symbol to the linker, so the file is kept wherever Qt is linked.
extern "C" {
bool kdMyTextEditWindowNSInstalled = (MyTextEditWindow::windowOpener = &openQtWindow, true);
}
