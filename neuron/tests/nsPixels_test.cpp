// Pixel types: descriptions, sizes, conversions, channels, regions, lookup
// tables, their value types, and procedures run by name from a database.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "neuron/ns/src/image/nspixels.h"
#include "neuron/ns/src/image/nsprocdb.h"
#include "neuron/tests/nsTestSupport.h"

namespace {

// Checks the pixel layer from the bottom up: type descriptions and row sizes, conversion between
// single pixels, access to packed rows and channels, then regions, lookup tables and procedures
// run from a database. The small builders make typed pixels, this one from raw bytes in storage
// order, and convert() passes them through the converter for a pair of types. Expected values are
// mostly compared as stored bytes, so they depend on channel order and, for 16-bit values, on a
// little-endian machine.
NsPixel pixel(NsPixelType type, std::initializer_list<int> bytes)
{
    NsPixel p;
    ns_pixel_init(&p, type);
    int i = 0;
    for (int b : bytes)
        p.value.bytes[i++] = nsuint8(b);
    return p;
}

// Serves both the 12-bit and the 16-bit type. It writes lum_u16 in either case, relying on the
// members of value sharing their storage. The value is not limited to 12 bits.
NsPixel u16(NsPixelType type, nsuint16 v)
{
    NsPixel p;
    ns_pixel_init(&p, type);
    p.value.lum_u16 = v;
    return p;
}

NsPixel f32(nsfloat v)
{
    NsPixel p;
    ns_pixel_init(&p, NS_PIXEL_LUM_F32);
    p.value.lum_f32 = v;
    return p;
}

// The converter is chosen from the pixel's own type and the target. out is initialised to the
// target type first, but a converter that copies the whole record replaces that type too. palette
// selects the variant that keeps 0 and 255 apart from the values next to them.
NsPixel convert(const NsPixel& p, NsPixelType to, bool palette = false)
{
    NsPixel out;
    ns_pixel_init(&out, to);
    (palette ? ns_pixel_mask_palette_converter(p.type, to) : ns_pixel_converter(p.type, to))(&p, &out);
    return out;
}

TEST(NsPixelTypes, DescriptionsAndBits)
{
    const struct {
        NsPixelType type;
        const char* text;
        // bits is the storage a pixel takes, significant the part that carries its value: a 12-bit
        // pixel occupies 16 bits.
        nssize bits, significant, channels;
    } cases[] = {
        {NS_PIXEL_UNSUPPORTED, "null", 0, 0, 0},
        {NS_PIXEL_LUM_U1, "1-bit luminance NS_PIXEL_LUM_U1", 1, 1, 1},
        {NS_PIXEL_LUM_U12, "12-bit luminance NS_PIXEL_LUM_U12", 16, 12, 1},
        {NS_PIXEL_LUM_F32, "32-bit luminance NS_PIXEL_LUM_F32", 32, 32, 1},
        {NS_PIXEL_LUM_ALPHA_U8_U8, "16-bit luminance-alpha NS_PIXEL_LUM_ALPHA_U8_U8", 16, 16, 2},
        {NS_PIXEL_BGR_U8_U8_U8, "24-bit BGR NS_PIXEL_BGR_U8_U8_U8", 24, 24, 3},
        {NS_PIXEL_BGRA_U8_U8_U8_U8, "32-bit BGRA NS_PIXEL_BGRA_U8_U8_U8_U8", 32, 32, 4},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(ns_pixel_type_to_string(c.type), c.text);
        EXPECT_EQ(ns_pixel_bits(c.type), c.bits) << c.text;
        EXPECT_EQ(ns_pixel_significant_bits(c.type), c.significant) << c.text;
        NsPixelInfo info;
        // ns_pixel_info fills the record and also returns it, so the field can be read straight
        // from the call.
        EXPECT_EQ(ns_pixel_info(&info, c.type)->num_channels, c.channels) << c.text;
    }
    NsPixelInfo bgr;
    ns_pixel_info(&bgr, NS_PIXEL_BGR_U8_U8_U8);
    std::vector<std::string> order;
    // The list runs in storage order, blue first for BGR, while index is the colour's fixed
    // number. The channels array is addressed by that number, so red is found at the same index in
    // BGR as in RGB.
    for (const NsPixelChannel* ch = bgr.first; ch; ch = ch->next)
        order.push_back(std::string(ch->name) + std::to_string(ch->index));
    EXPECT_EQ(order, (std::vector<std::string>{"blue2", "green1", "red0"}));
    EXPECT_STREQ(bgr.channels[NS_PIXEL_CHANNEL_RED].name, "red");
    NsPixelInfo la;
    ns_pixel_info(&la, NS_PIXEL_LUM_ALPHA_U8_U8);
    EXPECT_STREQ(la.channels[NS_PIXEL_CHANNEL_ALPHA].name, "alpha");
    // Alpha keeps its usual slot even without colours, which leaves slot 1 empty instead of moving
    // alpha down. Code that walks the array must expect such gaps.
    EXPECT_EQ(la.channels[1].type, NS_PIXEL_CHANNEL_NULL);
    EXPECT_STREQ(ns_pixel_format_to_string(NS_PIXEL_FORMAT_CIE_XYZ), "Commission Internationale de l'Eclairage XYZ");
    EXPECT_STREQ(ns_pixel_channel_type_to_string(NS_PIXEL_CHANNEL_UINT), "unsigned int");
}

TEST(NsPixelTypes, RowsArePaddedToTheAlignment)
{
    const struct {
        NsPixelType type;
        nssize width, align, row;
    } cases[] = {
        {NS_PIXEL_LUM_U1, 10, 1, 2},  {NS_PIXEL_LUM_U1, 10, 4, 4},   {NS_PIXEL_RGB_U8_U8_U8, 3, 4, 12},
        {NS_PIXEL_RGB_U8_U8_U8, 3, 8, 16}, {NS_PIXEL_LUM_U8, 5, 1, 5}, {NS_PIXEL_LUM_U16, 5, 4, 12},
        {NS_PIXEL_LUM_U1, 0, 4, 0},   {NS_PIXEL_LUM_F32, 3, 16, 16},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ns_pixel_buffer_row_size(c.type, c.width, c.align), c.row) << c.type << " " << c.width;
    // Each of the 5 rows counts with its padding, 5 x 12 = 60, and the 7 slices make 420.
    EXPECT_EQ(ns_pixel_buffer_slice_size(NS_PIXEL_RGB_U8_U8_U8, 3, 5, 4), 60u);
    EXPECT_EQ(ns_pixel_buffer_size(NS_PIXEL_RGB_U8_U8_U8, 3, 5, 7, 4), 420u);
}

TEST(NsPixelConvert, TheTablesFormulas)
{
    // Narrowing drops low bits and widening shifts up, so 0x12 becomes 0x1200, stored low byte
    // first. Floats lose their fraction and then keep only the low bits, without clamping: 300.7
    // becomes 300, and 300 - 256 = 44. Converting to one bit takes the top bit of the 8-bit value,
    // so 129 gives 1.
    const struct {
        const char* what;
        NsPixel from;
        NsPixelType to;
        bool palette;
        std::vector<int> bytes; // of the converted value
    } cases[] = {
        {"white RGB to U8", pixel(NS_PIXEL_RGB_U8_U8_U8, {255, 255, 255}), NS_PIXEL_LUM_U8, false, {255}},
        {"(1,1,1) to U8", pixel(NS_PIXEL_RGB_U8_U8_U8, {1, 1, 1}), NS_PIXEL_LUM_U8, false, {1}},
        {"(0,0,1) to U8", pixel(NS_PIXEL_RGB_U8_U8_U8, {0, 0, 1}), NS_PIXEL_LUM_U8, false, {0}},
        {"BGR red is its third byte", pixel(NS_PIXEL_BGR_U8_U8_U8, {0, 0, 255}), NS_PIXEL_LUM_U8, false, {77}},
        {"BGR to RGB", pixel(NS_PIXEL_BGR_U8_U8_U8, {10, 20, 30}), NS_PIXEL_RGB_U8_U8_U8, false, {30, 20, 10}},
        {"BGR to RGBA", pixel(NS_PIXEL_BGR_U8_U8_U8, {10, 20, 30}), NS_PIXEL_RGBA_U8_U8_U8_U8, false, {30, 20, 10, 255}},
        {"RGBA to luminance-alpha keeps alpha", pixel(NS_PIXEL_RGBA_U8_U8_U8_U8, {100, 100, 100, 7}),
         NS_PIXEL_LUM_ALPHA_U8_U8, false, {100, 7}},
        {"RGBA to BGR drops alpha", pixel(NS_PIXEL_RGBA_U8_U8_U8_U8, {1, 2, 3, 4}), NS_PIXEL_BGR_U8_U8_U8, false, {3, 2, 1, 0}},
        {"RGB to U1 is bit 7", pixel(NS_PIXEL_RGB_U8_U8_U8, {128, 128, 128}), NS_PIXEL_LUM_U1, false, {1}},
        {"U1 to RGBA", pixel(NS_PIXEL_LUM_U1, {1}), NS_PIXEL_RGBA_U8_U8_U8_U8, false, {255, 255, 255, 255}},
        {"U1 to U12", pixel(NS_PIXEL_LUM_U1, {1}), NS_PIXEL_LUM_U12, false, {0xFF, 0x0F}},
        {"U8 to U16", pixel(NS_PIXEL_LUM_U8, {0x12}), NS_PIXEL_LUM_U16, false, {0x00, 0x12}},
        {"U8 to luminance-alpha", pixel(NS_PIXEL_LUM_U8, {9}), NS_PIXEL_LUM_ALPHA_U8_U8, false, {9, 255}},
        {"luminance-alpha to RGBA keeps alpha", pixel(NS_PIXEL_LUM_ALPHA_U8_U8, {9, 3}), NS_PIXEL_RGBA_U8_U8_U8_U8,
         false, {9, 9, 9, 3}},
        {"U12 4095 to U8", u16(NS_PIXEL_LUM_U12, 4095), NS_PIXEL_LUM_U8, false, {255}},
        {"U12 4095 to U8, palette", u16(NS_PIXEL_LUM_U12, 4095), NS_PIXEL_LUM_U8, true, {255}},
        {"U12 4080 to U8", u16(NS_PIXEL_LUM_U12, 4080), NS_PIXEL_LUM_U8, false, {255}},
        {"U12 4080 to U8, palette", u16(NS_PIXEL_LUM_U12, 4080), NS_PIXEL_LUM_U8, true, {254}},
        {"U12 15 to U8, palette", u16(NS_PIXEL_LUM_U12, 15), NS_PIXEL_LUM_U8, true, {1}},
        {"U16 1 to U8", u16(NS_PIXEL_LUM_U16, 1), NS_PIXEL_LUM_U8, false, {0}},
        {"U16 1 to U8, palette", u16(NS_PIXEL_LUM_U16, 1), NS_PIXEL_LUM_U8, true, {1}},
        {"U16 65535 to U8, palette", u16(NS_PIXEL_LUM_U16, 65535), NS_PIXEL_LUM_U8, true, {255}},
        {"U16 65280 to U8, palette", u16(NS_PIXEL_LUM_U16, 65280), NS_PIXEL_LUM_U8, true, {254}},
        {"U16 0 to U8, palette", u16(NS_PIXEL_LUM_U16, 0), NS_PIXEL_LUM_U8, true, {0}},
        {"U16 to U12", u16(NS_PIXEL_LUM_U16, 0xFFF0), NS_PIXEL_LUM_U12, false, {0xFF, 0x0F}},
        {"U16 to U1", u16(NS_PIXEL_LUM_U16, 0x8000), NS_PIXEL_LUM_U1, false, {1}},
        {"F32 300.7 to U8", f32(300.7f), NS_PIXEL_LUM_U8, false, {44}},
        {"F32 -1 to U16", f32(-1.0f), NS_PIXEL_LUM_U16, false, {0xFF, 0xFF}},
        {"F32 to U1 is bit 7 of the low byte", f32(129.0f), NS_PIXEL_LUM_U1, false, {1}},
        {"F32 to RGBA", f32(3.9f), NS_PIXEL_RGBA_U8_U8_U8_U8, false, {3, 3, 3, 255}},
    };
    for (const auto& c : cases) {
        const NsPixel out = convert(c.from, c.to, c.palette);
        EXPECT_EQ(out.type, c.to) << c.what;
        // Only the listed bytes are compared. The case from RGBA to BGR lists a fourth one to show
        // that the old alpha does not remain.
        for (size_t i = 0; i < c.bytes.size(); ++i)
            EXPECT_EQ(out.value.bytes[i], c.bytes[i]) << c.what << " byte " << i;
    }
    // Conversion to float keeps the number as it is and does not scale it to 0..1 or 0..255. A set
    // one-bit pixel gives 1.0, although it gives 255 in 8 bits.
    EXPECT_EQ(convert(u16(NS_PIXEL_LUM_U12, 4095), NS_PIXEL_LUM_F32).value.lum_f32, 4095.0f);
    EXPECT_EQ(convert(pixel(NS_PIXEL_LUM_U1, {1}), NS_PIXEL_LUM_F32).value.lum_f32, 1.0f);
    // The same type and type 0 copy the whole record.
    const NsPixel same = convert(pixel(NS_PIXEL_RGB_U8_U8_U8, {1, 2, 3, 4}), NS_PIXEL_RGB_U8_U8_U8);
    // RGB uses three bytes, so the surviving fourth shows that the record was copied, not
    // converted channel by channel.
    EXPECT_EQ(same.value.bytes[3], 4);
    // The type is copied as well, so the result is an 8-bit pixel and not one of the requested
    // type 0.
    EXPECT_EQ(convert(pixel(NS_PIXEL_LUM_U8, {5}), NS_PIXEL_UNSUPPORTED).type, NS_PIXEL_LUM_U8);
}

TEST(NsPixelRows, OneBitPixelsPackLowBitFirstAndOtherTypesByStorage)
{
    std::vector<nsuint8> row(4, 0);
    NsPixel on = pixel(NS_PIXEL_LUM_U1, {1});
    // Pixel 9 is bit 1 of byte 1, hence 0x02 below. Writing pixel 0 afterwards must leave that bit
    // alone.
    ns_pixel_row_writer(NS_PIXEL_LUM_U1)(&on, row.data(), 9);
    ns_pixel_row_writer(NS_PIXEL_LUM_U1)(&on, row.data(), 0);
    EXPECT_EQ(row[0], 0x01);
    EXPECT_EQ(row[1], 0x02);
    NsPixel back;
    ns_pixel_init(&back, NS_PIXEL_LUM_U8);
    ns_pixel_read(&back, NS_PIXEL_LUM_U1, row.data(), 9); // converted to the pixel's own type
    EXPECT_EQ(back.value.lum_u8, 255);

    std::vector<nsuint8> rgb(9, 0);
    NsPixel grey = pixel(NS_PIXEL_LUM_U8, {200});
    // The 8-bit pixel is converted to the row's type on the way. Pixel 2 of a BGR row occupies
    // bytes 6 to 8.
    ns_pixel_write(&grey, NS_PIXEL_BGR_U8_U8_U8, rgb.data(), 2);
    EXPECT_EQ(rgb[6], 200);
    EXPECT_EQ(rgb[8], 200);
    nsuint8 lum = 0;
    NsPixel p = pixel(NS_PIXEL_RGB_U8_U8_U8, {255, 255, 255});
    ns_pixel_get_lum_u8(&p, &lum);
    EXPECT_EQ(lum, 255);
    // The luminance is spread over the colour channels while the pixel keeps its RGB type.
    ns_pixel_set_lum_u8(&p, 17);
    EXPECT_EQ(p.type, NS_PIXEL_RGB_U8_U8_U8);
    EXPECT_EQ(p.value.rgb.g, 17);
}

TEST(NsPixelChannels, ReadAndWriteByChannelIndex)
{
    NsPixel bgr = pixel(NS_PIXEL_BGR_U8_U8_U8, {10, 20, 30});
    // Channels are named by colour, not by position, so red is read from the third byte of a BGR
    // pixel.
    EXPECT_EQ(ns_pixel_get_channel_uint(&bgr, NS_PIXEL_CHANNEL_RED), 30u);
    // Only the low 8 bits are stored: 0x1FF becomes 0xFF.
    ns_pixel_set_channel_uint(&bgr, NS_PIXEL_CHANNEL_BLUE, 0x1FF);
    EXPECT_EQ(bgr.value.bytes[0], 0xFF);
    NsPixel u12 = u16(NS_PIXEL_LUM_U12, 0);
    ns_pixel_set_channel_uint(&u12, 0, 70000); // low 16 bits, no clamping
    EXPECT_EQ(u12.value.lum_u12, nsuint16(70000));
    NsPixel f = f32(0);
    ns_pixel_set_channel_uint(&f, 0, 7);
    EXPECT_EQ(ns_pixel_get_channel_float(&f, 0), 7.0f);
    ns_pixel_set_channel_float(&f, 0, -2.75f);
    // -2.75 is cut towards zero to -2, then seen as an unsigned 32-bit number, so negative floats
    // read back as very large values.
    EXPECT_EQ(ns_pixel_get_channel_uint(&f, 0), nsuint32(-2));

    // -5.0 into a one-bit pixel: 0 in a value, a set bit in a row.
    NsPixel bit = pixel(NS_PIXEL_LUM_U1, {1});
    ns_pixel_set_channel_float(&bit, 0, -5.0f);
    EXPECT_EQ(bit.value.lum_u1, 0);
    nsuint8 row = 0;
    // Pixel 3 is bit 3, hence 0x08. The row writer sets the bit for this nonzero float, unlike the
    // pixel setter above, so the two are not interchangeable.
    ns_pixel_channel_writer_float(NS_PIXEL_LUM_U1, 0)(&row, 3, -5.0f);
    EXPECT_EQ(row, 0x08);
    EXPECT_EQ(ns_pixel_channel_reader_float(NS_PIXEL_LUM_U1, 0)(&row, 3), 1.0f);
    EXPECT_EQ(ns_pixel_channel_reader_uint(NS_PIXEL_LUM_U1, 0)(&row, 2), 0u);
    // Writing 0 has to clear the bit, not merely leave it unset.
    ns_pixel_channel_writer_uint(NS_PIXEL_LUM_U1, 0)(&row, 3, 0);
    EXPECT_EQ(row, 0);

    nsuint8 rgba[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(ns_pixel_channel_reader_uint(NS_PIXEL_RGBA_U8_U8_U8_U8, NS_PIXEL_CHANNEL_ALPHA)(rgba, 1), 8u);
    // Pixel 1 covers bytes 4 to 7. Red comes third in BGRA, so it is byte 6, which holds 7.
    EXPECT_EQ(ns_pixel_channel_reader_uint(NS_PIXEL_BGRA_U8_U8_U8_U8, NS_PIXEL_CHANNEL_RED)(rgba, 1), 7u);
    ns_pixel_channel_writer_float(NS_PIXEL_RGBA_U8_U8_U8_U8, NS_PIXEL_CHANNEL_GREEN)(rgba, 0, 300.9f);
    EXPECT_EQ(rgba[1], 44);
    // A channel that the type lacks has no reader. The result is null and must be checked before
    // it is called.
    EXPECT_EQ(ns_pixel_channel_reader_uint(NS_PIXEL_LUM_ALPHA_U8_U8, NS_PIXEL_CHANNEL_GREEN), nullptr);
}

TEST(NsPixelRegions, AllOrGivenAndTheirChecks)
{
    NsPixelRegion scratch;
    // Without a region, scratch is filled to cover the whole image and its address is returned, so
    // it must live as long as the result is used. A given region is returned itself.
    const NsPixelRegion* all = ns_pixel_region_or_all(nullptr, &scratch, 4, 5, 6);
    EXPECT_EQ(all, &scratch);
    EXPECT_EQ(all->width + all->height + all->length, 15u);
    const NsPixelRegion given{1, 1, 1, 2, 2, 2};
    EXPECT_EQ(ns_pixel_region_or_all(&given, &scratch, 4, 5, 6), &given);
    nstest::PrintedText printed;
    // 1 + 2 = 3 equals the image size, and a region that ends exactly at the border is valid.
    ns_pixel_region_verify(&given, 3, 3, 3);
    EXPECT_EQ(printed.take(), "");
    const NsPixelRegion wide{2, 0, 0, 2, 1, 1};
    // 2 + 2 = 4 exceeds 3. The failed check is printed and execution continues, so callers cannot
    // count on it to stop them.
    ns_pixel_region_verify(&wide, 3, 3, 3);
    EXPECT_NE(printed.take().find("ns_verify( 'region->x + region->width <= width' ) failed"), std::string::npos);
}

TEST(NsPixelLut, OneEntryPerValueOfTheChannel)
{
    // The size follows the significant bits, not the storage: 4096 entries for 12 bits although
    // the words have 16. A float channel has no such finite range and gets a single entry.
    for (const auto& [type, size] : {std::pair{NS_PIXEL_LUM_U8, 256u}, std::pair{NS_PIXEL_LUM_U12, 4096u},
                                     std::pair{NS_PIXEL_LUM_U1, 2u}, std::pair{NS_PIXEL_LUM_F32, 1u}}) {
        NsPixelInfo info;
        ns_pixel_info(&info, type);
        NsPixelLut lut;
        ASSERT_EQ(ns_pixel_lut_construct(&lut, info.first), NS_NO_ERROR);
        EXPECT_EQ(lut.size, size) << type;
        ns_pixel_lut_destruct(&lut);
    }
}

TEST(NsProcDb, RunsProceduresByNameAndRecordsTheCall)
{
    ASSERT_EQ(ns_pixel_register_value_types(), NS_NO_ERROR);
    EXPECT_TRUE(ns_value_is_registered("NsPixelRegion*"));
    NsProcDb db;
    ASSERT_EQ(ns_proc_db_construct(&db), NS_NO_ERROR);
    EXPECT_FALSE(ns_proc_db_is_registered(&db, "_ns_pixel_proc_get_pixel"));
    ASSERT_EQ(ns_proc_db_register(&db, ns_pixel_proc_get_pixel()), NS_NO_ERROR);
    ASSERT_EQ(ns_proc_db_register(&db, ns_pixel_proc_set_pixel()), NS_NO_ERROR);
    ASSERT_EQ(ns_proc_db_register(&db, ns_pixel_proc_set_pixel()), NS_NO_ERROR); // replaces
    // Registering the same procedure twice replaced the entry, leaving one for each name.
    EXPECT_EQ(ns_hash_table_size(&db.procs), 2u);

    // A 3 x 2 x 2 RGB stack with rows aligned to 4: 12 bytes a row.
    std::vector<nsuint8> stack(ns_pixel_buffer_size(NS_PIXEL_RGB_U8_U8_U8, 3, 2, 2, 4), 0);
    NsPixel grey = pixel(NS_PIXEL_LUM_U8, {90});
    // Created before the run so that any complaint about argument types is caught and can be
    // compared with the empty text later.
    nstest::PrintedText printed;
    ASSERT_EQ(ns_proc_db_run(&db, "_ns_pixel_proc_set_pixel", nullptr, nullptr, NS_PIXEL_RGB_U8_U8_U8, stack.data(),
                             nssize(3), nssize(2), nssize(2), nssize(4), nssize(2), nssize(1), nssize(1), &grey),
              NS_NO_ERROR);
    // Pixel (2, 1, 1): one slice of 2 x 12 bytes, one row of 12 and two pixels of 3 bytes. The
    // grey pixel was converted to RGB, so bytes 42 to 44 are 90.
    EXPECT_EQ(stack[24 + 12 + 6], 90);
    EXPECT_EQ(stack[24 + 12 + 8], 90);
    NsPixel got;
    // The type set here decides the form of the answer. The RGB pixel is converted to RGBA, which
    // fills alpha with 255.
    ns_pixel_init(&got, NS_PIXEL_RGBA_U8_U8_U8_U8);
    NsClosureRecord record;
    ns_closure_record_construct(&record, "get", 0);
    // Passing a record keeps the arguments of this call under their parameter names, so row_align
    // can be looked up afterwards. The record must be destructed by the caller.
    ASSERT_EQ(ns_proc_db_run(&db, "_ns_pixel_proc_get_pixel", nullptr, &record, NS_PIXEL_RGB_U8_U8_U8,
                             (const void*)stack.data(), nssize(3), nssize(2), nssize(2), nssize(4), nssize(2),
                             nssize(1), nssize(1), &got),
              NS_NO_ERROR);
    EXPECT_EQ(printed.take(), ""); // every argument of its declared type
    EXPECT_EQ(got.value.rgba.r, 90);
    EXPECT_EQ(got.value.rgba.a, 255);
    ASSERT_NE(ns_closure_record_lookup(&record, "row_align"), nullptr);
    EXPECT_EQ(ns_value_get_size(ns_closure_record_lookup(&record, "row_align")), 4u);
    ns_closure_record_destruct(&record);

    EXPECT_EQ(ns_proc_db_run(&db, "_ns_pixel_proc_get_pixel", nullptr, nullptr, NS_PIXEL_UNSUPPORTED,
                             (const void*)stack.data(), nssize(3), nssize(2), nssize(2), nssize(4), nssize(0),
                             nssize(0), nssize(0), &got),
              ns_error_make(81, 1));
    // Taken once and kept, because two checks search the same text.
    const std::string warning = printed.take();
    EXPECT_NE(warning.find("(level::recoverable)"), std::string::npos);
    EXPECT_NE(warning.find("Pixel format 'null' not supported for procedure '_ns_pixel_proc_get_pixel'."),
              std::string::npos);
    // An unknown name fails with the same error code as an unsupported pixel format, so the code
    // alone does not tell the two apart.
    EXPECT_EQ(ns_proc_db_run(&db, "absent", nullptr, nullptr), ns_error_make(81, 1));
    ns_proc_db_destruct(&db);
}

} // namespace
