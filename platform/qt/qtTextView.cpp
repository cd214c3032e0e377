#include "platform/qt/qtTextView.h"

#include <QMetaObject>
#include <QPageLayout>
#include <QPrinter>
#include <QScrollBar>
#include <QTextCursor>
#include <QThread>

#include <cstdio>
#include <unistd.h>

#include "platform/fileIO.h"
#include "platform/qt/qtPrintDialog.h"
#include "platform/status.h"
#include "platform/tempFolder.h"

namespace kv::qt {

QtTextView::QtTextView(QTextEdit* edit) : edit_(edit) {}

QtTextView::~QtTextView() = default;

void QtTextView::insertAtEnd(const QString& text) const
{
    if (!edit_ || text.isEmpty())
        return;
    QTextCursor c(edit_->document());
    c.movePosition(QTextCursor::End);
    c.insertText(text);
    if (QScrollBar* bar = edit_->verticalScrollBar())
        bar->setValue(bar->maximum());
}

void QtTextView::flush() const
{
    std::string pending;
    {
        std::lock_guard<std::mutex> g(lock_);
        pending.swap(waiting_);
        scheduled_ = false;
    }
    insertAtEnd(QString::fromUtf8(pending.data(), qsizetype(pending.size())));
}

void QtTextView::appendText(std::string_view text)
{
    if (text.empty() || !edit_)
        return;
    if (QThread::currentThread() == edit_->thread()) {
        flush();
        insertAtEnd(QString::fromUtf8(text.data(), qsizetype(text.size())));
        return;
    }
    std::lock_guard<std::mutex> g(lock_);
    waiting_.append(text);
    if (scheduled_)
        return;
    scheduled_ = true;
    std::weak_ptr<int> alive = alive_;
    QMetaObject::invokeMethod(
        edit_.data(),
        [this, alive] {
            if (alive.lock())
                flush();
        },
        Qt::QueuedConnection);
}

void QtTextView::setString(std::string_view text)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        waiting_.clear();
    }
    if (edit_)
        edit_->setPlainText(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

std::string QtTextView::string() const
{
    flush();
    return edit_ ? edit_->toPlainText().toStdString() : std::string();
}

std::string QtTextView::selectedString() const
{
    if (!edit_)
        return {};
    // Paragraph separators of a selection read as line ends.
    return edit_->textCursor().selectedText().replace(QChar(0x2029), QChar('\n')).toStdString();
}

int QtTextView::print()
{
    if (!edit_)
        return 256;
    QPrinter printer;
    if (!runPrintPanel(printer))
        return 257;
    // The document lays its text out on the printer's pages: text, not a picture.
    edit_->document()->print(&printer);
    return 0;
}

int QtTextView::writePdf(const std::string& path)
{
    if (!edit_ || path.empty())
        return 256;
    // The printer does not report a write that fell short: the file is
    // written beside the target and replaces it only when whole.
    const int e = writePdfReplacing(path, [this](const std::string& file) {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(file));
        // The pages of the program's page setup, as a print to a file.
        printer.setPageLayout(sharedPageLayout());
        edit_->document()->print(&printer);
        return printer.printerState() != QPrinter::Error;
    });
    return e == 0 ? 0 : int(macErrorFromErrno(e));
}

} // namespace kv::qt
