#pragma once
// Microsoft Excel: a script tells the application to make a workbook or a
// worksheet, and the general pasteboard is pasted into the active sheet. Excel
// has no build for this system, so unless a channel to one is set every
// script and paste answers 270 ("This feature is not supported!").
#include <string>
#include <vector>

namespace excel {

// Where Excel scripts and pastes go.
class Channel {
public:
    virtual ~Channel() = default;
    // Runs a script text addressed to the application; 0 or a status.
    virtual int runScript(const std::string& script) = 0;
    // Pastes the general pasteboard into the application's active sheet, after
    // selecting the sheet of that name when one is given; 0 or a status.
    virtual int paste(const std::string& application, const std::string& sheetName) = 0;
};

// A channel that reaches no Excel but keeps what would have gone to it: the
// scripts, and for every paste "<application>|<sheet>|<pasteboard text>".
class RecordingChannel : public Channel {
public:
    int runScript(const std::string& script) override;
    int paste(const std::string& application, const std::string& sheetName) override;
    std::vector<std::string> scripts, pastes;
};

// The channel in use; none (the default) answers 270 to everything.
Channel* channel();
void setChannel(Channel* c);

// "tell application \"<application>\"\n<script>\rend tell".
std::string tellApplication(const std::string& application, const std::string& script);

// An application reached through the channel, with the sheet its pastes go to.
class ExcelControl {
public:
    explicit ExcelControl(std::string application = "Microsoft Excel") : applicationName(std::move(application)) {}
    // Runs the script inside the application's tell block.
    int run(const std::string& script) const;
    // Pastes the pasteboard into the active sheet, selecting sheetName first when set.
    int paste() const;

    std::string applicationName;
    std::string sheetName;
};

// Places a non-empty text on the general pasteboard, then has Excel make a new
// workbook in normal view and paste it there; the script's status, or the
// paste's when the script ran.
int pasteToNewExcelWorkbook(const std::string& text);

}  // namespace excel
