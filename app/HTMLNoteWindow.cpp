#include "app/HTMLNoteWindow.h"

#include <QDebug>
#include <QMouseEvent>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextImageFormat>
#include <QVBoxLayout>

namespace {
// Shared by all note windows: odd counts double a picture, even ones halve it.
int clickCounter = 0;
} // namespace

HTMLNoteWindow::HTMLNoteWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    webview_ = new QTextEdit(this);
    webview_->setReadOnly(false);  // the note is editable
    layout->addWidget(webview_);
    webview_->viewport()->installEventFilter(this);
}

void HTMLNoteWindow::gotoBottomLine()
{
    QTextCursor c = webview_->cursorForPosition(QPoint(0, 0));
    webview_->setTextCursor(c);
}

void HTMLNoteWindow::mouseUpAt(const QPoint& at)
{
    qInfo("mouseUp event occurred");
    QTextCursor c = webview_->cursorForPosition(at);
    // The picture is the character the point lies on: before or after the cursor.
    for (int step : {0, 1}) {
        QTextCursor probe = c;
        if (step == 1 && !probe.movePosition(QTextCursor::NextCharacter))
            break;
        if (!probe.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor))
            continue;
        QTextCharFormat f = probe.charFormat();
        if (!f.isImageFormat())
            continue;
        QTextImageFormat image = f.toImageFormat();
        const int count = clickCounter++;
        const int height = int(image.height());
        image.setHeight(count % 2 == 1 ? height * 2 : height / 2);
        probe.setCharFormat(image);
        return;
    }
}

bool HTMLNoteWindow::eventFilter(QObject* o, QEvent* e)
{
    if (o == webview_->viewport() && e->type() == QEvent::MouseButtonRelease) {
        auto* m = static_cast<QMouseEvent*>(e);
        if (m->button() == Qt::LeftButton)
            mouseUpAt(m->position().toPoint());
    }
    return QWidget::eventFilter(o, e);
}
