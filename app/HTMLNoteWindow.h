#pragma once
// A note window: an editable rich-text view of an HTML note. A click on a
// picture in it halves its height, the next click restores it (a click
// counter shared by every note window decides which).
#include <QPointer>
#include <QWidget>

class QTextEdit;

class HTMLNoteWindow : public QWidget {
public:
    explicit HTMLNoteWindow(QWidget* parent = nullptr);
    QTextEdit* webview() const { return webview_; }
    // Puts the insertion point at the text under the view's top-left corner.
    void gotoBottomLine();
    // A mouse-up at a point of the view: a picture there changes its height.
    void mouseUpAt(const QPoint& viewPoint);

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    QTextEdit* webview_ = nullptr;
};
