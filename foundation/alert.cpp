/*
 * Builds alert requests, shows them through the current AlertHost on the main thread where the
 * host needs that, and turns button responses into status codes. Questions about unsaved work pass
 * from runDiscardQuestion to answerDiscardQuestion, which saves if asked. While an
 * EndOfRunQuestions object exists, they lose their Cancel button and gain a time limit. Help pages
 * become file URLs in the resource folder.
 */
#include "foundation/alert.h"

#include "platform/alertHost.h"
#include "platform/dispatch.h"
#include "platform/url.h"
#include "platform/resourceFolder.h"
#include "platform/urlOpener.h"

// With a window the alert is a sheet: the call returns 0 at once and the answer reaches only
// completion. Without one it blocks, completion is not called, and the result is kStatusCancelled
// only when a second button was given and chosen.
kvStatus showAlert(int style, std::string_view message, AlertText secondButton, AlertText helpPage,
                   kv::host::Window* window, std::function<void(long)> completion)
{
    kvStatus result = 0;
    // Captures by reference, which holds because run is either called directly or through sync,
    // which waits for it to finish.
    auto run = [&] {
        kv::AlertHost& host = kv::AlertHost::current();
        host.beep();
        kv::AlertRequest alert;
        alert.style = style;
        alert.message = std::string(message);
        alert.secondButton = std::string(secondButton.text);
        if (!helpPage.text.empty()) {
            // The delegate lives as long as the request, which the host keeps while the alert shows.
            auto delegate = std::make_shared<AlertHelpNS>(helpPage.text);
            alert.helpPage = delegate->helpURL;
            alert.help = [delegate] { delegate->alertShowHelp(); };
        }
        if (window) {
            host.beginSheet(alert, window, completion ? std::move(completion) : [](long) {});
            result = 0;
            return;
        }
        long response = host.runModal(alert);
        result = (response == kv::kAlertSecondButtonReturn && !alert.secondButton.empty()) ? kStatusCancelled : 0;
    };
    if (kv::dispatch::isMainThread() || !kv::AlertHost::current().needsMainThread())
        run();
    else
        kv::dispatch::sync(run);
    return result;
}

namespace {

// A modal question with its own buttons (the first the default), on the main
// thread when the host needs it; answers the response (1000 the first button).
long runQuestion(int style, std::string_view message, std::vector<std::string> buttons, long unanswered,
                 double answerWithin = 0)
{
    long response = unanswered;
    auto run = [&] {
        kv::AlertHost& host = kv::AlertHost::current();
        host.beep();
        kv::AlertRequest alert;
        alert.style = style;
        alert.message = std::string(message);
        // Moving the buttons out means run may be executed only once per question.
        alert.buttons = std::move(buttons);
        alert.answerWithin = answerWithin;
        response = host.runModal(alert);
    };
    if (kv::dispatch::isMainThread() || !kv::AlertHost::current().needsMainThread())
        run();
    else
        kv::dispatch::sync(run);
    return response;
}

} // namespace

namespace {
// A depth rather than a flag, so nested EndOfRunQuestions objects keep the state active until the
// outermost is gone.
int endOfRunDepth = 0; // the main thread's
} // namespace

EndOfRunQuestions::EndOfRunQuestions()
{
    ++endOfRunDepth;
}

EndOfRunQuestions::~EndOfRunQuestions()
{
    --endOfRunDepth;
}

bool EndOfRunQuestions::active()
{
    return endOfRunDepth > 0;
}

