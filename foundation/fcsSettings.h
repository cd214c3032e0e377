#pragma once
// The correlation-spectroscopy settings block and its flattened record (tag
// 8): the preference file keeps it as record 2800, and the correlation windows
// store the same record inside their own files.
//
// The record's payload starts with a 32-bit float version (written as 8.0);
// the fields of later versions were appended behind those of earlier ones, so
// a reader takes the fields in a fixed order and stops where the record's
// version ends. Members are numbered as in the record's layout; a boolean is
// stored as a 32-bit 0 or 1. All numbers little-endian, no padding.
#include <cstdint>

#include "foundation/flatten.h"
#include "platform/status.h"
#include "platform/value.h"

struct fcsRange {
    double start = 0;
    double end = 0;
    std::int32_t count = 0;
};

struct fcsSettings {
    fcsRange range[7];
    bool m8 = false, m9 = false;
    std::int32_t m10 = 0, m11 = 0;
    bool m12 = false, m13 = false, m14 = false;
    double m15 = 0;
    std::int32_t m16 = 0;
    bool m17 = false, m18 = false, m19 = false;
    double m20 = 0, m21 = 0, m22 = 0, m23 = 0;
    bool m24 = false;
    double m25 = 0;
    bool m26 = false, m27 = false, m28 = false;
    double m29 = 0;
    std::int32_t m30 = 0;
    std::int32_t m31 = 0;  // from version 7
    double m32 = 0;
    bool m33 = false;  // from version 5
    bool m34 = false;  // from version 4
    bool m35 = false;  // from version 6
    double m36 = 0;
    bool m37 = false;         // from version 3
    double m38 = 0, m39 = 0;  // from version 3
    double m40 = 0, m41 = 0;  // from version 8
    bool m42 = false;         // from version 8
    bool m43 = false;         // from version 2
};

inline constexpr std::int32_t kFcsSettingsTag = 8;
inline constexpr std::size_t kFcsSettingsPayload = 340;  // version 8

// Appends the settings as a flattened record with tag 8 (348 bytes) to heap.
kvStatus writeFcsSettingsRecord(const fcsSettings& s, kv::Bytes& heap);

// Appends the record as a child of the record held in a flattening heap
// (as the correlation windows keep it inside their own records).
kvStatus writeFcsSettingsRecord(const fcsSettings& s, flatHeapT& heap);

// Reads the record at cursor (no further than end): 256 with nothing read and
// the cursor unchanged when it is not a tag-8 record, or when it is shorter
// than the fields its version holds; else reads those fields (members of later
// versions keep their values, a version above 8 reads as 8), moves the cursor
// past the whole record and answers 0.
kvStatus readFcsSettingsRecord(fcsSettings& s, const std::uint8_t*& cursor, const std::uint8_t* end);
