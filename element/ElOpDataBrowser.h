#pragma once
// The browser of a data file's elements: one row per element of the subject's
// segment list, with the element's data id, comment and note. Element rows have
// the identifier (index << 16) + 0x10000; the low 16 bits are left to sub-rows
// of browsers that extend it.
#include <cstdint>

#include "element/ElOp.h"
#include "foundation/MyDataBrowser.h"

// Column identifiers: four-character codes as numbers.
inline constexpr int kColumnDataId = 1685350756;   // 'dtid'
inline constexpr int kColumnComment = 1668116084;  // 'cmnt'
inline constexpr int kColumnNote = 1852798053;     // 'note'
inline constexpr int kColumnTime = 1953066341;     // 'time'

class ElOpDataBrowser : public MyDataBrowser {
public:
    // The element whose data file is shown; none for an empty browser.
    void setSubject(ElOp* subject) { subject_ = subject; }
    ElOp* subject() const { return subject_; }

    // Binds the browser to its view; 0.
    virtual int setupBrowser(OutlineViewHost* view);
    // The element rows again, after the subject or its element list changed.
    virtual void rebuild();
    virtual std::int64_t elementIndexOfRow(std::uint64_t id) const { return std::int64_t(id >> 16) - 1; }
    virtual std::uint64_t rowOfElementIndex(std::int64_t index) const { return (std::uint64_t(index) << 16) + 0x10000; }
    // Selects the row of the subject's current element when it came from its data file.
    void selectCurrentElement();

    int itemData(std::uint64_t id, int property, kv::Value& data, bool set) override;

protected:
    // The segment list entry of an element index; none out of range.
    ElOp::SeglistRec* element(std::int64_t index) const;

private:
    ElOp* subject_ = nullptr;
};
