#include "image/document/BioImageDataBrowser.h"

#include <algorithm>
#include <cstring>

#include "foundation/messageT.h"
#include "foundation/nalvoExtension.h"
#include "foundation/windowT.h"
#include "image/document/BioImage.h"
#include "platform/byteOrder.h"
#include "platform/dispatch.h"
#include "platform/format.h"

std::function<void(BioImage&, std::int64_t)> BioImageUtilDlg::DataBrowser::showFrameInPanel;

namespace {

using BioImageElement = BioImageUtilDlg::DataBrowser::BioImageElement;

constexpr int tableHead = BioImage::browserSummaryHead;  // 56 bytes before the per-frame entries
constexpr std::size_t expandedMark = 42;                // byte of the table: the element row is expanded

bool isElementRow(std::uint64_t id) { return (id & 0xFFFF) == 0; }

std::int64_t deepest(const BioImageElement& e, int& level)
{
    const std::int64_t v[4] = {e.frame, e.channel, e.subRegion, e.z};
    level = -1;
    for (int k = 3; k >= 0; --k)
        if (v[k] >= 0) {
            level = k;
            return v[k];
        }
    return -1;
}

} // namespace

void BioImageUtilDlg::DataBrowser::setImage(BioImage* image)
{
    image_ = image;
    setSubject(image);
    subRows.clear();
}

const std::uint8_t* BioImageUtilDlg::DataBrowser::frameTable(std::int64_t element, std::int64_t counts[4]) const
{
    const ElOp::SeglistRec* e = ElOpDataBrowser::element(element);
    if (!e || e->bytes.size() <= std::size_t(tableHead))
        return nullptr;
    for (int k = 0; k < 4; ++k)
        counts[k] = std::int64_t(kv::loadLE64(e->bytes.data() + 8 * k));
    // A table that claims more frames than it holds is cut to what is there.
    counts[0] = std::clamp<std::int64_t>(counts[0], 0, std::int64_t(e->bytes.size() - tableHead) / 8);
    return e->bytes.data();
}

std::uint8_t* BioImageUtilDlg::DataBrowser::frameEntry(std::int64_t element, std::int64_t frame) const
{
    std::int64_t counts[4];
    if (!frameTable(element, counts) || frame < 0 || frame >= counts[0])
        return nullptr;
    return ElOpDataBrowser::element(element)->bytes.data() + tableHead + 8 * frame;
}

BioImageUtilDlg::DataBrowser::BioImageElement BioImageUtilDlg::DataBrowser::rowElement(std::uint64_t id) const
{
    if (!isElementRow(id)) {
        const std::size_t k = std::size_t(id & 0xFFFF) - 1;
        if (k < subRows.size())
            return subRows[k];
    }
    BioImageElement e;
    e.element = std::int32_t(elementIndexOfRow(id));
    return e;
}

