#pragma once
// Pixel types of the tracing library's images: their descriptions, the size
// rules of rows, slices and buffers, the 8-byte pixel value, conversions
// between any two types, channel accessors, regions, per-channel lookup
// tables and the value types that carry pixel data through closures.
#include "neuron/ns/src/std/nsprogress.h"
#include "neuron/ns/src/std/nsvalue.h"

enum NsPixelType : nsuint32 {
    NS_PIXEL_UNSUPPORTED = 0,
    NS_PIXEL_LUM_U1,
    NS_PIXEL_LUM_U8,
    NS_PIXEL_LUM_U12,
    NS_PIXEL_LUM_U16,
    NS_PIXEL_LUM_F32,
    NS_PIXEL_LUM_ALPHA_U8_U8,
    NS_PIXEL_RGB_U8_U8_U8,
    NS_PIXEL_RGBA_U8_U8_U8_U8,
    NS_PIXEL_BGR_U8_U8_U8,
    NS_PIXEL_BGRA_U8_U8_U8_U8
};
constexpr nsint NS_PIXEL_NUM_TYPES = 11;

enum NsPixelFormat : nsuint32 {
    NS_PIXEL_FORMAT_NULL = 0,
    NS_PIXEL_FORMAT_LUM,
    NS_PIXEL_FORMAT_LUM_ALPHA,
    NS_PIXEL_FORMAT_RGB,
    NS_PIXEL_FORMAT_RGBA,
    NS_PIXEL_FORMAT_BGR,
    NS_PIXEL_FORMAT_BGRA,
    NS_PIXEL_FORMAT_HSV,
    NS_PIXEL_FORMAT_CMYK,
    NS_PIXEL_FORMAT_CIE_XYZ
};

enum NsPixelChannelType : nsuint32 { NS_PIXEL_CHANNEL_NULL = 0, NS_PIXEL_CHANNEL_UINT, NS_PIXEL_CHANNEL_FLOAT };

// Channel indices: a channel's slot in the description and the index the
// accessors take.
enum {
    NS_PIXEL_CHANNEL_LUM = 0,
    NS_PIXEL_CHANNEL_RED = 0,
    NS_PIXEL_CHANNEL_GREEN = 1,
    NS_PIXEL_CHANNEL_BLUE = 2,
    NS_PIXEL_CHANNEL_ALPHA = 3
};

struct NsPixelChannel {
    NsPixelChannelType type;
    nssize bits;
    nssize significant_bits;
    const nschar* name;
    nssize index;
    const NsPixelChannel* next;
};

struct NsPixelInfo {
    NsPixelType pixel_type;
    NsPixelFormat format;
    nssize num_channels;
    NsPixelChannel channels[4];
    const NsPixelChannel* first;
};

struct NsPixelLumAlpha {
    nsuint8 l, a;
};
struct NsPixelRgb {
    nsuint8 r, g, b;
};
struct NsPixelRgba {
    nsuint8 r, g, b, a;
};
struct NsPixelBgr {
    nsuint8 b, g, r;
};
struct NsPixelBgra {
    nsuint8 b, g, r, a;
};

// A pixel: its value laid out like one stored pixel of its type (a one-bit
// pixel as a whole byte of 0 or 1), then the type.
struct NsPixel {
    union {
        nsuint8 lum_u1;
        nsuint8 lum_u8;
        nsuint16 lum_u12;
        nsuint16 lum_u16;
        nsfloat lum_f32;
        NsPixelLumAlpha lum_alpha;
        NsPixelRgb rgb;
        NsPixelRgba rgba;
        NsPixelBgr bgr;
        NsPixelBgra bgra;
        nsuint8 bytes[4];
    } value;
    NsPixelType type;
};
static_assert(sizeof(NsPixel) == 8);

struct NsPixelRegion {
    nssize x, y, z, width, height, length;
};

struct NsPixelLut {
    nssize size;
    nsuint32* values;
};

typedef void (*NsPixelConvertFunc)(const NsPixel* src, NsPixel* dest);
typedef void (*NsPixelRowReadFunc)(NsPixel* pixel, nsconstpointer row, nssize x);
typedef void (*NsPixelRowWriteFunc)(const NsPixel* pixel, nspointer row, nssize x);
typedef nsuint32 (*NsPixelChannelReadUintFunc)(nsconstpointer row, nssize x);
typedef nsfloat (*NsPixelChannelReadFloatFunc)(nsconstpointer row, nssize x);
typedef void (*NsPixelChannelWriteUintFunc)(nspointer row, nssize x, nsuint32 value);
typedef void (*NsPixelChannelWriteFloatFunc)(nspointer row, nssize x, nsfloat value);

