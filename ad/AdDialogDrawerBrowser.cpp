#include "ad/AdDialogDrawerBrowser.h"

#include <cctype>
#include <ctime>
#include <filesystem>

#include "foundation/stringf.h"
#include "platform/appleDouble.h"
#include "platform/byteOrder.h"
#include "platform/host.h"

namespace {

// The local time of day of a record's start, "hh:mm:ss".
std::string timeOfDay(std::int64_t seconds)
{
    const std::time_t t = std::time_t(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    return stringf("%02d%s%02d%s%02d%s", tm.tm_hour, ":", tm.tm_min, ":", tm.tm_sec, "");
}

}  // namespace

bool isAdDataFile(const std::string& path)
{
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec))
        return false;
    // Marked as one (type 'kvAd' or the extension "dta") and its first record reads as one.
    kv::forks::FinderInfo info;
    kv::forks::readFinderInfo(path, info);
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (info.type() != kv::fourCharCode("kvAd") && ext != ".dta")
        return false;
    AdConv probe;
    probe.readsHeadersOnly = true;
    probe.setFilePath(path);
    return probe.readFromDataFile(0, 0, false) == 0 && probe.channelCount >= 1 && probe.channelCount <= AdConv::maxChannelCount;
}

void AdDialog::DrawerBrowser::BrowserT::reload(ElOp* element)
{
    setSubject(element);
    if (element && !element->isSeglistComplete)
        element->rebuildSegmentList();
    rebuild();
    if (OutlineViewHost* v = outline())
        v->reloadData();
    if (element && !element->isSeglistComplete)
        return;
    selectRow(currentRow());
}

void AdDialog::DrawerBrowser::BrowserT::selectRow(std::uint64_t row)
{
    OutlineViewHost* v = outline();
    ListViewItem* item = row && root() ? root()->find(row) : nullptr;
    if (v)
        v->selectItems(item ? std::vector<ListViewItem*>{item} : std::vector<ListViewItem*>{}, true);
}

std::uint64_t AdDialog::DrawerBrowser::BrowserT::currentRow() const
{
    ElOp* e = subject();
    if (!e)
        return 0;
    const auto& list = e->segmentList();
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i]->item.value == e->fpos)
            return rowOfElementIndex(std::int64_t(i));
    return 0;
}

int AdDialog::DrawerBrowser::BrowserT::itemData(std::uint64_t id, int property, kv::Value& data, bool set)
{
    if (property != kColumnTime)
        return ElOpDataBrowser::itemData(id, property, data, set);
    const ElOp::SeglistRec* e = set ? nullptr : element(elementIndexOfRow(id));
    if (!e)
        return kErrDataBrowserPropertyNotSupported;
    data = kv::Value(timeOfDay(e->recordTime));
    return 0;
}

bool AdDialog::DrawerBrowser::BrowserT::writeDragItems(listT<std::uint64_t>& ids, kv::host::Pasteboard* pasteboard)
{
    if (!pasteboard || !subject() || ids.count() == 0)
        return false;
    // The last row wins.
    const ElOp::SeglistRec* last = nullptr;
    for (std::int64_t i = 0; i < ids.count(); ++i)
        if (const ElOp::SeglistRec* e = element(elementIndexOfRow(*ids.at(i))))
            last = e;
    if (!last)
        return false;
    kv::host::PasteboardWriter w = kv::host::PasteboardWriter::ofText(last->dataId);
    const std::string path = last->item.file.path();
    w.data.emplace_back(pasteboardType, std::vector<std::uint8_t>(path.begin(), path.end()));
    pasteboard->write({w});
    return true;
}

bool AdDialog::DrawerBrowser::BrowserT::acceptDrop(kv::host::Pasteboard* pasteboard, std::uint64_t, std::int64_t)
{
    if (!pasteboard)
        return false;
    const std::vector<std::uint8_t> bytes = pasteboard->data(pasteboardType);
    const std::string path(bytes.begin(), bytes.end());
    // The path may come from any program: only an existing A/D data file is taken.
    if (path.empty() || path.find('\0') != std::string::npos || !isAdDataFile(path))
        return false;
    if (owner_.datafile.isSameFile(ElOpFile(path)))
        return true;
    owner_.setFilePath(path);
    owner_.setLoaded(false);
    if (owner_.showRecord(0, 0, false) != 0)
        return false;
    owner_.tellEveryWindow(msgRecordSwitched);
    reload(&owner_);
    return true;
}

void AdDialog::DrawerBrowser::BrowserT::itemSelected(std::uint64_t id)
{
    const ElOp::SeglistRec* e = element(elementIndexOfRow(id));
    if (!e || !subject())
        return;
    if (owner_.datafile.isSameFile(e->item.file) && owner_.fpos == e->item.value)
        return;
    const ElOpInfo where = e->item;
    owner_.setFile(where.file);
    owner_.showRecordAt(where.value);
}

void AdDialog::DrawerBrowser::selectCurrent()
{
    browser.selectRow(browser.currentRow());
}
