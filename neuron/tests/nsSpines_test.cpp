// Spine records and the spine list (IDs, pending IDs, ID shifts, ROI removal,
// colours, typing by ratios), the spines file, the editing operations, the
// geometry helpers and the drag transforms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "neuron/ns/src/gui/nsprojection.h"
#include "neuron/ns/src/model/nsmodel-spines.h"
#include "neuron/ns/src/model/nsmodel-transform.h"
#include "neuron/ns/src/model/nsspines-classifier.h"
#include "nsTestSupport.h"
#include "platform/testing/childProcess.h"
#include "platform/testing/kdtest.h"

namespace {

// Holds a constructed model for one test and destructs it at the end of the scope. The spine and
// vertex handles given out by its helpers point into that model and must not be used after it.
struct Model {
    NsModel m;
    Model() { ns_model_construct(&m); }
    ~Model() { ns_model_destruct(&m); }
    // Without an ID the list assigns the next one. A given ID is written into the record only
    // after it has been added, so it neither moves the spine in the list nor advances the counter;
    // callers that need sorted IDs pass them in ascending order.
    nsspine spine(nsint32 id = -1)
    {
        nsspine it;
        EXPECT_EQ(ns_model_spines_add(&m, &it, id < 0), 0u);
        if (id >= 0)
            ns_spine(it)->id = id;
        return it;
    }
    // IDs in list order, so comparing the vector also checks where a spine was inserted.
    std::vector<nsint64> ids()
    {
        std::vector<nsint64> out;
        for (nsspine it = ns_model_spines_begin(&m); it != ns_model_spines_end(&m); it = ns_spine_next(it))
            out.push_back(ns_spine_get_id(it));
        return out;
    }
    nsmodelvertex vertex(float x, float y, float z, float r)
    {
        nsmodelvertex v;
        EXPECT_EQ(ns_model_add_vertex(&m, &v), 0u);
        ns_model_vertex(v)->position = NsPoint3f{x, y, z};
        ns_model_vertex(v)->radius = r;
        return v;
    }
};

void box(NsSpine* s, float x, float y, float z)
{
    // A cube of side 0.3 centred on the point. The origin is the corner with the smallest x but
    // the largest y and z, which is why x is reduced by half a side while y and z are raised by
    // it.
    ns_aabbox3d(&s->bounds, x - 0.15, y + 0.15, z + 0.15, 0.3, 0.3, 0.3);
}

TEST(SpineList, HandsOutIdsInOrderAndNeverReusesAGapBelowTheCounter)
{
    Model md;
    // The declarators are initialised from left to right, so a, b and c get 0, 1 and 2.
    nsspine a = md.spine(), b = md.spine(), c = md.spine();
    (void)a, (void)c;
    EXPECT_EQ(md.ids(), (std::vector<nsint64>{0, 1, 2}));
    // Leaves a gap at 1. The next spine takes 3 from the counter and does not fill the gap.
    ns_model_remove_spine(&md.m, b);
    nsspine d = md.spine();
    EXPECT_EQ(ns_spine_get_id(d), 3);
    EXPECT_EQ(ns_spine_get_type(d), NS_SPINE_OTHER);
    // Emptying the list starts the IDs again at 0.
    for (nsspine it = ns_model_spines_begin(&md.m); it != ns_model_spines_end(&md.m);) {
        // The successor must be fetched before the removal, because the removed spine can no
        // longer be asked for it.
        nsspine next = ns_spine_next(it);
        ns_model_remove_spine(&md.m, it);
        it = next;
    }
    EXPECT_EQ(ns_spine_get_id(md.spine()), 0);
}

TEST(SpineList, PendingIdAndTypeGoToTheNextSpineInItsSortedPlace)
{
    Model md;
    md.spine();
    md.spine();
    md.spine();
    // Pending values apply to one spine only: the next one added takes both, and they return to
    // -1, which means none is pending.
    md.m.spines->pending_id = 7;
    md.m.spines->pending_type = 2;
    nsspine s = md.spine();
    EXPECT_EQ(ns_spine_get_id(s), 7);
    EXPECT_EQ(ns_spine_get_type(s), 2);
    EXPECT_EQ(md.m.spines->pending_id, -1);
    EXPECT_EQ(md.m.spines->pending_type, -1);
    // A replacement keeps the removed spine's ID and type and its place.
    nsspine one = ns_spine_next(ns_model_spines_begin(&md.m));
    ns_spine(one)->type = NS_SPINE_MUSHROOM;
    // Must come before the removal, since it copies the ID and type from a record that is gone
    // afterwards.
    ns_model_spines_keep_id_and_type(&md.m, one);
    ns_model_remove_spine(&md.m, one);
    nsspine again = md.spine();
    EXPECT_EQ(ns_spine_get_id(again), 1);
    EXPECT_EQ(ns_spine_get_type(again), NS_SPINE_MUSHROOM);
    // The replacement stands between 0 and 2 and not behind 7: a pending ID decides the place in
    // the list as well.
    EXPECT_EQ(md.ids(), (std::vector<nsint64>{0, 1, 2, 7}));
}

TEST(SpineList, ShiftsTheSelectedIdPastItsRun)
{
    struct Case {
        std::vector<nsint32> ids;
        nsint32 selected;
        bool up;
        std::vector<nsint64> after;
        // The expected ID counter, where -1 means it was not touched.
        nsint32 next_id;
    };
    // Shifting 2 up in 1, 2, 3, 5 pushes 3 on to 4 and stops there, because 4 was free; 5 stays.
    // Shifting 3 down in 1, 2, 3 moves the whole run to 0, 1, 2. After a move the counter is one
    // above the largest ID, such as 6 for 1, 3, 4, 5.
    const Case cases[] = {
        {{1, 2, 3, 5}, 2, true, {1, 3, 4, 5}, 6},
        {{0, 1, 2}, 0, false, {0, 1, 2}, -1},  // nothing below 0: unchanged
        {{1, 2, 3}, 3, false, {0, 1, 2}, 3},
        {{4, 6}, 6, false, {4, 5}, 6},
    };
    for (const Case& c : cases) {
        Model md;
        for (nsint32 id : c.ids) {
            nsspine s = md.spine(id);
            ns_spine_set_selected(s, id == c.selected);
        }
        // Set to a value no shift produces, so the check below can tell a recomputed counter from
        // an untouched one.
        md.m.spines->next_id = -1;
        ns_model_spines_shift_selected_id(&md.m, c.up);
        EXPECT_EQ(md.ids(), c.after);
        EXPECT_EQ(md.m.spines->next_id, c.next_id);
    }
    // With two selected nothing moves.
    Model md;
    // The shift needs exactly one selected spine to know which run to move.
    ns_spine_set_selected(md.spine(1), 1);
    ns_spine_set_selected(md.spine(2), 1);
    ns_model_spines_shift_selected_id(&md.m, NS_TRUE);
    EXPECT_EQ(md.ids(), (std::vector<nsint64>{1, 2}));
}

TEST(SpineList, RoiRemovalTakesTouchingAndBrokenBoxesOnly)
{
    Model md;
    NsVoxelInfo info;
    // With voxels of size 1 the corners of the region and the spine boxes have the same scale.
    ns_voxel_info(&info, 1, 1, 1);
    nsspine outside = md.spine(), touching = md.spine(), broken = md.spine();
    box(ns_spine(outside), 20, 20, 20);
    box(ns_spine(touching), 10.1f, 5, 5);  // its box reaches x = 9.95 < 10
    box(ns_spine(broken), 50, 50, 50);
    // The box would lie far outside the region, but a NaN origin makes every comparison with it
    // false. Such a spine counts as broken and goes with the touching ones instead of staying
    // forever.
    ns_spine(broken)->bounds.origin.y = std::nan("");
    const NsPoint3s roi[2] = {{0, 0, 0}, {10, 10, 10}};
    ns_model_clear_spines_in_roi(&md.m, &info, roi);
    ASSERT_EQ(ns_model_num_spines(&md.m), 1u);
    // The handle of the surviving spine is still valid after its neighbours were removed.
    EXPECT_EQ(ns_model_spines_begin(&md.m), outside);
    // Without a region all spines are removed, and the empty list starts its IDs at 0 again.
    ns_model_clear_spines_in_roi(&md.m, &info, nullptr);
    EXPECT_EQ(ns_model_num_spines(&md.m), 0u);
    EXPECT_EQ(md.m.spines->next_id, 0);
}

TEST(SpineList, RandomColoursAreBrightAndOpaque)
{
    ns_spines_make_random_colors();
    ASSERT_EQ(ns_spines_num_random_colors(), 1024u);
    const nsuint32* c = ns_spines_random_colors();
    for (nssize i = 0; i < 1024; ++i) {
        // The lowest byte is red, then green, then blue, with the opacity in the top byte.
        const nsuint32 r = c[i] & 0xFF, g = c[i] >> 8 & 0xFF, b = c[i] >> 16 & 0xFF;
        // Only the strongest of the three channels has to reach 128, so saturated colours with two
        // dark channels are allowed.
        EXPECT_GE(std::max({r, g, b}), 128u);
        EXPECT_EQ(c[i] >> 24, 255u);
    }
}

TEST(SpineList, TypesByRatiosLeaveManualSpines)
{
    Model md;
    NsSettings settings;
    ns_settings_init(&settings);
    // The thresholds are set here so that the expected types do not depend on the defaults.
    settings.classify.neck_ratio = 1.1;
    settings.classify.thin_ratio = 2.5;
    settings.classify.mushroom_size = 0.35;
    struct Case {
        double head, neck, ratio;
        nsint32 type;
    };
    // 0.6 over 0.5 is 1.2, above the neck ratio 1.1, and the head is at least 0.35: mushroom. 0.3
    // over 0.25 is also 1.2, but the head is too small: thin. In the last two cases the ratio 1
    // shows no neck, so the length ratio decides: 2.5 just reaches the limit and is thin, 2.4 is
    // stubby.
    const Case cases[] = {{0.6, 0.5, 0, NS_SPINE_MUSHROOM}, {0.3, 0.25, 0, NS_SPINE_THIN},
                          {0.5, 0.5, 2.5, NS_SPINE_THIN}, {0.5, 0.5, 2.4, NS_SPINE_STUBBY}};
    std::vector<nsspine> spines;
    for (const Case& c : cases) {
        nsspine s = md.spine();
        ns_spine(s)->is_auto = 1;
        ns_spine(s)->head_diameter = c.head;
        ns_spine(s)->neck_diameter = c.neck;
        ns_spine(s)->length_ratio = c.ratio;
        spines.push_back(s);
    }
    nsspine manual = md.spine();
    // The same measures as the mushroom case but without is_auto, so only that flag can explain
    // why the type stays as it was.
    ns_spine(manual)->head_diameter = 0.6, ns_spine(manual)->neck_diameter = 0.5;
    ns_model_spines_classify_by_ratios(&md.m, &settings);
    for (nssize i = 0; i < spines.size(); ++i) {
        EXPECT_EQ(ns_spine_get_type(spines[i]), cases[i].type) << i;
        EXPECT_EQ(ns_spine(spines[i])->shape_type, cases[i].type) << i;
    }
    EXPECT_EQ(ns_spine_get_type(manual), NS_SPINE_OTHER);
}

// ---- The spines file ----

// A spine whose every attribute the file carries holds a value of its own.
void fill(NsSpine* s, int i)
{
    // The ID differs from the list position, so a reader that merely counted lines would be
    // noticed.
    s->id = 10 + i;
    // The record keeps the section number plus one, with 0 for none, so these values are never
    // written as N/A.
    s->section = nsuint64(3 + i);
    s->section_length = 12.5f + i;
    s->branch_order = nsuint64(1 + i);
    s->rayburst_volume = 0.25 + i;
    s->voxel_volume = 0.5 + i;
    s->layers_volume = 0.75 + i;
    s->non_attach_sa = 2.5 + i;
    s->attach_sa = 0.125;
    s->layers_sa = 1.5;
    s->center = NsPoint3f{1.5f + i, -2.25f, 3.0f};
    s->head_diameter = 0.6;
    // Odd and even spines differ in the optional parts, so each file of three spines holds both
    // present and absent values. The neck diameter below is set even where there is no neck, to
    // show that the writer goes by this flag.
    s->has_neck = i % 2;
    s->neck_diameter = 0.3;
    // A negative distance stands for unknown and is written as N/A.
    s->min_dts = i % 2 ? -1.0f : 0.1f;
    s->max_dts = 0.9f;
    s->type = i % 5;
    s->is_auto = i % 2;
    // An angle of 1000 is the mark for no angle.
    s->xyplane_angle = i % 2 ? 1000.0 : -45.5;
    s->swc_node_id = 40 + i;
    s->swc_node_offset = 0.5f;
    s->attach = NsPoint3f{4, 5, 6};
    s->soma_distance = 33.25f;
    s->has_head_center = 1;
    s->head_center = NsPoint3f{7, 8, 9};
    s->has_neck_center = i % 2;
    s->neck_center = NsPoint3f{1, 2, 3};
}

// The values read back, as the writer would write them under a mask.
void expectSame(const NsSpine* a, const NsSpine* b, nsuint32 mask)
{
    // A column is compared only when the mask let it be written. Where a left-out column has a
    // checked default, the else branch demands it.
    auto has = [&](nsuint32 f) { return (mask & f) != 0; };
    if (has(NS_SPINES_COLUMN_ID)) {
        EXPECT_EQ(a->id, b->id);
    }
    if (has(NS_SPINES_COLUMN_SECTION_NUMBER)) {
        EXPECT_EQ(a->section, b->section);
    }
    if (has(NS_SPINES_COLUMN_SECTION_LENGTH)) {
        EXPECT_NEAR(a->section_length, b->section_length, 1e-6);
    }
    if (has(NS_SPINES_COLUMN_BRANCH_ORDER)) {
        EXPECT_EQ(a->branch_order, b->branch_order);
    }
    if (has(NS_SPINES_COLUMN_X)) {
        EXPECT_NEAR(a->center.x, b->center.x, 1e-6);
    }
    if (has(NS_SPINES_COLUMN_ATTACH_SA)) {
        EXPECT_NEAR(a->attach_sa, b->attach_sa, 1e-6);
    }
    if (has(NS_SPINES_COLUMN_HEAD_DIAMETER)) {
        EXPECT_NEAR(a->head_diameter, b->head_diameter, 1e-6);
    } else {
        // A head diameter missing from the file must read as -1, not as 0, which would look like a
        // measure.
        EXPECT_EQ(b->head_diameter, -1.0);
    }
    if (has(NS_SPINES_COLUMN_NECK_DIAMETER)) {
        // The file has no column for the flag: the reader derives it from the neck diameter. A
        // spine without a neck is written as N/A and comes back with -1, whatever diameter its
        // record held.
        EXPECT_EQ(a->has_neck, b->has_neck);
        EXPECT_NEAR(a->has_neck ? a->neck_diameter : -1.0, b->neck_diameter, 1e-6);
    }
    if (has(NS_SPINES_COLUMN_MIN_DTS)) {
        // Any negative distance comes back as exactly -1, since N/A does not carry the old value.
        EXPECT_NEAR(a->min_dts >= 0 ? a->min_dts : -1.0f, b->min_dts, 1e-6);
    }
    if (has(NS_SPINES_COLUMN_TYPE)) {
        EXPECT_EQ(a->type, b->type);
    }
    if (has(NS_SPINES_COLUMN_AUTO)) {
        EXPECT_EQ(a->is_auto, b->is_auto);
    }
    if (has(NS_SPINES_COLUMN_XYPLANE_ANGLE)) {
        EXPECT_NEAR(a->xyplane_angle, b->xyplane_angle, 1e-6);
    } else {
        EXPECT_EQ(b->xyplane_angle, 1000.0);
    }
    if (has(NS_SPINES_COLUMN_SWC_NODE_ID)) {
        EXPECT_EQ(a->swc_node_id, b->swc_node_id);
    }
    if (has(NS_SPINES_COLUMN_SOMA_DISTANCE)) {
        EXPECT_NEAR(a->soma_distance, b->soma_distance, 1e-5);
    }
    // Bits 26 to 28 are the three coordinates of the head centre. The reader accepts the point
    // only when all three are in the file; with bit 27 missing, for example, has_head_center must
    // be 0 rather than the point being half filled.
    if ((mask & (7u << 26)) == (7u << 26)) {
        EXPECT_EQ(b->has_head_center, 1);
        EXPECT_NEAR(a->head_center.z, b->head_center.z, 1e-6);
    } else
        EXPECT_EQ(b->has_head_center, 0);
    // Bits 29 to 31 are the neck centre in the same way. Here the flag must also survive as 0 for
    // the even spines, which have no such point.
    if ((mask & (7u << 29)) == (7u << 29)) {
        EXPECT_EQ(a->has_neck_center, b->has_neck_center);
    }
    // Reading marks a spine as analyzed whichever columns the file had.
    EXPECT_EQ(b->analyzed, 1);
}

TEST(SpinesFile, TextRoundTripsEveryColumnMask)
{
    kdtest::TempFolder dir;
    const std::string path = dir.path("spines.txt");
    // The masks cover all columns, each column alone, all but each column, and two complementary
    // mixed patterns, so that a column depending on its neighbours shows up.
    std::vector<nsuint32> masks{NS_SPINES_COLUMN_ALL};
    for (nssize r = 0; r < NS_SPINES_NUM_COLUMNS; ++r) {
        masks.push_back(ns_spines_column_flag(r));
        masks.push_back(NS_SPINES_COLUMN_ALL & ~ns_spines_column_flag(r));
    }
    masks.push_back(0x5A5A5A5Au);
    masks.push_back(0xA5A5A5A5u);
    for (nsuint32 mask : masks) {
        Model md;
        for (int i = 0; i < 3; ++i)
            fill(ns_spine(md.spine()), i);
        // A value wider than the field still gets its blank.
        ns_spine(ns_model_spines_begin(&md.m))->section_length = 123456789012.5f;
        ASSERT_EQ(ns_model_write_spines_text(&md.m, path.c_str(), mask, nullptr), 0u) << mask;
        Model back;
        nssize line = 0;
        // On failure the mask is printed in hexadecimal together with the file, since the loop
        // runs over many masks.
        ASSERT_EQ(ns_model_read_spines(&back.m, path.c_str(), &line), 0u) << std::hex << mask << "\n" << nstest::readText(path);
        ASSERT_EQ(ns_model_num_spines(&back.m), 3u);
        // Both lists are walked in step and only the first is tested for its end; the count
        // asserted just before keeps the second from running out.
        nsspine a = ns_model_spines_begin(&md.m), b = ns_model_spines_begin(&back.m);
        for (; a != ns_model_spines_end(&md.m); a = ns_spine_next(a), b = ns_spine_next(b))
            expectSame(ns_spine(a), ns_spine(b), mask);
        // The header and three spines make four lines, counted from 1.
        EXPECT_EQ(line, 4u);
    }
}

TEST(SpinesFile, HeaderIsRightAlignedInSixteenAndNaIsWrittenWhereUnknown)
{
    kdtest::TempFolder dir;
    const std::string path = dir.path("s.txt");
    Model md;
    NsSpine* s = ns_spine(md.spine());
    // The three values that stand for unknown in memory: a negative distance, section 0 and the
    // angle 1000. Each must appear as N/A and turn back into the same value on reading.
    s->min_dts = -1;
    s->section = 0;
    s->xyplane_angle = 1000;
    ASSERT_EQ(ns_model_write_spines_text(&md.m, path.c_str(),
                                         NS_SPINES_COLUMN_ID | NS_SPINES_COLUMN_SECTION_NUMBER | NS_SPINES_COLUMN_MIN_DTS |
                                             NS_SPINES_COLUMN_XYPLANE_ANGLE,
                                         nullptr),
              0u);
    // Each field is 16 characters wide and filled with blanks on the left. The comparison is
    // exact, so any change to width, order or line ends shows here.
    EXPECT_EQ(nstest::readText(path), "              ID  SECTION-NUMBER         MIN-DTS   XYPLANE-ANGLE\n"
                                      "               0             N/A             N/A             N/A\n");
    Model back;
    ASSERT_EQ(ns_model_read_spines(&back.m, path.c_str(), nullptr), 0u);
    const NsSpine* b = ns_spine(ns_model_spines_begin(&back.m));
    EXPECT_EQ(b->min_dts, -1.0f);
    EXPECT_EQ(b->xyplane_angle, 1000.0);
    EXPECT_EQ(b->section, 0u);
}

TEST(SpinesFile, ReadingIntoAFilledListOffsetsTheIds)
{
    kdtest::TempFolder dir;
    const std::string path = dir.path("s.txt");
    // Covers three spellings and a blank line. Type names are case-sensitive, so "Thin" is unknown
    // and gives type 0, while "thinner" is taken as thin because it begins with that name.
    nstest::writeText(path, "ID TYPE\n5 thin\n9 Thin\n\n2 thinner\n");
    Model md;
    nssize line = 0;
    ASSERT_EQ(ns_model_read_spines(&md.m, path.c_str(), &line), 0u);
    // The spines stay in file order and are not sorted by ID.
    EXPECT_EQ(md.ids(), (std::vector<nsint64>{5, 9, 2}));
    // One above the largest ID read, 9, and not above the last one, 2.
    EXPECT_EQ(md.m.spines->next_id, 10);
    // The blank line yields no spine but is still counted.
    EXPECT_EQ(line, 5u);
    std::vector<nsint32> types;
    for (nsspine it = ns_model_spines_begin(&md.m); it != ns_model_spines_end(&md.m); it = ns_spine_next(it))
        types.push_back(ns_spine_get_type(it));
    EXPECT_EQ(types, (std::vector<nsint32>{NS_SPINE_THIN, 0, NS_SPINE_THIN}));
    EXPECT_STREQ(ns_spines_unknown_types(), "Thin");
    // The same file is read twice more into the filled list. Each import shifts its IDs by another
    // million to avoid clashes: 5 becomes 1000005, then 2000005, at positions 3 and 6 because each
    // read adds three spines.
    ASSERT_EQ(ns_model_read_spines(&md.m, path.c_str(), nullptr), 0u);
    ASSERT_EQ(ns_model_read_spines(&md.m, path.c_str(), nullptr), 0u);
    const std::vector<nsint64> ids = md.ids();
    EXPECT_EQ(ids[3], 1000005);
    EXPECT_EQ(ids[6], 2000005);
    // The shifted IDs leave the counter for new spines at 10.
    EXPECT_EQ(md.m.spines->next_id, 10);
    // A header alone changes no counter.
    nstest::writeText(path, "ID\n");
    Model empty;
    // Any value other than the initial one shows that the counter was left alone.
    empty.m.spines->next_id = 4;
    ASSERT_EQ(ns_model_read_spines(&empty.m, path.c_str(), nullptr), 0u);
    EXPECT_EQ(empty.m.spines->next_id, 4);
}

TEST(SpinesFile, RefusesBadHeadersAndValuesKeepingEarlierLines)
{
    kdtest::TempFolder dir;
    const std::string path = dir.path("s.txt");
    struct Case {
        const char* text;
        // The line, counted from 1, at which the read must stop; below it, the spines that must
        // remain from the lines before.
        nssize line;
        nssize spines;
    };
    const Case cases[] = {
        {"\nID X ID\n1 2 3\n", 2, 0},         // a column twice
        {"ID WIDTH\n", 1, 0},                 // no such column
        {"ID X\n1 2\n2 NA\n", 3, 1},          // N and A alone is no number
        {"ID AUTO\n1 yes\n2 maybe\n", 3, 1},  // AUTO is yes or no
        {"ID X\n1\n", 2, 0},                  // a missing word is empty text
    };
    for (const Case& c : cases) {
        nstest::writeText(path, c.text);
        Model md;
        nssize line = 0;
        EXPECT_EQ(ns_error_code(ns_model_read_spines(&md.m, path.c_str(), &line)), NS_ERROR_INVAL) << c.text;
        EXPECT_EQ(line, c.line) << c.text;
        EXPECT_EQ(ns_model_num_spines(&md.m), c.spines) << c.text;
    }
    // N/A in any case, whatever follows, is the column's N/A value.
    nstest::writeText(path, "ID HEAD-DIAMETER SECTION-NUMBER\nn/a n/Axyz N/A\n");
    Model md;
    // All three fields count as N/A, in lower case and with letters after it too.
    ASSERT_EQ(ns_model_read_spines(&md.m, path.c_str(), nullptr), 0u);
    EXPECT_EQ(ns_spine(ns_model_spines_begin(&md.m))->head_diameter, -1.0);
    EXPECT_EQ(ns_spine(ns_model_spines_begin(&md.m))->section, 0u);
}

// A spine's ID is 32-bit and the next ID is one above the largest read: an ID
// that cannot be one, or whose successor cannot, ends the read with its reason.
TEST(SpinesFile, IdsBeyondThirtyTwoBitsAreRefusedWithTheirReason)
{
    kdtest::TempFolder dir;
    const std::string path = dir.path("s.txt");
    struct Case {
        const char* text;
        bool read;
        nssize spines;
        nsint32 nextId;
    };
    // 2147483646 is the largest ID that reads, because its successor 2147483647 still fits into 32
    // bits. 2147483647 itself would fit but its successor would not. At the lower end -2147483648
    // is allowed, as its successor is larger. In the fourth case the first spine stays and the
    // counter follows it to 2.
    const Case cases[] = {
        {"ID X\n2147483646 0\n", true, 1, 2147483647},
        {"ID X\n-2147483648 0\n", true, 1, -2147483647},
        {"ID X\n2147483647 0\n", false, 0, 0},
        {"ID X\n1 0\n9223372036854775807 0\n", false, 1, 2},
        {"ID X\n-9223372036854775808 0\n", false, 0, 0},
        {"ID X\n-2147483649 0\n", false, 0, 0},
    };
    for (const Case& c : cases) {
        nstest::writeText(path, c.text);
        Model md;
        nssize line = 0;
        const nserror e = ns_model_read_spines(&md.m, path.c_str(), &line);
        EXPECT_EQ(ns_is_error(e), !c.read) << c.text;
        EXPECT_EQ(ns_model_num_spines(&md.m), c.spines) << c.text;
        EXPECT_EQ(md.m.spines->next_id, c.nextId) << c.text;
        if (!c.read) {
            EXPECT_STREQ(ns_error_string(e), "Value too large to be stored in data type.");
            EXPECT_NE(std::string(ns_spines_read_problem()).find("lies outside the IDs a spine can have"), std::string::npos)
                << ns_spines_read_problem();
            EXPECT_EQ(line, c.spines + 2) << c.text;
        } else
            EXPECT_STREQ(ns_spines_read_problem(), "");
    }
    // Into spines already there, the offset of the import counts: 1000000 at
    // the first import, 2000000 at the second.
    nstest::writeText(path, "ID\n2146483646\n");
    Model md;
    // Makes the list non-empty, so that the import offset applies from the first read.
    md.spine();
    // 2146483646 plus 1000000 is 2147483646, the largest ID allowed. The second read would add
    // 2000000 and give 2148483646, beyond 32 bits, so it fails and the list keeps its own spine
    // and the first import.
    EXPECT_EQ(ns_model_read_spines(&md.m, path.c_str(), nullptr), 0u);
    EXPECT_EQ(md.ids().back(), 2147483646);
    EXPECT_TRUE(ns_is_error(ns_model_read_spines(&md.m, path.c_str(), nullptr)));
    EXPECT_EQ(ns_model_num_spines(&md.m), 2u);
}

// The section is kept as the section number plus one: the largest section
// number reads, one above it (or any longer number, which reads as the
// largest 64-bit number) ends the read with its reason.
TEST(SpinesFile, SectionNumbersBeyondSixtyFourBitsAreRefusedWithTheirReason)
{
    kdtest::TempFolder dir;
    const std::string path = dir.path("s.txt");
    // Adding one gives 9223372036854775807, the largest signed 64-bit value, so this is the last
    // section number that can be kept.
    nstest::writeText(path, "ID SECTION-NUMBER\n1 9223372036854775806\n");
    {
        Model md;
        ASSERT_EQ(ns_model_read_spines(&md.m, path.c_str(), nullptr), 0u);
        EXPECT_EQ(ns_spine(ns_model_spines_begin(&md.m))->section, 9223372036854775807ull);
    }
    // The 50-digit number is cut to the largest 64-bit value while it is being read, which is why
    // both texts lead to the same message naming 9223372036854775807.
    for (const char* number : {"9223372036854775807", "12345678901234567890123456789012345678901234567890"}) {
        SCOPED_TRACE(number);
        nstest::writeText(path, std::string("ID SECTION-NUMBER\n1 0\n2 ") + number + "\n");
        Model md;
        nssize line = 0;
        const nserror e = ns_model_read_spines(&md.m, path.c_str(), &line);
        ASSERT_TRUE(ns_is_error(e));
        EXPECT_STREQ(ns_error_string(e), "Value too large to be stored in data type.");
        EXPECT_STREQ(ns_spines_read_problem(), "The section number 9223372036854775807 lies outside the section "
                                               "numbers a spine can have (up to 9223372036854775806).");
        EXPECT_EQ(line, 3u);
        EXPECT_EQ(ns_model_num_spines(&md.m), 1u);
    }
}

// A spine record takes some 700 bytes however short its line: the spines of a
// file may take 32 times its size and a megabyte more, and the read of a file
// of shorter lines stops there with its reason. Files the program writes, with
// as few columns as it writes, read whole.
TEST(SpinesFile, SpinesOfAFileTakeASmallMultipleOfItsSize)
{
    kdtest::TempFolder dir;
    const std::string path = dir.path("s.txt");
    std::string text = "ID\n";
    for (int i = 0; i < 100000; ++i)
        text += "1\n";
    nstest::writeText(path, text);
    {
        Model md;
        nssize line = 0;
        const nserror e = ns_model_read_spines(&md.m, path.c_str(), &line);
        EXPECT_EQ(ns_error_code(e), NS_ERROR_NOMEM);
        const nssize n = ns_model_num_spines(&md.m);
        EXPECT_GT(n, 1000u);  // short hand-written files read whole
        // The bound is 1048576 + 32 * 200003 = 7448672 bytes, which at some 700 bytes a record
        // allows roughly ten thousand of the 100000 spines. It is computed from the real record
        // size, so the test still holds if the record grows.
        EXPECT_LE(n * sizeof(NsSpine), (1u << 20) + 32 * text.size());
        // The header and n spines were read, and the read stopped at the line after them.
        EXPECT_EQ(line, n + 2);
        EXPECT_NE(std::string(ns_spines_read_problem()).find("more spines than a file of 200003 bytes can describe"),
                  std::string::npos)
            << ns_spines_read_problem();
    }
    // The fewest columns the writer writes: each line is 33 bytes.
    Model md;
    // A line of 33 bytes earns 32 * 33 = 1056 bytes, more than a record takes, so the limit is
    // never reached however many spines there are. A record growing beyond that would break this
    // part for large files.
    for (int i = 0; i < 30000; ++i)
        md.spine();
    ASSERT_EQ(ns_model_write_spines_text(&md.m, path.c_str(), NS_SPINES_COLUMN_ID | NS_SPINES_COLUMN_X, nullptr), 0u);
    Model back;
    ASSERT_EQ(ns_model_read_spines(&back.m, path.c_str(), nullptr), 0u);
    EXPECT_EQ(ns_model_num_spines(&back.m), 30000u);
    EXPECT_EQ(back.m.spines->next_id, 30000);
}

TEST(SpinesFile, AskedConfirmationCanKeepTheFileUntouched)
{
    kdtest::TempFolder dir;
    const std::string path = dir.path("s.txt");
    nstest::writeText(path, "old\n");
    Model md;
    NsSpine* s = ns_spine(md.spine());
    // An attached area larger than the rest of the surface is what makes the writer ask.
    s->attach_sa = 2, s->non_attach_sa = 1;
    // The callback has to be a plain function pointer, so the lambda captures nothing and reaches
    // this counter through user_data.
    int asked = 0;
    // The braces set all other callbacks to null.
    NsSpinesWriteHost refuse{};
    refuse.user_data = &asked;
    refuse.confirm = [](const nschar* message, nspointer user) {
        ++*static_cast<int*>(user);
        EXPECT_NE(std::string(message).find("less than its attachment"), std::string::npos);
        return 0;
    };
    // A refusal by the user is no error: the call returns 0, and only the unchanged file shows
    // that nothing was written.
    EXPECT_EQ(ns_model_write_spines_text(&md.m, path.c_str(), NS_SPINES_COLUMN_ALL, &refuse), 0u);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(nstest::readText(path), "old\n");
    // Without the area columns nobody is asked; without a callback the file is written.
    EXPECT_EQ(ns_model_write_spines_text(&md.m, path.c_str(), NS_SPINES_COLUMN_ID, &refuse), 0u);
    // The counter still stands at 1, so the second write went through without a question.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(ns_model_write_spines_text(&md.m, path.c_str(), NS_SPINES_COLUMN_ALL, nullptr), 0u);
    EXPECT_NE(nstest::readText(path), "old\n");
}

TEST(SpinesFile, CsvCarriesIntensityColumnsThatPythonReads)
{
    // The file is checked by a CSV reader independent of this program, so the test is skipped
    // where Python is missing.
    if (!nstest::pythonHas("csv"))
        GTEST_SKIP() << "python3 is not available";
    kdtest::TempFolder dir;
    const std::string path = dir.path("s.csv");
    Model md;
    for (int i = 0; i < 2; ++i)
        fill(ns_spine(md.spine(0)), i);
    NsSpinesWriteHost host{};
    // Two channels must add two columns to the header, one for each.
    host.num_channels = [](nspointer) { return 2; };
    // A made-up mean that depends on channel, position and radius, so a mix-up of any of them
    // changes the number. Channels count from 0 here but from 1 in the header: ch[2] of the first
    // spine is 100 * 2 + 1.5 + 0.5 = 202. The x used is that of the spine's centre, not of its
    // head centre at 7.
    host.sphere_mean = [](nspointer, nsint channel, const NsPoint3f* c, nsfloat radius) {
        return nsdouble(100 * (channel + 1) + c->x + radius);
    };
    ASSERT_EQ(ns_model_write_spines_csv(&md.m, path.c_str(), NS_SPINES_COLUMN_ALL, &host, 0.5f), 0u);
    const std::string text = nstest::readText(path);
    const std::string header = text.substr(0, text.find('\n'));
    const std::string tail = "NECK-CENTER-Y,NECK-CENTER-Z,intensity(r[0.50um] ch[1],intensity(r[0.50um] ch[2]";
    // Stops the test if the header is too short, because the unsigned subtraction below would wrap
    // around.
    ASSERT_GE(header.size(), tail.size());
    EXPECT_EQ(header.substr(header.size() - tail.size()), tail);
    const std::string script = dir.path("read.py");
    // DictReader looks the fields up by header name, so the header texts have to match the keys
    // exactly.
    nstest::writeText(script, "import csv, sys\n"
                              "rows = list(csv.DictReader(open(sys.argv[1])))\n"
                              "for r in rows:\n"
                              "    print(r['ID'], r['TYPE'], r['AUTO'], r['X'], r['intensity(r[0.50um] ch[2]'])\n");
    const kdtest::ChildRun run = kdtest::runChild({"/usr/bin/python3", script, path});
    EXPECT_EQ(run.exitCode, 0);
    // IDs, types and flags come from fill: type 0 is written as invalid and type 1 as stubby.
    EXPECT_EQ(run.out, "10 invalid no 1.500000 202.000000\n11 stubby yes 2.500000 203.000000\n");
}

TEST(SpinesFile, ClassNamesStandForTypesWhileAClassifierIsCurrent)
{
    kdtest::TempFolder dir;
    const std::string path = dir.path("s.txt");
    NsSpinesClassifier* sc = nullptr;
    ASSERT_EQ(ns_spines_classifier_new_with_classes(&sc, "mine", "long neck, short, x"), 0u);
    // While this classifier is current, both writing and reading translate types through its class
    // names instead of the built-in ones.
    ns_spines_classifier_set_current(sc);
    Model md;
    ns_spine(md.spine())->type = 1;
    ns_spine(md.spine())->type = 2;
    // There is no ninth class, so this type is written as N/A and comes back as 0. The original
    // number is lost.
    ns_spine(md.spine())->type = 9;
    ASSERT_EQ(ns_model_write_spines_text(&md.m, path.c_str(), NS_SPINES_COLUMN_TYPE, nullptr), 0u);
    EXPECT_EQ(nstest::readText(path), "            TYPE\n       long-neck\n           short\n             N/A\n");
    Model back;
    ASSERT_EQ(ns_model_read_spines(&back.m, path.c_str(), nullptr), 0u);
    std::vector<nsint32> types;
    for (nsspine it = ns_model_spines_begin(&back.m); it != ns_model_spines_end(&back.m); it = ns_spine_next(it))
        types.push_back(ns_spine_get_type(it));
    EXPECT_EQ(types, (std::vector<nsint32>{1, 2, 0}));
    // The current classifier is shared by the whole process. If it stayed, later tests would write
    // and read its class names in place of the built-in types.
    ns_spines_classifier_delete_current();
}

// ---- Editing ----

TEST(SpineEditing, SelectionToggleHideTypeAndHeads)
{
    Model md;
    nsspine a = md.spine(), b = md.spine(), hidden = md.spine();
    box(ns_spine(a), 1, 1, 1);
    box(ns_spine(b), 2, 1, 1);
    box(ns_spine(hidden), 1.5f, 1, 1);
    // The hidden spine lies between the other two, inside the box used below, so only its flag can
    // keep it out of the selection.
    ns_spine(hidden)->is_hidden = 1;
    ns_spine_set_selected(a, 1);
    NsAABBox3d around;
    // Covers x from 0 to 3 and y and z from 0 to 2; y and z are given by their upper ends, as in
    // the box helper.
    ns_aabbox3d(&around, 0, 2, 2, 3, 2, 2);
    // The spines in the box are toggled as a group. One of the two is selected at first, so the
    // first call clears both; the second finds none selected and selects both.
    ASSERT_EQ(ns_model_spines_toggle_in_box(&md.m, &around), 0u);
    EXPECT_FALSE(ns_spine(a)->is_selected || ns_spine(b)->is_selected);
    ASSERT_EQ(ns_model_spines_toggle_in_box(&md.m, &around), 0u);
    EXPECT_TRUE(ns_spine(a)->is_selected && ns_spine(b)->is_selected);
    EXPECT_FALSE(ns_spine(hidden)->is_selected);

    ns_spine(a)->type = 3;
    ns_spine(hidden)->type = 3;
    // Replaces the selection instead of adding to it: b was selected and no longer is. The hidden
    // spine has the right type but is passed over.
    ns_model_spines_select_by_type(&md.m, 3);
    EXPECT_TRUE(ns_spine(a)->is_selected);
    EXPECT_FALSE(ns_spine(b)->is_selected);
    EXPECT_FALSE(ns_spine(hidden)->is_selected);

    ns_spine(a)->head_diameter = 0.6;
    ns_spine(b)->head_diameter = 0.1;
    ns_spine_set_selected(b, 1);
    // The 50 is a percentage: 0.6 becomes 0.3. Half of 0.1 would be 0.05, but the result is held
    // at 0.2, twice the last argument.
    ns_model_spines_resize_selected_heads(&md.m, 50, 0.1f);
    EXPECT_NEAR(ns_spine(a)->head_diameter, 0.3, 1e-6);
    EXPECT_NEAR(ns_spine(b)->head_diameter, 0.2, 1e-6);

    // Hiding also clears the selection, so later operations on selected spines cannot change
    // something that is not visible.
    ns_model_spines_hide_selected(&md.m, 1);
    EXPECT_TRUE(ns_spine(a)->is_hidden && ns_spine(b)->is_hidden);
    EXPECT_FALSE(ns_spine(a)->is_selected);
    // Shows all spines again before selecting and deleting them, so the final count of 0 includes
    // those that were hidden.
    ns_model_spines_set_hidden(&md.m, 0);
    ns_model_spines_select_all(&md.m, 1);
    ns_model_spines_delete_selected(&md.m);
    EXPECT_EQ(ns_model_num_spines(&md.m), 0u);
    EXPECT_EQ(md.m.spines->next_id, 0);
}

TEST(SpineEditing, MergeNeedsItsConstantsAndSelectsTheNearestPartner)
{
    kdtest::TempFolder dir;
    const std::string config = dir.path("c.txt");
    // One of the two constants is missing, so the merge must stop with a recoverable error before
    // it changes the selection.
    nstest::writeText(config, "[spines]\nmerge_value=0.5\n");
    Model md;
    NsSpine* detached = ns_spine(md.spine());
    NsSpine* near = ns_spine(md.spine());
    NsSpine* far = ns_spine(md.spine());
    // The record carries its own list handle in node, which the selection call needs.
    ns_spine_set_selected(detached->node, 1);
    EXPECT_EQ(ns_model_spines_merge(&md.m, config.c_str()), ns_error_make(29, NS_ERROR_LEVEL_RECOVERABLE));
    EXPECT_TRUE(detached->is_selected);

    nstest::writeText(config, "[spines]\nmerge_value=0.5\nmerge_power=1.0\n");
    // The selected spine is the detached one, and both candidates are attached. These differ only
    // in their sideways distance, 0.1 against 0.3, so the nearer must win.
    detached->is_attached = 0;
    detached->min_dts_point = NsPoint3f{0, 0, 0};
    detached->surface_point = NsPoint3f{0, 0, 2};
    detached->min_dts = 2;
    near->is_attached = far->is_attached = 1;
    near->max_dts_point = NsPoint3f{0.1f, 0, 1.5f};
    far->max_dts_point = NsPoint3f{0.3f, 0, 1.5f};
    ASSERT_EQ(ns_model_spines_merge(&md.m, config.c_str()), 0u);
    // The selection moves from the detached spine to its partner, and only one candidate receives
    // it.
    EXPECT_FALSE(detached->is_selected);
    EXPECT_TRUE(near->is_selected);
    EXPECT_FALSE(far->is_selected);
}

TEST(SpineEditing, SwcAttachmentAtTheMiddleOfAnEdge)
{
    Model md;
    // Numbered as the SWC writer numbers them: the origin first.
    nsmodelvertex v[5];
    // Five vertices in a row at x = 0, 2, 4, 6 and 8. With the origin at the first, v[i] has the
    // SWC number i + 1.
    for (int i = 0; i < 5; ++i)
        v[i] = md.vertex(float(2 * i), 0, 0, 0.5f);
    for (int i = 0; i + 1 < 5; ++i)
        ns_model_vertex_add_edge(v[i], v[i + 1], nullptr, nullptr);
    ns_model_add_origin(&md.m, v[0], nullptr);
    NsSettings settings;
    ns_settings_init(&settings);
    ns_voxel_info(&settings.voxel_info, 0.1f, 0.1f, 0.1f);
    settings.spine.max_voxel_distance = 2;
    NsSpine* s = ns_spine(md.spine());
    // x = 7 is halfway between v[3] at 6 and v[4] at 8. The spine is attached by the number of the
    // end farther from the origin, 5, with the offset 0.5 along that edge.
    s->center = NsPoint3f{7, 1, 0};
    ASSERT_EQ(ns_model_spines_calc_swc_attachments(&md.m, &settings, NS_FALSE, nullptr), 0u);
    EXPECT_EQ(s->swc_node_id, 5);
    EXPECT_NEAR(s->swc_node_offset, 0.5f, 1e-5);
    // At a vertex: its own number and offset 0.
    s->center = NsPoint3f{4, 0, 0.2f};
    ASSERT_EQ(ns_model_spines_calc_swc_attachments(&md.m, &settings, NS_FALSE, nullptr), 0u);
    // x = 4 is v[2], which has the number 3.
    EXPECT_EQ(s->swc_node_id, 3);
    EXPECT_EQ(s->swc_node_offset, 0.0f);
}

TEST(SpineEditing, DragRectangleUsesTheProjectedSphere)
{
    // An orthographic projection that maps x and y in [-10, 10] onto a
    // 200 x 200 viewport and z onto depth 0.5.
    const double mv[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Scales each axis by 0.1. A z of 20 becomes 2, which is depth 1.5 and therefore outside the
    // visible range.
    const double pr[16] = {0.1, 0, 0, 0, 0, 0.1, 0, 0, 0, 0, 0.1, 0, 0, 0, 0, 1};
    // The projection keeps pointers to the two matrices, so they have to outlive it.
    NsProjection p{10.0, {0, 0, 200, 200}, mv, pr};
    // The centre (0, 0) lands on pixel (100, 99); the radius 1 becomes 5 pixels.
    EXPECT_TRUE(ns_sphere_intersects_drag_rect(0, 0, 0, 1, 104, 90, 120, 110, &p));
    // The sphere reaches from pixel 95 to 105 in x. That overlaps the rectangle starting at 104
    // above but falls short of this one at 106.
    EXPECT_FALSE(ns_sphere_intersects_drag_rect(0, 0, 0, 1, 106, 90, 120, 110, &p));
    // A radius of 0 turns the test into a plain check of whether the centre lies inside.
    EXPECT_TRUE(ns_sphere_intersects_drag_rect(0, 0, 0, 0, 90, 90, 110, 110, &p));
    // Behind the far plane: depth outside 0..1.
    EXPECT_FALSE(ns_sphere_intersects_drag_rect(0, 0, 20, 1, 90, 90, 110, 110, &p));

    Model md;
    nsspine in = md.spine(), out = md.spine();
    ns_spine(in)->center = NsPoint3f{0, 0, 0};
    ns_spine(out)->center = NsPoint3f{5, 5, 0};
    // The corners are given from right to left, as when dragging backwards, so the function has to
    // sort them itself. The spine at (5, 5) lands at pixel x = 150, outside 90 to 110.
    const NsPoint2i a{110, 90}, b{90, 110};
    ASSERT_EQ(ns_model_spines_toggle_in_drag_rect(&md.m, &a, &b, 1, &p), 0u);
    EXPECT_TRUE(ns_spine(in)->is_selected);
    EXPECT_FALSE(ns_spine(out)->is_selected);
}

// ---- Geometry ----

TEST(SpineGeometry, HeadAndNeckFromLayerProfiles)
{
    // The ratios are shared by the whole process, hence the copy taken here and put back at the
    // end. Use only EXPECT in this test: an ASSERT would return early and leave the changed ratios
    // to the tests that follow.
    NsSpinesRatios& r = *ns_spines_ratios();
    const NsSpinesRatios kept = r;
    r.invalid_ratio = 0.5, r.max_count_ratio = 10, r.max_spread_ratio = 10, r.elim_height = 0.1, r.neck_ratio = 1.1;
    // Fills in only what the cases vary: height, width, diameter and voxel count. Profiles run
    // from the tip at index 0 to the base, which is the last entry.
    auto entry = [](double h, double width, double d, nsuint64 count) {
        return NsSpineProfileEntry{h, width, d, 1, 1, count, nullptr};
    };
    NsSpineShape shape;
    // No voxels in the base: every layer stays; the head over the thin neck.
    // The base's diameter is the tenth of a voxel that stands for a layer
    // without voxels, no measure: neither the neck nor the spine's width.
    std::vector<NsSpineProfileEntry> mushroom{entry(0.2, 0.3, 0.8, 5), entry(0.6, 0.3, 0.3, 5), entry(1.0, 0.01, 0.01, 0)};
    ns_spine_calc_head_neck(mushroom.data(), mushroom.size(), &shape);
    EXPECT_EQ(shape.shape_type, NS_SPINE_OTHER);
    // The base is not counted, so three entries give two layers.
    EXPECT_EQ(shape.shape_layer_count, 2);
    // The widest layer, 0.8, is the head and the 0.3 below it the neck. Their ratio of about 2.7
    // exceeds 1.1, so a neck is reported.
    EXPECT_EQ(shape.head_layer, 0);
    EXPECT_EQ(shape.neck_layer, 1);
    EXPECT_DOUBLE_EQ(shape.head_diameter, 0.8);
    EXPECT_DOUBLE_EQ(shape.neck_diameter, 0.3);
    EXPECT_EQ(shape.has_neck, 1);
    // The length is the height of the base entry, the last in the profile.
    EXPECT_DOUBLE_EQ(shape.length, 1.0);
    EXPECT_DOUBLE_EQ(shape.width, 0.3);
    EXPECT_DOUBLE_EQ(shape.length_ratio, 1.0 / 0.3);
    // A base with voxels and no passing middle layer: the tip layer decides.
    std::vector<NsSpineProfileEntry> tip{entry(0.5, 0.4, 0.6, 5), entry(0.1, 1.0, 0.6, 5), entry(1.0, 1.0, 0.5, 9)};
    ns_spine_calc_head_neck(tip.data(), tip.size(), &shape);
    // With no layer passing, the tip serves as both head and neck. The ratio is then 1, below 1.1,
    // so there is no neck.
    EXPECT_EQ(shape.shape_layer_count, 0);
    EXPECT_EQ(shape.head_layer, 0);
    EXPECT_EQ(shape.neck_layer, 0);
    EXPECT_EQ(shape.has_neck, 0);
    // A one-layer profile with voxels in its base, and one too low, are no spines.
    ns_spine_calc_head_neck(tip.data() + 2, 1, &shape);
    EXPECT_EQ(shape.shape_type, 0);
    // The base height of 0.05 is below the elimination height 0.1, so the profile is rejected
    // although its base has no voxels.
    std::vector<NsSpineProfileEntry> low{entry(0.05, 0.01, 0.2, 3), entry(0.05, 0.4, 0.5, 0)};
    ns_spine_calc_head_neck(low.data(), low.size(), &shape);
    EXPECT_EQ(shape.shape_type, 0);
    r = kept;
}

TEST(SpineGeometry, DistanceFromAnEdgeSurface)
{
    Model md;
    nsmodelvertex a = md.vertex(0, 0, 0, 1), b = md.vertex(10, 0, 0, 2), c = md.vertex(10, 10, 0, 1);
    nsmodeledge ab, ba, bc, cb;
    // Each connection yields two directed edges, one per direction. The direction matters below,
    // where B means the far end of the edge passed in.
    ns_model_vertex_add_edge(a, b, &ab, &ba);
    ns_model_vertex_add_edge(b, c, &bc, &cb);
    NsSpines* s = md.m.spines;
    s->stretch_factor = 2;
    NsVector4f point;
    nsmodelvertex v;
    nsfloat radius;
    NsPoint3f p{5, 3, 0};
    // The foot of the point is halfway along the edge, where the radius between 1 and 2 is 1.5;
    // the distance to the axis is 3.
    EXPECT_NEAR(ns_spines_distance_to_edge_surface(s, &p, ab, &point, nullptr, nullptr, &v, &radius), 3 - 1.5f, 1e-5);
    // No vertex is reported while the foot lies within the edge.
    EXPECT_EQ(v, nullptr);
    EXPECT_NEAR(point.x, 5, 1e-5);
    EXPECT_NEAR(radius, 1.5f, 1e-6);
    // z differences count half with a stretch factor of 2.
    p = NsPoint3f{5, 0, 6};
    // The height 6 is divided by the stretch factor 2, giving the same distance 3 as before.
    EXPECT_NEAR(ns_spines_distance_to_edge_surface(s, &p, ab, nullptr, nullptr, nullptr, nullptr, nullptr), 3 - 1.5f, 1e-5);
    // Beyond B, above the neighbouring edge: that edge answers.
    p = NsPoint3f{12, 5, 0};
    // The largest float means that this edge has no answer, so a search for the minimum over all
    // edges passes over it. The vertex is still reported. The foot on the edge from b to c lies at
    // y = 5, well inside that edge.
    EXPECT_EQ(ns_spines_distance_to_edge_surface(s, &p, ab, nullptr, nullptr, nullptr, &v, nullptr),
              std::numeric_limits<float>::max());
    EXPECT_EQ(v, b);
    // Beyond B where no other edge reaches: the distance to B's sphere.
    p = NsPoint3f{13, -4, 0};
    // The offset from b is 3 in x and 4 in y, so the distance is 5, less the radius 2 of b.
    EXPECT_NEAR(ns_spines_distance_to_edge_surface(s, &p, ab, nullptr, nullptr, nullptr, nullptr, nullptr), 5 - 2, 1e-5);
    // An edge of length 0 is the sphere of its larger end, B on equal radii.
    nsmodelvertex d = md.vertex(0, 0, 0, 1);
    // d has the position and radius of a, which makes the edge between them a single sphere with
    // no direction to project on.
    nsmodeledge ad, da;
    ns_model_vertex_add_edge(a, d, &ad, &da);
    p = NsPoint3f{0, 4, 0};
    ns_spines_distance_to_edge_surface(s, &p, ad, nullptr, nullptr, nullptr, &v, nullptr);
    EXPECT_EQ(v, d);
}

// ---- Transforms ----

TEST(SpineTransforms, TranslationsAndRotationsStartFromTheStart)
{
    Model md;
    nsmodelvertex a = md.vertex(1, 0, 0, 1), b = md.vertex(-1, 0, 0, 1), c = md.vertex(9, 9, 9, 1);
    ns_model_vertex_set_selected(a, 1);
    ns_model_vertex_set_selected(b, 1);
    NsModelTransform x;
    // One transform object serves all three operations of this test; each begin call collects the
    // selected vertices anew.
    ns_model_transform_construct(&x);
    ASSERT_EQ(ns_model_transform_begin_translate(&x, &md.m), 0u);
    EXPECT_EQ(ns_model_transform_size(&x), 2u);
    const NsVector3f one{1, 0, 0};
    // Each step gives the whole displacement since the start, not an increment. Calling it twice
    // with 1 therefore moves a from 1 to 2 and not to 3, as a drag that reports its total movement
    // needs.
    ns_model_transform_translate(&x, &one);
    ns_model_transform_translate(&x, &one);
    EXPECT_FLOAT_EQ(ns_model_vertex(a)->position.x, 2);
    NsPoint3f center;
    ns_model_transform_center(&x, &center);
    // The centre follows the moved vertices: it was 0, halfway between 1 and -1.
    EXPECT_FLOAT_EQ(center.x, 1);
    // NS_FALSE cancels, which puts the starting positions back.
    ns_model_transform_end_translate(&x, NS_FALSE, nullptr);
    EXPECT_FLOAT_EQ(ns_model_vertex(a)->position.x, 1);
    EXPECT_FLOAT_EQ(ns_model_vertex(b)->position.x, -1);

    ASSERT_EQ(ns_model_transform_begin_rotate(&x, &md.m, NS_TRANSFORM_AXIS_Z), 0u);
    NsVector3f extents;
    ns_model_transform_extents(&x, &extents);
    EXPECT_NEAR(extents.x, std::sqrt(2.0f), 1e-6);
    NsPoint3f p{1, 0, 0};
    ns_model_transform_rotate(&x, &p);
    EXPECT_FLOAT_EQ(ns_model_vertex(a)->position.x, 1);  // the first step sweeps nothing
    // From (1, 0, 0) to (0, 1, 0) the pointer sweeps a quarter turn about z, which takes a from
    // (1, 0, 0) to (0, 1, 0).
    p = NsPoint3f{0, 1, 0};
    ns_model_transform_rotate(&x, &p);
    EXPECT_NEAR(ns_model_vertex(a)->position.x, 0, 1e-6);
    EXPECT_NEAR(ns_model_vertex(a)->position.y, 1, 1e-6);
    NsList touched;
    ns_list_construct(&touched, nullptr);
    // Accepting keeps the new positions, lists the vertices that were moved and marks them as
    // edited by hand. The unselected c is neither moved nor listed.
    ASSERT_EQ(ns_model_transform_end_rotate(&x, NS_TRUE, &touched), 0u);
    EXPECT_EQ(ns_list_size(&touched), 2u);
    EXPECT_TRUE(ns_model_vertex_is_manual(a));
    EXPECT_NEAR(ns_model_vertex(a)->position.y, 1, 1e-6);
    EXPECT_FLOAT_EQ(ns_model_vertex(c)->position.x, 9);
    ns_list_destruct(&touched);

    // Nothing selected: size 0 and steps change nothing.
    ns_model_select_all(&md.m, NS_FALSE);
    // Beginning with an empty selection succeeds, so callers have to look at the size to learn
    // that there is nothing to move.
    ASSERT_EQ(ns_model_transform_begin_translate(&x, &md.m), 0u);
    EXPECT_EQ(ns_model_transform_size(&x), 0u);
    ns_model_transform_translate(&x, &one);
    EXPECT_FLOAT_EQ(ns_model_vertex(c)->position.x, 9);
    ns_model_transform_end(&x, NS_TRUE, nullptr);
    ns_model_transform_destruct(&x);
}

TEST(SpineTransforms, SpinesMoveWithTheirBoxesAndComeBackOnCancel)
{
    Model md;
    nsspine s = md.spine();
    ns_spine(s)->center = NsPoint3f{2, 0, 0};
    // The attachment point has the same x and y as the centre and differs only in z, so after the
    // move along z the angle to the xy plane is a right angle, with a negative sign.
    ns_spine(s)->attach = NsPoint3f{2, 0, -1};
    ns_spine(s)->head_diameter = 0.5;
    box(ns_spine(s), 2, 0, 0);
    ns_spine_set_selected(s, 1);
    NsSpinesTransform x;
    ns_spines_transform_construct(&x);
    ASSERT_EQ(ns_spines_transform_begin_translate(&x, &md.m), 0u);
    const NsVector3f up{0, 0, 3};
    ns_spines_transform_translate(&x, &up);
    EXPECT_FLOAT_EQ(ns_spine(s)->center.z, 3);
    // The box moves with the centre: its origin was half a side above it, at 0.15, and goes up by
    // 3.
    EXPECT_NEAR(ns_spine(s)->bounds.origin.z, 3.15, 1e-6);
    EXPECT_NEAR(ns_spine(s)->xyplane_angle, -90, 1e-3);
    // Cancelling restores the box along with the centre, so the two cannot drift apart.
    ns_spines_transform_end_translate(&x, NS_FALSE);
    EXPECT_FLOAT_EQ(ns_spine(s)->center.z, 0);
    EXPECT_NEAR(ns_spine(s)->bounds.origin.z, 0.15, 1e-6);
    ns_spines_transform_destruct(&x);
}

} // namespace

namespace {

// A spine voxel table filled by hand: each voxel's intensity and its distance
// to the surface (at most 0: the dendrite, not valid).
struct Clumping {
    Model md;
    // Points into the model above and must be declared after it, because members are initialised
    // in the order of their declaration.
    NsSpines* s = md.m.spines;
    // Positions have to stay below these sizes: x under 64, y and z under 8.
    Clumping() { ns_voxel_table_set_dimensions(&s->voxel_table, 64, 8, 8); }
    NsVoxel* add(nsint16 x, nsfloat value, nsfloat dts)
    {
        // calloc zeroes the record, so the clump pointer and the clump ID start empty and only the
        // distance has to be set.
        auto* sv = static_cast<NsSpineVoxel*>(std::calloc(1, sizeof(NsSpineVoxel)));
        sv->dts = dts;
        // All voxels lie in one row, so two touch exactly when their x differs by 1, and a gap in
        // x separates groups.
        const NsPoint3s p{x, 2, 2};
        NsVoxel* v = nullptr;
        // EXPECT, because a fatal assertion cannot be used in a function that returns a value.
        EXPECT_EQ(ns_voxel_table_add(&s->voxel_table, &p, sv, &v, value), NS_NO_ERROR);
        return v;
    }
    // Returns nothing so that ASSERT can be used; a failure leaves only this function, and the
    // test itself goes on.
    void declump()
    {
        ns_spines_reset_clumps(s, NS_FALSE);
        ASSERT_EQ(ns_spines_declump_by_intensity(s), NS_NO_ERROR);
    }
    static NsSpineClump* clump(const NsVoxel* v) { return ns_spine_voxel(v)->clump; }
};

} // namespace

// Intensities within 0.00001 of a level's first voxel are one level. A voxel
// (x 2) just above its neighbour (x 1), which touches a brighter clump (x 0),
// but not touching that clump itself: in the same level it is flooded from its
// neighbour into the clump; 0.00002 above, it is a level of its own and seeds
// a clump, which its neighbour does not join (the brighter clump wins).
TEST(SpineDeclumping, TheLevelToleranceOfTheIntensityDeclumping)
{
    // One difference on each side of the tolerance 0.00001. Floats near 1 are about 0.0000001
    // apart, so both survive the addition to 1.0f.
    for (const nsfloat above : {0.000005f, 0.00002f}) {
        Clumping c;
        NsVoxel* bright = c.add(0, 2.0f, 1);
        NsVoxel* low = c.add(1, 1.0f, 1);
        NsVoxel* high = c.add(2, 1.0f + above, 1);
        c.declump();
        const bool oneLevel = above < 0.00001f;
        // One clump when all join the bright voxel; two when the voxel at x 2 is a level of its
        // own and seeds a second clump.
        EXPECT_EQ(ns_list_size(&c.s->clumps), oneLevel ? 1u : 2u) << above;
        EXPECT_EQ(Clumping::clump(low), Clumping::clump(bright));
        EXPECT_EQ(Clumping::clump(high) == Clumping::clump(bright), oneLevel) << above;
        // The flooded flag marks seeds only; a voxel that joined a clump does not carry it. The
        // low voxel never seeds, whichever level its neighbour is in.
        EXPECT_EQ((high->flags & NS_SPINE_VOXEL_FLOODED) != 0, !oneLevel) << above;  // a seed
        EXPECT_TRUE(bright->flags & NS_SPINE_VOXEL_FLOODED);
        EXPECT_FALSE(low->flags & NS_SPINE_VOXEL_FLOODED);
    }
}

// A clump touching a voxel with dts at most 0 (the dendrite) is attached and
// all its voxels carry the attached flag: touched by its seed (seen in the
// seed's flood) or by a voxel that joined it (seen as it joins); a clump apart
// from the dendrite carries none. The dendrite's voxels point to clump zero.
TEST(SpineDeclumping, ClumpsTouchingTheDendriteAreMarkedAttached)
{
    // Three separate groups: A at 19 to 21 with the dendrite next to the seed, B at 30 to 32 with
    // the dendrite next to the tail, and C at 40 and 41 without any. Within a group the seed is
    // brighter than its tail, so the tail joins it.
    Clumping c;
    // The brightest voxel of all, yet its distance of 0 keeps it from seeding a clump. B uses a
    // negative distance to cover the other side of the limit.
    NsVoxel* dendriteA = c.add(19, 9, 0);
    NsVoxel* seedA = c.add(20, 5, 1);
    NsVoxel* tailA = c.add(21, 3, 1);
    NsVoxel* seedB = c.add(30, 5, 2);
    NsVoxel* tailB = c.add(31, 3, 1);
    NsVoxel* dendriteB = c.add(32, 1, -1);
    NsVoxel* seedC = c.add(40, 5, 1);
    NsVoxel* tailC = c.add(41, 3, 1);
    c.declump();
    // One clump per group, none for the dendrite's voxels.
    EXPECT_EQ(ns_list_size(&c.s->clumps), 3u);
    for (NsVoxel* v : {seedA, tailA, seedB, tailB})
        EXPECT_TRUE(v->flags & NS_SPINE_VOXEL_ATTACHED) << v->position.x;
    for (NsVoxel* v : {seedC, tailC})
        EXPECT_FALSE(v->flags & NS_SPINE_VOXEL_ATTACHED) << v->position.x;
    // The flag on the clump must agree with the flags on its voxels checked above.
    EXPECT_TRUE(Clumping::clump(seedA)->attached);
    EXPECT_TRUE(Clumping::clump(seedB)->attached);
    EXPECT_FALSE(Clumping::clump(seedC)->attached);
    for (NsVoxel* v : {dendriteA, dendriteB}) {
        // Clump zero is a member of the spines object and not in the list, so it does not add to
        // the count of three. Its voxels have ID 0 and no attached flag, although they are what
        // the clumps are attached to.
        EXPECT_EQ(Clumping::clump(v), &c.s->clump_zero);
        EXPECT_EQ(ns_spine_voxel(v)->clump_id, 0);
        EXPECT_FALSE(v->flags & NS_SPINE_VOXEL_ATTACHED);
    }
}
