#include "platform/qt/qtAlertHost.h"

#include "platform/qt/qtHost.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <vector>

namespace kv::qt {

namespace {

// A critical alert asks about something that may be lost (as the Mac shows it, with
// the caution sign); it is no error report, so it does not take the error sign.
QMessageBox::Icon iconFor(int style)
{
    switch (style) {
    case 0:
    case 2: return QMessageBox::Warning;
    default: return QMessageBox::Information;
    }
}

// The buttons of an alert: the single default button, or "Ok" and the second title;
// and the help button when the alert has a help page.
struct Buttons {
    QAbstractButton* first = nullptr;
    QAbstractButton* second = nullptr;
    QAbstractButton* help = nullptr;
    std::vector<QAbstractButton*> listed; // the request's own button list
};

constexpr int kTitleBarButtonsWidth = 160;

Buttons setUp(QMessageBox& box, const kv::AlertRequest& alert)
{
    Buttons b;
    box.setIcon(iconFor(alert.style));
    if (!alert.title.empty())
        box.setWindowTitle(QString::fromStdString(alert.title));
    box.setText(QString::fromStdString(alert.message));
    // A short message makes a narrow box whose title bar the window manager
    // cuts to a few letters: the box is at least as wide as its title with
    // the room the title bar's buttons take.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        const int titleWidth = box.fontMetrics().horizontalAdvance(box.windowTitle()) + kTitleBarButtonsWidth;
        grid->addItem(new QSpacerItem(titleWidth, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0,
                      1, grid->columnCount());
    }
    if (!alert.buttons.empty()) {
        // A save question's buttons stand where the platform puts them; Esc and
        // the close box answer Cancel, or Don't Save where there is no Cancel:
        // never Save.
        QAbstractButton* dontSave = nullptr;
        QAbstractButton* cancel = nullptr;
        for (const std::string& title : alert.buttons) {
            const QMessageBox::ButtonRole role = title == "Save"         ? QMessageBox::AcceptRole
                                                 : title == "Cancel"     ? QMessageBox::RejectRole
                                                 : title == "Don't Save" ? QMessageBox::DestructiveRole
                                                                         : QMessageBox::ActionRole;
            b.listed.push_back(box.addButton(QString::fromStdString(title), role));
            if (title == "Cancel")
                cancel = b.listed.back();
            else if (title == "Don't Save")
                dontSave = b.listed.back();
        }
        if (cancel || dontSave)
            box.setEscapeButton(cancel ? cancel : dontSave);
        b.first = b.listed.front();
    } else if (alert.secondButton.empty()) {
        b.first = box.addButton(QMessageBox::Ok);
    } else {
        b.first = box.addButton(QStringLiteral("Ok"), QMessageBox::AcceptRole);
        b.second = box.addButton(QString::fromStdString(alert.secondButton), QMessageBox::RejectRole);
    }
    box.setDefaultButton(static_cast<QPushButton*>(b.first));
    if (!alert.helpPage.empty())
        b.help = box.addButton(QMessageBox::Help);
    return b;
}

long responseOf(const Buttons& b, QAbstractButton* clicked)
{
    for (std::size_t i = 0; i < b.listed.size(); ++i)
        if (clicked == b.listed[i])
            return kv::kAlertFirstButtonReturn + long(i);
    if (b.second && clicked == b.second)
        return kv::kAlertSecondButtonReturn;
    return kv::kAlertFirstButtonReturn;
}

} // namespace

void QtAlertHost::beep() { QApplication::beep(); }

long QtAlertHost::runModal(const kv::AlertRequest& alert)
{
    // A question that is to be answered within a time is answered by its first
    // button when that has passed.
    QElapsedTimer asked;
    asked.start();
    for (;;) {
        // Over the window in front, which it keeps from use until answered.
        // That window may go while the box waits (the about panel goes at the
        // next press anywhere, the press on the box too), taking the box with
        // it: the question is then asked again, over the window in front now.
        QPointer<QMessageBox> box = new QMessageBox(QApplication::activeWindow());
        Buttons b = setUp(*box, alert);
        if (alert.answerWithin > 0)
            QTimer::singleShot(std::max<qint64>(0, qint64(alert.answerWithin * 1000) - asked.elapsed()), box,
                               [first = b.first] { first->click(); });
        box->exec();
        if (!box)
            continue;
        QAbstractButton* clicked = box->clickedButton();
        const long response = responseOf(b, clicked);
        const bool help = b.help && clicked == b.help;
        delete box.data();
        // The help button ends exec(); it opens the page and the alert stays.
        if (help) {
            if (alert.help)
                alert.help();
            continue;
        }
        return response;
    }
}

void QtAlertHost::beginSheet(const kv::AlertRequest& alert, host::Window* window, std::function<void(long)> completion)
{
    QWidget* parent = nullptr;
    if (auto* w = dynamic_cast<QtWindow*>(window))
        parent = w->widget();
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    Buttons b = setUp(*box, alert);
    // The request (with its help delegate) lives as long as the box.
    kv::AlertRequest kept = alert;
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [this, window, b, kept, completion](QAbstractButton* clicked) {
                         if (b.help && clicked == b.help) {
                             // The box closes on every button: the help button opens the
                             // page and puts the same sheet up again.
                             if (kept.help)
                                 kept.help();
                             beginSheet(kept, window, completion);
                             return;
                         }
                         if (completion)
                             completion(responseOf(b, clicked));
                     });
    box->open();
}

void installQtAlertHost()
{
    static QtAlertHost* host = nullptr;
    if (!host)
        host = new QtAlertHost;
    // Again when another took their place meanwhile. Addresses go to the
    // system's opener (xdg-open, which Qt's services hand them to as well),
    // which tells when no program opens one.
    kv::AlertHost::setCurrent(host);
    kv::UrlOpener::setCurrent(nullptr);
}

QString promptText(const std::string& prompt)
{
    QString s = QString::fromStdString(prompt);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

std::optional<std::string> askText(QWidget* parent, const QString& title, const std::string& prompt,
                                   const std::string& text)
{
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setLabelText(promptText(prompt));
    dialog.setTextValue(QString::fromStdString(text));
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue().toStdString();
}

} // namespace kv::qt
