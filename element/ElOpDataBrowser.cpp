/*
 * Shows the subject's segment list as rows of an outline view and answers the view's requests for
 * cell values. Once attached, rebuild turns list positions into row ids, and itemData turns an id
 * back into a list entry. The rows hold no data of their own, so rebuild must run after the
 * subject or its list changes.
 */
#include "element/ElOpDataBrowser.h"

#include <vector>

int ElOpDataBrowser::setupBrowser(OutlineViewHost* view)
{
    if (!root())
        attachOutlineView(view, this);
    return 0;
}

ElOp::SeglistRec* ElOpDataBrowser::element(std::int64_t index) const
{
    if (!subject_ || index < 0)
        return nullptr;
    auto& list = subject_->segmentList();
    return index < std::int64_t(list.size()) ? list[std::size_t(index)].get() : nullptr;
}

void ElOpDataBrowser::rebuild()
{
    ListViewItem* r = root();
    if (!r)
        return;
    // The old rows go first, so a browser without a subject ends up empty.
    r->setChildren({});
    ++shapeGeneration;
    if (!subject_)
        return;
    const std::size_t n = subject_->segmentList().size();
    std::vector<std::uint64_t> ids(n);
    for (std::size_t i = 0; i < n; ++i)
        ids[i] = rowOfElementIndex(std::int64_t(i));
    if (n > 0)
        r->add(ids.data(), std::int64_t(n), 0);
}

void ElOpDataBrowser::selectCurrentElement()
{
    // The selection itself belongs to the view; the tree only makes sure the row exists.
    if (subject_ && root() && subject_->segmentList().empty())
        rebuild();
}

int ElOpDataBrowser::itemData(std::uint64_t id, int property, kv::Value& data, bool set)
{
    // Low bits set mean a sub-row, which has no element here; cells are read-only.
    if ((id & 0xFFFF) != 0 || set)
        return kErrDataBrowserPropertyNotSupported;
    const ElOp::SeglistRec* e = element(elementIndexOfRow(id));
    if (!e)
        return kErrDataBrowserPropertyNotSupported;
    switch (property) {
    case kColumnDataId: data = kv::Value(e->dataId); return 0;
    case kColumnComment: data = kv::Value(e->comment); return 0;
    case kColumnNote: data = kv::Value(e->text3); return 0;
    default: return kErrDataBrowserPropertyNotSupported;
    }
}
