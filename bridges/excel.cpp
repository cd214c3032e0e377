#include "bridges/excel.h"

#include "foundation/stringf.h"
#include "platform/host.h"
#include "platform/status.h"

namespace excel {

namespace {

Channel*& current()
{
    static Channel* c = nullptr;
    return c;
}

}  // namespace

Channel* channel()
{
    return current();
}

void setChannel(Channel* c)
{
    current() = c;
}

int RecordingChannel::runScript(const std::string& script)
{
    scripts.push_back(script);
    return 0;
}

int RecordingChannel::paste(const std::string& application, const std::string& sheetName)
{
    kv::host::Host* h = kv::host::host();
    kv::host::Pasteboard* pb = h ? h->generalPasteboard() : nullptr;
    pastes.push_back(application + "|" + sheetName + "|" + (pb ? pb->text() : std::string()));
    return 0;
}

std::string tellApplication(const std::string& application, const std::string& script)
{
    return stringf("tell application \"%@\"\n%@\rend tell", application, script);
}

int ExcelControl::run(const std::string& script) const
{
    Channel* c = channel();
    return c ? c->runScript(tellApplication(applicationName, script)) : kStatusNotSupported;
}

int ExcelControl::paste() const
{
    Channel* c = channel();
    return c ? c->paste(applicationName, sheetName) : kStatusNotSupported;
}

int pasteToNewExcelWorkbook(const std::string& text)
{
    if (!text.empty()) {
        kv::host::Host* h = kv::host::host();
        if (kv::host::Pasteboard* pb = h ? h->generalPasteboard() : nullptr) {
            pb->clear();
            pb->write({kv::host::PasteboardWriter::ofText(text)});
        }
    }
    static const ExcelControl control;
    const int st = control.run("make new workbook\nset view of active window to normal view\n");
    return st != 0 ? st : control.paste();
}

}  // namespace excel