long runDiscardQuestion(std::string_view message, bool withCancel, double answerWithin)
{
    // At the end of the run the caller's wish for Cancel is overridden. A positive time limit is
    // kept; zero or less is replaced by kUnansweredEndSeconds.
    if (EndOfRunQuestions::active()) {
        withCancel = false;
        if (!(answerWithin > 0))
            answerWithin = kUnansweredEndSeconds;
    }
    // These responses are returned as they come, so the button order must match the
    // kAlert...Return constants.
    if (withCancel)
        return runQuestion(kAlertStyleCritical, message, {"Don't Save", "Cancel", "Save"}, kAlertCancelReturn,
                           answerWithin);
    // Without Cancel the second button is Save; anything but Save is Don't Save.
    const long response = runQuestion(kAlertStyleCritical, message, {"Don't Save", "Save"}, kAlertDontSaveReturn,
                                      answerWithin);
    // With two buttons Save is the second, response 1001, and has to be translated to
    // kAlertSaveReturn.
    return response == kv::kAlertFirstButtonReturn + 1 ? kAlertSaveReturn : kAlertDontSaveReturn;
}

kvStatus askReplaceFiles(const std::vector<std::string>& paths)
{
    if (paths.empty())
        return 0;
    std::string message;
    // Two paths a and b read "a and", then "b already exist." on the next line, with the plural
    // question after it.
    for (std::size_t i = 0; i < paths.size(); ++i)
        message += (i ? " and\n" : "") + paths[i];
    message += paths.size() == 1 ? " already exists.\nDo you want to replace it?"
                                 : " already exist.\nDo you want to replace them?";
    // Cancel comes first and is thus the default, so replacing files takes a deliberate choice.
    const long response =
        runQuestion(kAlertStyleWarning, message, {"Cancel", "Replace"}, kv::kAlertFirstButtonReturn);
    return response == kv::kAlertFirstButtonReturn + 1 ? kStatusOK : kStatusCancelled;
}

// 0 means the caller may go on and discard; kStatusCancelled means the work must be kept. An
// unknown response or an empty save function counts as cancelled.
kvStatus answerDiscardQuestion(long response, const std::function<int()>& save)
{
    if (response == kAlertDontSaveReturn)
        return 0;
    if (response != kAlertSaveReturn || !save)
        return kStatusCancelled;
    const int st = save();
    if (st == 0)
        return 0;
    // A failed save is shown to the user and still answers cancelled, so unsaved work is not
    // discarded. A save the user cancelled needs no alert.
    if (st != kStatusCancelled)
        alertForError(kvStatus(st));
    return kStatusCancelled;
}

kvStatus askSaveBeforeDiscard(std::string_view message, const std::function<int()>& save)
{
    return answerDiscardQuestion(runDiscardQuestion(message), save);
}

kvStatus alertForError(kvStatus code)
{
    // Level 0 shows nothing, 3 is critical, and any other level is informational.
    int level = messageForFailure(code);
    if (level == 0)
        return 0;
    // The stored text is shown as it is, never used as a format.
    std::string text = lastErrorMessage();
    showAlert(level == 3 ? kAlertStyleCritical : kAlertStyleInformational, text);
    return 0;
}

bool AlertHelpNS::alertShowHelp()
{
    if (!helpURL.empty())
        openHelpPage(helpURL);
    return true;
}

// Splits "general.html#slidetextedit" into the file and "#slidetextedit". Only the path is
// percent-encoded; the anchor is added afterwards, so its # still separates it from the file.
std::string helpPageUrl(std::string_view page)
{
    std::string_view file = page;
    std::string_view anchor;
    if (auto hash = page.find('#'); hash != std::string_view::npos) {
        file = page.substr(0, hash);
        anchor = page.substr(hash);
    }
    std::string path = kv::appendingPathComponent(kv::resourcesFolder(), "Kelv Desk manual");
    path = kv::appendingPathComponent(path, file);
    return "file://" + kv::percentEncodePath(path) + std::string(anchor);
}

kvStatus openHelpPage(std::string_view page)
{
    const std::string url = helpPageUrl(page);
    std::string reason;
    if (kv::UrlOpener::current().openUrl(url, &reason) == 0)
        return 0;
    // Without a reason there is no text to store, so the plain error status is returned.
    if (reason.empty())
        return kStatusError;
    return storePendingText(reason);
}