int BioImageUtilDlg::DataBrowser::itemData(std::uint64_t id, int property, kv::Value& data, bool set)
{
    if (!image_)
        return kErrDataBrowserPropertyNotSupported;
    const BioImageElement row = rowElement(id);
    std::int64_t counts[4] = {0, 0, 0, 0};
    const bool table = frameTable(row.element, counts) != nullptr;
    if (property == kItemPropertyContainer) {
        bool expandable = false;
        int level = -1;
        deepest(row, level);
        for (int k = level + 1; k < 4 && table; ++k)
            expandable = expandable || counts[k] > 1;
        data = kv::Value(expandable ? 1 : 0);
        return 0;
    }
    if (property == kColumnCheck) {
        if (!table || row.channel >= 0 || row.subRegion >= 0 || row.z >= 0)
            return kErrDataBrowserPropertyNotSupported;
        if (set) {
            setFrameChecks(row.element, row.frame, data.intValue() == 1 ? 1 : 0, false);
            checksChanged();
            return 0;
        }
        if (row.frame >= 0) {
            const std::uint8_t* e = frameEntry(row.element, row.frame);
            data = kv::Value(e && e[0] == 1 ? 1 : 0);
            return 0;
        }
        std::int64_t on = 0;
        for (std::int64_t f = 0; f < counts[0]; ++f)
            on += frameEntry(row.element, f)[0] == 1 ? 1 : 0;
        data = kv::Value(on == 0 ? 0 : on == counts[0] ? 1 : -1);
        return 0;
    }
    if (set)
        return kErrDataBrowserPropertyNotSupported;
    if (isElementRow(id)) {
        if (property == kColumnLinkedAd) {
            const ElOp::SeglistRec* e = ElOpDataBrowser::element(row.element);
            if (!e || e->bytes.size() < 53)
                return kErrDataBrowserPropertyNotSupported;
            const char* p = reinterpret_cast<const char*>(e->bytes.data() + 43);
            data = kv::Value(std::string(p, strnlen(p, 10)));
            return 0;
        }
        return ElOpDataBrowser::itemData(id, property, data, set);
    }
    if (property == kColumnDataId) {
        int level = -1;
        const std::int64_t v = deepest(row, level);
        static const char* const formats[4] = {"frame: %ld", "chan: %ld", "sub region: %ld", "z: %ld"};
        data = kv::Value(level >= 0 ? stringf(formats[level], long(v + 1)) : std::string());
        return 0;
    }
    if (property == kColumnTime && row.frame >= 0 && row.channel < 0 && row.subRegion < 0 && row.z < 0) {
        const std::uint8_t* e = frameEntry(row.element, row.frame);
        float ms = -1;
        if (e)
            std::memcpy(&ms, e + 4, 4);
        if (!(ms >= 0))
            return kErrDataBrowserPropertyNotSupported;
        TimeFormatRecord format;
        if (double(image_->lineScanLines) * image_->timeUnitMs() < 2000)
            format.milliseconds = 1;
        data = kv::Value(formatTimeText(format, ms));
        return 0;
    }
    return kErrDataBrowserPropertyNotSupported;
}

void BioImageUtilDlg::DataBrowser::itemWillExpand(std::uint64_t id)
{
    const BioImageElement row = rowElement(id);
    std::int64_t counts[4];
    if (!frameTable(row.element, counts))
        return;
    if (isElementRow(id))
        ElOpDataBrowser::element(row.element)->bytes[expandedMark] = 1;
    int level = -1;
    deepest(row, level);
    int next = level + 1;
    while (next < 4 && counts[next] <= 1)
        ++next;
    if (next >= 4 || subRows.size() + std::size_t(counts[next]) >= 0xFFFF)
        return;
    std::vector<std::uint64_t> ids;
    for (std::int64_t i = 0; i < counts[next]; ++i) {
        BioImageElement e = row;
        std::int64_t* v[4] = {&e.frame, &e.channel, &e.subRegion, &e.z};
        *v[next] = i;
        subRows.push_back(e);
        ids.push_back((id & ~std::uint64_t(0xFFFF)) + subRows.size());
    }
    if (ListViewItem* r = root())
        r->add(ids.data(), std::int64_t(ids.size()), id);
}

void BioImageUtilDlg::DataBrowser::itemDidCollapse(std::uint64_t id)
{
    if (!isElementRow(id))
        return;
    std::int64_t counts[4];
    if (frameTable(std::int32_t(elementIndexOfRow(id)), counts))
        ElOpDataBrowser::element(elementIndexOfRow(id))->bytes[expandedMark] = 0;
}

void BioImageUtilDlg::DataBrowser::rebuild()
{
    subRows.clear();
    ElOpDataBrowser::rebuild();
    ElOp* s = subject();
    ListViewItem* r = root();
    if (!s || !r)
        return;
    const std::size_t n = s->segmentList().size();
    for (std::size_t i = 0; i < n; ++i) {
        std::int64_t counts[4];
        const std::uint8_t* t = frameTable(std::int64_t(i), counts);
        if (!t)
            continue;
        if (n == 1)
            ElOpDataBrowser::element(0)->bytes[expandedMark] = 1;
        if (ElOpDataBrowser::element(std::int64_t(i))->bytes[expandedMark]) {
            const std::uint64_t id = rowOfElementIndex(std::int64_t(i));
            if (ListViewItem* item = r->find(id); item && item->children().empty())
                itemWillExpand(id);
        }
    }
    // The view shows the new rows with the expanded elements open again.
    if (OutlineViewHost* v = outline()) {
        v->reloadData();
        for (const auto& item : r->children())
            if (!item->children().empty())
                v->expandItem(item.get());
        r->reExpand();
    }
}