// Fills the description records (once, at the library's start; the tables
// are constant here, so this only checks them).
void ns_pixel_tables_init();

const nschar* ns_pixel_type_to_string(NsPixelType type);
const nschar* ns_pixel_format_to_string(NsPixelFormat format);
const nschar* ns_pixel_channel_type_to_string(NsPixelChannelType type);
NsPixelInfo* ns_pixel_info(NsPixelInfo* info, NsPixelType type);
nssize ns_pixel_bits(NsPixelType type);
nssize ns_pixel_significant_bits(NsPixelType type);
// Rows are padded to row_align (a power of two), slices are height rows.
nssize ns_pixel_buffer_row_size(NsPixelType type, nssize width, nssize row_align);
nssize ns_pixel_buffer_slice_size(NsPixelType type, nssize width, nssize height, nssize row_align);
nssize ns_pixel_buffer_size(NsPixelType type, nssize width, nssize height, nssize length, nssize row_align);

NsPixel* ns_pixel_init(NsPixel* pixel, NsPixelType type);
NsPixelConvertFunc ns_pixel_converter(NsPixelType src, NsPixelType dest);
// The conversions for an intensity-mask palette: 12- and 16-bit values to
// 8 bits keep 0 for exactly zero and 255 for exactly the largest value.
NsPixelConvertFunc ns_pixel_mask_palette_converter(NsPixelType src, NsPixelType dest);
NsPixelRowReadFunc ns_pixel_row_reader(NsPixelType type);
NsPixelRowWriteFunc ns_pixel_row_writer(NsPixelType type);
// Reads column x of a row of the buffer type, converted to the pixel's type.
void ns_pixel_read(NsPixel* pixel, NsPixelType buffer_type, nsconstpointer row, nssize x);
void ns_pixel_write(const NsPixel* pixel, NsPixelType buffer_type, nspointer row, nssize x);
void ns_pixel_get_lum_u8(const NsPixel* pixel, nsuint8* lum);
void ns_pixel_set_lum_u8(NsPixel* pixel, nsuint8 lum);

nsuint32 ns_pixel_get_channel_uint(const NsPixel* pixel, nssize channel);
void ns_pixel_set_channel_uint(NsPixel* pixel, nssize channel, nsuint32 value);
nsfloat ns_pixel_get_channel_float(const NsPixel* pixel, nssize channel);
void ns_pixel_set_channel_float(NsPixel* pixel, nssize channel, nsfloat value);
NsPixelChannelReadUintFunc ns_pixel_channel_reader_uint(NsPixelType type, nssize channel);
NsPixelChannelReadFloatFunc ns_pixel_channel_reader_float(NsPixelType type, nssize channel);
NsPixelChannelWriteUintFunc ns_pixel_channel_writer_uint(NsPixelType type, nssize channel);
NsPixelChannelWriteFloatFunc ns_pixel_channel_writer_float(NsPixelType type, nssize channel);

// The given region, or the whole buffer in the scratch region.
const NsPixelRegion* ns_pixel_region_or_all(const NsPixelRegion* region, NsPixelRegion* scratch, nssize width,
                                            nssize height, nssize length);
void ns_pixel_region_verify(const NsPixelRegion* region, nssize width, nssize height, nssize length);

// 2 ^ (the channel's significant bits mod 32) entries, not initialised.
nserror ns_pixel_lut_construct(NsPixelLut* lut, const NsPixelChannel* channel);
void ns_pixel_lut_destruct(NsPixelLut* lut);

// "NsPixelType", "NsPixel*", "NsPixelRegion*", then "NsProgress*" and "NsFile*".
nserror ns_pixel_register_value_types();
NsPixelType ns_value_get_pixel_type(const NsValue* value);
NsPixel* ns_value_get_pixel(const NsValue* value);
NsPixelRegion* ns_value_get_pixel_region(const NsValue* value);

struct NsProc;
// The records of the two single-pixel procedures, "_ns_pixel_proc_get_pixel"
// and "_ns_pixel_proc_set_pixel" (pixel_type, pixels, width, height, length,
// row_align, x, y, z, pixel): a pixel of the buffer read into the caller's
// pixel, converted to its type, or the caller's pixel stored.
NsProc* ns_pixel_proc_get_pixel();
NsProc* ns_pixel_proc_set_pixel();

// The pixel procedures' answer to a pixel type they do not take: the
// recoverable warning "Pixel format '%s' not supported for procedure '%s'."
// at the given location, and code 81 (caution).
nserror _ns_pixel_proc_unsupported(const nschar* location, NsPixelType type, const nschar* procedure);
// The location text of a procedure's warning at a fixed line of its module.
#define NS_PIXEL_PROC_LOCATION(module, line) "ns::" module "::__FUNCTION__()::" #line
