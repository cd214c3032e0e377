#pragma once
// Alerts: showAlert is the one function through which every alert of the program
// is shown; alertForError shows the sentence of a status code; alertf,
// alertCriticalf and alertWarningf show a formatted question or notice. An alert
// may carry a help button that opens a page of the built-in manual.
//
// Alerts may be asked for from any thread: they run on the main thread, and a
// worker waits until the user has answered (or until a sheet has begun), so it
// must not hold anything the main thread waits for.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "platform/format.h"

namespace kv::host {
class Window;
}

// Alert styles.
inline constexpr int kAlertStyleWarning = 0;
inline constexpr int kAlertStyleInformational = 1;
inline constexpr int kAlertStyleCritical = 2;

// A text argument that may be given as a null C string (meaning none).
struct AlertText {
    AlertText() = default;
    AlertText(std::nullptr_t) {}
    AlertText(const char* s) : text(s ? s : "") {}
    AlertText(std::string_view s) : text(s) {}
    AlertText(const std::string& s) : text(s) {}
    std::string_view text;
};

// Shows an alert with the message, an optional second button (the buttons are
// then "Ok" and that title), an optional help page and, when a window is given,
// as a sheet on it whose completion receives the response (1000 first button,
// 1001 second). Sounds the system beep first. Answers 257 when a modal alert with
// a second button was answered with that button, 0 otherwise (a sheet answers 0
// at once).
kvStatus showAlert(int style, std::string_view message, AlertText secondButton = {}, AlertText helpPage = {},
                   kv::host::Window* window = nullptr, std::function<void(long)> completion = {});

// Shows the alert of a status code (its sentence from messageForFailure):
// nothing for level 0, else the pending error's text unchanged as a critical
// (level 3) or informational alert. Answers 0.
kvStatus alertForError(kvStatus code);

// Formatted alerts (a null format gives the empty message) of style
// informational, critical and warning; with Cancel as the second button when
// withCancel is set. They answer showAlert's result: 257 means Cancel was chosen.
template <class... Args>
kvStatus alertf(AlertText helpPage, bool withCancel, kv::FormatString format, const Args&... args)
{
    return showAlert(kAlertStyleInformational, format.isNull ? std::string() : kv::format(format.text, args...),
                     withCancel ? AlertText("Cancel") : AlertText(), helpPage);
}
template <class... Args>
kvStatus alertCriticalf(AlertText helpPage, bool withCancel, kv::FormatString format, const Args&... args)
{
    return showAlert(kAlertStyleCritical, format.isNull ? std::string() : kv::format(format.text, args...),
                     withCancel ? AlertText("Cancel") : AlertText(), helpPage);
}
template <class... Args>
kvStatus alertWarningf(AlertText helpPage, bool withCancel, kv::FormatString format, const Args&... args)
{
    return showAlert(kAlertStyleWarning, format.isNull ? std::string() : kv::format(format.text, args...),
                     withCancel ? AlertText("Cancel") : AlertText(), helpPage);
}

// The one question asked before work that was never saved, or changed since it
// was saved, is closed or quit: the message with the buttons "Don't Save" (the
// default, as the program's questions say the work is discarded), "Cancel"
// and "Save"; without Cancel where the work cannot be kept open, and then
// Escape and the close box answer Don't Save. runDiscardQuestion shows it and
// answers the response (a question without an answer within answerWithin
// seconds, when that is not 0, is answered Don't Save);
// answerDiscardQuestion carries a response out: Save runs save, which answers
// 0 when the work is saved. Either answers 0 to go on (saved or discarded) and
// 257 to keep the work open: Cancel, or a save that was cancelled or failed
// (its failure is shown). askSaveBeforeDiscard does both.
inline constexpr long kAlertDontSaveReturn = 1000;
inline constexpr long kAlertCancelReturn = 1001;
inline constexpr long kAlertSaveReturn = 1002;
long runDiscardQuestion(std::string_view message, bool withCancel = true, double answerWithin = 0);
kvStatus answerDiscardQuestion(long response, const std::function<int()>& save);
kvStatus askSaveBeforeDiscard(std::string_view message, const std::function<int()>& save);

// While one lives, the program ends at a request no one made in it (a signal,
// the session's end), which cannot be refused: every discard question offers
// Don't Save and Save only, and one no one answers within
// kUnansweredEndSeconds is answered Don't Save, so the run still ends within
// the time a session's end leaves it.
inline constexpr double kUnansweredEndSeconds = 20;
class EndOfRunQuestions {
public:
    EndOfRunQuestions();
    ~EndOfRunQuestions();
    EndOfRunQuestions(const EndOfRunQuestions&) = delete;
    EndOfRunQuestions& operator=(const EndOfRunQuestions&) = delete;
    static bool active();
};

// The question asked before files the program writes replace files of the
// same names: "<path> already exists.\nDo you want to replace it?" (for
// several, the paths joined by " and\n", "already exist" and "them"), with
// the buttons "Cancel" (the default) and "Replace". 0 when there is none or
// Replace was chosen; 257 to keep the files.
kvStatus askReplaceFiles(const std::vector<std::string>& paths);

// The help delegate of an alert: holds the manual page of its help button.
class AlertHelpNS {
public:
    explicit AlertHelpNS(std::string_view helpPage) : helpURL(helpPage) {}
    // Opens the page when one is held; answers true in every case (a page that
    // cannot be opened shows nothing further).
    bool alertShowHelp();

    std::string helpURL;
};

// Opens a page of the built-in manual ("imaging.html#segment": a file of the folder
// "Kelv Desk manual" among the application's resources, optionally with an anchor)
// in the desktop's browser. 0 when handed over; 266 with the reason stored as the
// pending error, or 256 when the opener gave no reason.
kvStatus openHelpPage(std::string_view page);
// The file URL of a manual page: the path percent-encoded, the anchor kept as written.
std::string helpPageUrl(std::string_view page);
