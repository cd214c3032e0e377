#pragma once
// Marks a frame of a sequence 'No Show' in the image's own segment record (of
// `frames` frames), as the data browser does, for the plot export tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "image/sequence/SeqImage.h"

inline void excludeFrame(SeqImage& seq, std::int64_t f, std::int64_t frames)
{
    if (seq.segmentList().empty())
        seq.rebuildSegmentList();
    if (!seq.currentSeglistRec(false)) {
        auto own = std::make_unique<ElOp::SeglistRec>();
        own->item = ElOpInfo(&seq);
        own->item.value = seq.fpos;
        seq.segmentList().push_back(std::move(own));
    }
    ElOp::SeglistRec* rec = seq.currentSeglistRec(false);
    ASSERT_NE(rec, nullptr);
    rec->bytes.resize(std::size_t(BioImage::browserSummaryHead) + 8 * std::size_t(frames), 0);
    rec->bytes[std::size_t(BioImage::browserSummaryHead) + 8 * std::size_t(f)] = 1;
}