void BioImageUtilDlg::DataBrowser::setFrameChecks(std::int64_t element, std::int64_t frame, int value, bool toggle)
{
    std::int64_t counts[4];
    if (!frameTable(element, counts))
        return;
    const std::int64_t first = frame >= 0 ? frame : 0, end = frame >= 0 ? std::min(frame + 1, counts[0]) : counts[0];
    for (std::int64_t f = first; f < end; ++f)
        if (std::uint8_t* e = frameEntry(element, f))
            e[0] = toggle ? (e[0] == 1 ? 0 : 1) : std::uint8_t(value);
}

void BioImageUtilDlg::DataBrowser::toggleSelectedChecks(const std::vector<std::uint64_t>& rows)
{
    if (!image_)
        return;
    for (std::uint64_t id : rows) {
        const BioImageElement row = rowElement(id);
        if (row.channel >= 0 || row.subRegion >= 0 || row.z >= 0)
            continue;
        setFrameChecks(row.element, row.frame, 0, true);
    }
    if (OutlineViewHost* v = outline())
        v->reloadData();
    checksChanged();
}

void BioImageUtilDlg::DataBrowser::checksChanged()
{
    BioImage* im = image_;
    if (!im)
        return;
    const std::int64_t arg = std::int64_t(reinterpret_cast<std::intptr_t>(im));
    auto broadcast = [arg] {
        messageT m;
        m.code = 31261;
        m.param1 = arg;
        const listT<windowT*> all = windowT::allWindows();
        for (std::int64_t i = 0; i < all.count(); ++i)
            if (windowT* w = *all.at(i))
                w->message(&m);
    };
    kv::dispatch::sync(broadcast);
    im->setModified(true);
    messageT refresh;
    refresh.code = 31260;
    im->message(&refresh);
}

std::string BioImageUtilDlg::DataBrowser::elementLocationText(std::uint64_t id) const
{
    const BioImageElement e = rowElement(id);
    return stringf("%d %ld %ld %ld %ld %ld]", 1, long(e.element), long(e.frame), long(e.channel), long(e.subRegion),
                   long(e.z));
}

bool BioImageUtilDlg::DataBrowser::writeDragItems(listT<std::uint64_t>& ids, kv::host::Pasteboard* pasteboard)
{
    if (!image_ || !pasteboard)
        return false;
    kv::host::PasteboardWriters items;
    const std::string app = applicationIdentifier();
    for (std::int64_t i = 0; i < ids.count(); ++i) {
        const std::uint64_t id = *ids.at(i);
        const ElOp::SeglistRec* e = ElOpDataBrowser::element(rowElement(id).element);
        if (!e)
            continue;
        const ElOpInfo& where = e->item;
        kv::host::PasteboardWriter item = elementPasteboardItem(
            where.file.hasLocation() ? where.file.url() : std::string(), where.value, e->dataId.c_str());
        const std::string loc = elementLocationText(id);
        item.data.emplace_back(app + ".BioImageInfo.elementLoc", std::vector<std::uint8_t>(loc.begin(), loc.end()));
        items.push_back(std::move(item));
    }
    if (items.empty())
        return false;
    pasteboard->write(items);
    return true;
}

void BioImageUtilDlg::DataBrowser::itemDoubleClicked(std::uint64_t id)
{
    BioImage* im = image_;
    if (!im)
        return;
    const BioImageElement row = rowElement(id);
    const ElOp::SeglistRec* e = ElOpDataBrowser::element(row.element);
    if (!e)
        return;
    const ElOpInfo here(im);
    const bool current = e->item.value == here.value && e->item.file.path() == here.file.path();
    if (current) {
        const std::int64_t f = im->setCurrentFrame(row.frame, true);
        if (showFrameInPanel)
            showFrameInPanel(*im, f + 1);
        return;
    }
    im->gotoElement(row.element);
}
