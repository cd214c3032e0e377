#include "foundation/alert.h"

#include "platform/alertHost.h"
#include "platform/dispatch.h"
#include "platform/url.h"
#include "platform/resourceFolder.h"
#include "platform/urlOpener.h"

kvStatus showAlert(int style, std::string_view message, AlertText secondButton, AlertText helpPage,
                   kv::host::Window* window, std::function<void(long)> completion)
{
    kvStatus result = 0;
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

long runDiscardQuestion(std::string_view message)
{
    long response = kAlertCancelReturn;
    auto run = [&] {
        kv::AlertHost& host = kv::AlertHost::current();
        host.beep();
        kv::AlertRequest alert;
        alert.style = kAlertStyleCritical;
        alert.message = std::string(message);
        alert.buttons = {"Don't Save", "Cancel", "Save"};
        response = host.runModal(alert);
    };
    if (kv::dispatch::isMainThread() || !kv::AlertHost::current().needsMainThread())
        run();
    else
        kv::dispatch::sync(run);
    return response;
}

kvStatus answerDiscardQuestion(long response, const std::function<int()>& save)
{
    if (response == kAlertDontSaveReturn)
        return 0;
    if (response != kAlertSaveReturn || !save)
        return kStatusCancelled;
    const int st = save();
    if (st == 0)
        return 0;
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
    if (reason.empty())
        return kStatusError;
    return storePendingText(reason);
}
