// Keeps a pixel buffer together with its type and geometry, and runs pixel and file operations on
// it by looking up a named procedure in one of two databases attached to the image. An image is
// constructed first, then given its databases, then given pixels, either allocated by create or
// lent by a caller; only after that can operations run. Operations that fill a separate
// destination usually create it first, which drops whatever it held, and then run through the
// source's database, so the destination needs no database of its own. Failures come back as
// nserror values, and the ownership flag decides whether a buffer is freed or merely forgotten.
#define NS_MODULE "ns/src/image/nsimage"
#include "neuron/ns/src/image/nsimage.h"

#include <cstdlib>
#include <cstring>

#include "neuron/ns/src/image/nssubsampler.h"
#include "neuron/ns/src/std/nslog.h"
#include "neuron/ns/src/std/nsprint.h"

namespace {

// Variadic log arguments are not converted to match the format, so sizes are widened here to fit
// %llu whatever the width of nssize.
unsigned long long llu(nssize n)
{
    return static_cast<unsigned long long>(n);
}

// Answers an empty text for a null image or a null name, so the result can go straight to a %s in
// the log formats.
const nschar* nameOf(const NsImage* image)
{
    const nschar* name = image ? ns_string_get(&image->name) : nullptr;
    return name ? name : "";
}

// Resets the sizes and the pixel type but leaves the buffer alone, so callers must free or detach
// the pixels themselves, as clear, release and destruct do.
void zeroGeometry(NsImage* image)
{
    image->width = image->height = image->length = image->row_align = 0;
    std::memset(&image->pixel_info, 0, sizeof image->pixel_info);
    image->row_size = image->slice_size = 0;
}

// Only a buffer the image allocated is freed. The flag goes back to true afterwards because the
// next buffer is assumed to be the image's own until ns_image_buffer says otherwise.
void freePixels(NsImage* image)
{
    if (image->owns_pixels)
        ns_byte_array_destruct(&image->pixels);
    else
        ns_byte_array_construct(&image->pixels, 0); // a caller's buffer stays the caller's
    image->owns_pixels = NS_TRUE;
}

// Records the geometry and derives the row and slice strides from it. The buffer must already have
// been sized from the same type, dimensions and alignment, because nothing here compares the two.
void setGeometry(NsImage* image, NsPixelType type, nssize width, nssize height, nssize length, nssize row_align)
{
    ns_pixel_info(&image->pixel_info, type);
    image->width = width, image->height = height, image->length = length, image->row_align = row_align;
    image->row_size = ns_pixel_buffer_row_size(type, width, row_align);
    image->slice_size = ns_pixel_buffer_slice_size(type, width, height, row_align);
}

// Runs a pixel procedure of the image's database with the source image's
// pixel type, buffer and geometry first.
template <class... Args>
nserror runPixel(const NsImage* src, const nschar* name, NsClosureRecord* record, Args... args)
{
    // Args are deduced from what each caller passes, so the order and exact types at the call are
    // what gets forwarded to the named procedure. That is why callers cast null pointers: a bare
    // nullptr would be deduced as std::nullptr_t instead of a region or progress pointer.
    return ns_proc_db_run(src->pixel_proc_db, name, nullptr, record, ns_image_pixel_type(src),
                          static_cast<nsconstpointer>(ns_image_pixels(src)), src->width, src->height, src->length,
                          src->row_align, args...);
}

#define NS_REGION_TEXT "region=%p"

// Shared body of both conversions, which differ only in the procedure name. dest must not be src,
// because creating dest frees its old buffer before the source is read. If the allocation fails,
// dest is left empty.
nserror convertWith(const NsImage* src, NsPixelType type, nssize row_align, NsImage* dest, NsProgress* progress,
                    const nschar* conversion)
{
    nserror e = ns_image_create(dest, type, src->width, src->height, src->length, row_align);
    if (ns_is_error(e))
        return e;
    // With the same type and the same alignment the two buffers have identical layouts, so a plain
    // copy of the whole image replaces the conversion. A change of alignment alone still goes
    // through the conversion procedure.
    if (type == ns_image_pixel_type(src) && row_align == src->row_align)
        return runPixel(src, "_ns_pixel_proc_copy", nullptr, ns_image_pixels(dest),
                        static_cast<const NsPixelRegion*>(nullptr), progress);
    return runPixel(src, conversion, nullptr, type, ns_image_pixels(dest), row_align, progress);
}

// Flips in place: the image's own buffer is passed as a writable pointer and there is no
// destination. It calls the database directly because runPixel passes the pixels as a const
// pointer.
nserror flip(NsImage* image, nsint type, NsProgress* progress, NsClosureRecord* record)
{
    ns_log_entry(NS_LOG_ENTRY_FUNCTION_CALL,
                 NS_MODULE "::__FUNCTION__( image=\"%s\", progress=%p, record=%p )", nameOf(image),
                 static_cast<void*>(progress), static_cast<void*>(record));
    return ns_proc_db_run(image->pixel_proc_db, "_ns_pixel_proc_flip", nullptr, record, ns_image_pixel_type(image),
                          ns_image_pixels(image), image->width, image->height, image->length, image->row_align, type,
                          progress);
}

// Goes through the input/output database rather than the pixel one, and the file name comes before
// the pixel type and geometry in the argument order. No closure record is passed on, so writes
// cannot be recorded through this path.
nserror write(const NsImage* image, const nschar* procedure, const NsPixelRegion* region, const nschar* file_name,
              NsPixelType conv_pixel_type, NsProgress* progress)
{
    return ns_proc_db_run(image->io_proc_db, procedure, nullptr, nullptr, file_name, ns_image_pixel_type(image),
                          static_cast<nsconstpointer>(ns_image_pixels(image)), image->width, image->height,
                          image->length, image->row_align, region, conv_pixel_type, progress);
}

// Chooses the pixel type of the projection images. A maximum or minimum is itself one of the
// source values, so the source type can hold it. A sum can outgrow that type, for example two
// 8-bit samples of 200 add up to 400, so it is kept as 32-bit float.
NsPixelType projectionType(const NsImage* src, nsenum project_type)
{
    switch (project_type) {
    case NS_PIXEL_PROC_ORTHO_PROJECT_MAX:
    case NS_PIXEL_PROC_ORTHO_PROJECT_MIN: return ns_image_pixel_type(src);
    case NS_PIXEL_PROC_ORTHO_PROJECT_SUM: return NS_PIXEL_LUM_F32;
    default: return NS_PIXEL_UNSUPPORTED;
    }
}

} // namespace

// Must run before any other call on the image, since clear, create and destruct all read the
// ownership flag and the buffer set up here.
void ns_image_construct(NsImage* image)
{
    nserror error;
    // The check looks at the low 16 bits of the result, where zero means success.
    ns_verify( ( 0 == ( ((error) = ns_string_construct_init( &image->name, "" )) & 65535 ) ) );
    ns_verify( ( 0 == ( ((error) = ns_byte_array_construct( &image->pixels, 0 )) & 65535 ) ) );
    image->pixel_proc_db = image->io_proc_db = nullptr;
    image->owns_pixels = NS_TRUE;
    zeroGeometry(image);
}

// Frees the name and any owned pixels. The procedure databases are only forgotten, because the
// image never owns them.
void ns_image_destruct(NsImage* image)
{
    ns_string_destruct(&image->name);
    freePixels(image);
    zeroGeometry(image);
    image->pixel_proc_db = image->io_proc_db = nullptr;
}

// The name and both databases survive, so the image can be created again without being set up
// anew.
void ns_image_clear(NsImage* image)
{
    freePixels(image);
    zeroGeometry(image);
}

// Whoever wants the buffer must fetch its pointer with ns_image_pixels before this call.
// Afterwards the image no longer knows it, and a buffer the image had allocated becomes that
// holder's to free.
void ns_image_release_pixels(NsImage* image)
{
    ns_byte_array_construct(&image->pixels, 0);
    image->owns_pixels = NS_TRUE;
    zeroGeometry(image);
}

// Stores the bare pointer, so the database must outlive every operation run on this image. It has
// to be set before the first pixel operation that uses this image as its source.
void ns_image_set_pixel_proc_db(NsImage* image, NsProcDb* db)
{
    image->pixel_proc_db = db;
}

void ns_image_set_io_proc_db(NsImage* image, NsProcDb* db)
{
    image->io_proc_db = db;
}

nserror ns_image_set_name(NsImage* image, const nschar* name)
{
    return ns_string_set(&image->name, name);
}

// Never answers null: an unset name reads as an empty text.
const nschar* ns_image_get_name(const NsImage* image)
{
    return nameOf(image);
}

// Replaces the buffer with one of the requested geometry. The old pixels are gone even when the
// allocation fails, and this function does not fill the new ones, so a caller must write them
// before reading.
nserror ns_image_create(NsImage* image, NsPixelType type, nssize width, nssize height, nssize length,
                        nssize row_align)
{
    ns_image_clear(image);
    const nssize size = ns_pixel_buffer_size(type, width, height, length, row_align);
    const nserror e = ns_byte_array_resize(&image->pixels, size);
    if (ns_is_error(e))
        return e;
    // Set only after the allocation succeeded, so a failed create leaves zero dimensions instead
    // of a geometry without pixels behind it.
    setGeometry(image, type, width, height, length, row_align);
    return NS_NO_ERROR;
}

// Wraps memory without allocating or copying. The size is computed from the geometry rather than
// given, so the caller's buffer must hold at least that many bytes and stay alive while the image
// uses it.
void ns_image_buffer(NsImage* image, NsPixelType type, nssize width, nssize height, nssize length,
                     nssize row_align, nspointer pixels)
{
    // Clearing comes first, while the flag still describes the old buffer; done later, it would
    // act on the new pointer instead.
    ns_image_clear(image);
    image->pixels.size = ns_pixel_buffer_size(type, width, height, length, row_align);
    image->pixels.data = static_cast<nsuint8*>(pixels);
    image->owns_pixels = NS_FALSE;
    setGeometry(image, type, width, height, length, row_align);
}

nssize ns_image_width(const NsImage* image) { return image->width; }
nssize ns_image_height(const NsImage* image) { return image->height; }
nssize ns_image_length(const NsImage* image) { return image->length; }
nssize ns_image_row_align(const NsImage* image) { return image->row_align; }
NsPixelType ns_image_pixel_type(const NsImage* image) { return image->pixel_info.pixel_type; }
NsPixelFormat ns_image_pixel_format(const NsImage* image) { return image->pixel_info.format; }
NsPixelChannelType ns_image_channel_type(const NsImage* image, nssize channel)
{
    // Channel numbers from 4 upwards answer the null channel type instead of reading past the
    // channels looked up here.
    return channel < 4 ? image->pixel_info.channels[channel].type : NS_PIXEL_CHANNEL_NULL;
}
// The pointer stays usable only until the image is next created, cleared or destructed, when an
// owned buffer is freed.
nspointer ns_image_pixels(const NsImage* image) { return image->pixels.data; }
nssize ns_image_size(const NsImage* image) { return image->pixels.size; }
// Slices lie one after another, slice_size bytes apart: with a slice_size of 1000, slice 2 starts
// at byte 2000. z is not checked, so it must be below the length.
nspointer ns_image_slice(const NsImage* image, nssize z) { return image->pixels.data + z * image->slice_size; }

nserror ns_image_convert(const NsImage* src, NsPixelType type, nssize row_align, NsImage* dest, NsProgress* progress)
{
    return convertWith(src, type, row_align, dest, progress, "_ns_pixel_proc_convert");
}

// Differs from the plain conversion only when type or alignment change; otherwise both end in the
// same copy.
nserror ns_image_convert_for_intensity_mask_palette(const NsImage* src, NsPixelType type, nssize row_align,
                                                    NsImage* dest, NsProgress* progress)
{
    return convertWith(src, type, row_align, dest, progress, "_ns_pixel_proc_convert_for_intensity_mask_palette");
}

// Sizes dest to the region, or to the whole source when region is null, and keeps the source's
// type and row alignment. dest must be a different image from src, whose pixels would otherwise be
// freed before the copy.
nserror ns_image_copy(NsImage* dest, const NsImage* src, const NsPixelRegion* region, NsProgress* progress)
{
    const nserror e = ns_image_create(dest, ns_image_pixel_type(src), region ? region->width : src->width,
                                      region ? region->height : src->height, region ? region->length : src->length,
                                      src->row_align);
    if (ns_is_error(e))
        return e;
    return ns_image_copy_into(dest, src, region, progress);
}

// Only dest's pixel pointer is passed on, not its geometry. dest must therefore already have the
// source's type and alignment and the size of the region, as ns_image_copy arranges.
nserror ns_image_copy_into(NsImage* dest, const NsImage* src, const NsPixelRegion* region, NsProgress* progress)
{
    return runPixel(src, "_ns_pixel_proc_copy", nullptr, ns_image_pixels(dest), region, progress);
}

nserror ns_image_blur(const NsImage* src, const NsPixelRegion* region, NsImage* dest, NsProgress* progress,
                      NsClosureRecord* record)
{
    // Equal pointers mean blurring in place. Creating dest would then free the very pixels to be
    // blurred, so it is skipped.
    if (dest != src) {
        nserror e = ns_image_create(dest, ns_image_pixel_type(src), src->width, src->height, src->length,
                                    src->row_align);
        if (ns_is_error(e))
            return e;
        // A fresh buffer holds no source pixels, so when only a region is blurred the whole image
        // is copied over first to give the rest its values. The copy gets a null progress, leaving
        // the caller's progress to the blur alone.
        if (region && ns_is_error(e = runPixel(src, "_ns_pixel_proc_copy", nullptr, ns_image_pixels(dest),
                                               static_cast<const NsPixelRegion*>(nullptr),
                                               static_cast<NsProgress*>(nullptr))))
            return e;
    }
    ns_log_entry(NS_LOG_ENTRY_FUNCTION_CALL,
                 NS_MODULE "::__FUNCTION__( src=\"%s\", region=%p, dest=\"%s\", progress=%p, record=%p )",
                 nameOf(src), static_cast<const void*>(region), nameOf(dest), static_cast<void*>(progress),
                 static_cast<void*>(record));
    return runPixel(src, "_ns_pixel_proc_blur", record, ns_image_pixels(dest), region, progress);
}

// Works in place. The call is logged before it runs, so a failing run still leaves its parameters
// in the log.
nserror ns_image_brightness_contrast(NsImage* image, const NsPixelRegion* region, nsdouble brightness,
                                     nsdouble contrast, NsProgress* progress, NsClosureRecord* record)
{
    ns_log_entry(NS_LOG_ENTRY_FUNCTION_CALL,
                 NS_MODULE "::__FUNCTION__( image=\"%s\", region=%p, brightness=%f, contrast=%f, progress=%p, "
                           "record=%p )",
                 nameOf(image), static_cast<const void*>(region), brightness, contrast, static_cast<void*>(progress),
                 static_cast<void*>(record));
    return runPixel(image, "_ns_pixel_proc_brightness_contrast", record, brightness, contrast, region, progress);
}

nserror ns_image_gamma_correct(NsImage* image, const NsPixelRegion* region, nsdouble gamma, NsProgress* progress,
                               NsClosureRecord* record)
{
    ns_log_entry(NS_LOG_ENTRY_FUNCTION_CALL,
                 NS_MODULE "::__FUNCTION__( image=\"%s\", region=%p, gamma=%f, progress=%p, record=%p )",
                 nameOf(image), static_cast<const void*>(region), gamma, static_cast<void*>(progress),
                 static_cast<void*>(record));
    return runPixel(image, "_ns_pixel_proc_gamma_correct", record, gamma, region, progress);
}

// The pointer for the signal-to-noise ratio is handed to the procedure untouched; nothing is
// written to it here, so after a failure its target should not be relied on.
nserror ns_image_noise(NsImage* image, const NsPixelRegion* region, nsdouble level, nssize iterations,
                       nsdouble average_intensity, nsdouble* signal_to_noise_ratio, NsProgress* progress,
                       NsClosureRecord* record)
{
    ns_log_entry(NS_LOG_ENTRY_FUNCTION_CALL,
                 NS_MODULE "::__FUNCTION__( image=\"%s\", region=%p, level=%f, iterations=%llu, "
                           "average_intensity=%f, signal_to_noise_ratio=%p, progress=%p, record=%p )",
                 nameOf(image), static_cast<const void*>(region), level, llu(iterations), average_intensity,
                 static_cast<void*>(signal_to_noise_ratio), static_cast<void*>(progress), static_cast<void*>(record));
    return runPixel(image, "_ns_pixel_proc_noise", record, level, iterations, average_intensity,
                    signal_to_noise_ratio, region, progress);
}

nserror ns_image_dynamic_range(NsImage* image, const NsPixelRegion* region, nsfloat channel_min, nsfloat channel_max,
                               NsProgress* progress, NsClosureRecord* record)
{
    ns_log_entry(NS_LOG_ENTRY_FUNCTION_CALL,
                 NS_MODULE "::__FUNCTION__( image=\"%s\", region=%p, channel_min=%f, channel_max=%f, progress=%p, "
                           "record=%p )",
                 nameOf(image), static_cast<const void*>(region), nsdouble(channel_min), nsdouble(channel_max),
                 static_cast<void*>(progress), static_cast<void*>(record));
    // The limits are widened explicitly because runPixel deduces its argument types: passed as
    // they are, they would be forwarded as nsfloat.
    return runPixel(image, "_ns_pixel_proc_dynamic_range", record, nsdouble(channel_min), nsdouble(channel_max),
                    region, progress);
}

nserror ns_image_mp_filter(NsImage* image, const NsPixelRegion* region, nsint type, nssize num_cpu,
                           NsProgress* progress, NsClosureRecord* record)
{
    // The log shows the filter type as text, while the procedure receives the number itself.
    ns_log_entry(NS_LOG_ENTRY_FUNCTION_CALL,
                 NS_MODULE "::__FUNCTION__( image=\"%s\", region=%p, type=%s, num_cpu=%llu, progress=%p, "
                           "record=%p )",
                 nameOf(image), static_cast<const void*>(region), ns_pixel_proc_mp_filter_type_to_string(type),
                 llu(num_cpu), static_cast<void*>(progress), static_cast<void*>(record));
    return runPixel(image, "_ns_pixel_proc_mp_filter", record, type, num_cpu, region, progress);
}

// dest is created with exactly the dimensions and alignment that the procedure is then told to
// fill; changing one without the other would make it write with the wrong strides or past the end.
// src and dest must be different images.
nserror ns_image_resize(const NsImage* src, nsenum interp_type, nssize width, nssize height, nssize length,
                        nssize row_align, NsImage* dest, NsProgress* progress, NsClosureRecord* record)
{
    const nserror e = ns_image_create(dest, ns_image_pixel_type(src), width, height, length, row_align);
    if (ns_is_error(e))
        return e;
    ns_log_entry(NS_LOG_ENTRY_FUNCTION_CALL,
                 NS_MODULE "::__FUNCTION__( src=\"%s\", interp_type=%s, width=%llu, height=%llu, length=%llu, "
                           "row_align=%llu, dest=\"%s\", progress=%p, record=%p )",
                 nameOf(src), ns_pixel_proc_resize_interp_type_to_string(interp_type), llu(width), llu(height),
                 llu(length), llu(row_align), nameOf(dest), static_cast<void*>(progress), static_cast<void*>(record));
    return runPixel(src, "_ns_pixel_proc_resize", record, interp_type, ns_image_pixels(dest), width, height, length,
                    row_align, progress);
}

// The scales are percentages: 50 halves an axis and 100 keeps it. The new dimensions are worked
// out first, so that dest can be allocated before the procedure runs.
nserror ns_image_subsample(const NsImage* src, NsImage* dest, nssize row_align, NsProgress* progress,
                           NsClosureRecord* record, nsdouble scale_x, nsdouble scale_y, nsdouble scale_z)
{
    nsint w, h, l;
    // The dimension calculation takes fractions, so 50 becomes 0.5 here, and it works in nsint, so
    // the source dimensions must fit that type.
    ns_subsampler_calc_dims(nsint(src->width), nsint(src->height), nsint(src->length), scale_x / 100.0,
                            scale_y / 100.0, scale_z / 100.0, &w, &h, &l);
    const nserror e = ns_image_create(dest, ns_image_pixel_type(src), nssize(w), nssize(h), nssize(l), row_align);
    if (ns_is_error(e))
        return e;
    ns_log_entry(NS_LOG_ENTRY_FUNCTION_CALL,
                 NS_MODULE "::__FUNCTION__( src=\"%s\", dest=\"%s\", row_align=%llu, progress=%p, record=%p, "
                           "scale={x:%f,y:%f,z:%f} )",
                 nameOf(src), nameOf(dest), llu(row_align), static_cast<void*>(progress), static_cast<void*>(record),
                 scale_x, scale_y, scale_z);
    // The procedure gets the scales as percentages, not as the fractions used above, along with
    // the dimensions dest was really created with.
    return runPixel(src, "_ns_pixel_proc_subsample", record, ns_image_pixels(dest), dest->width, dest->height,
                    dest->length, row_align, scale_x, scale_y, scale_z, progress);
}

nserror ns_image_flip_vertical(NsImage* image, NsProgress* progress, NsClosureRecord* record)
{
    return flip(image, NS_PIXEL_PROC_FLIP_VERTICAL, progress, record);
}

nserror ns_image_flip_horizontal(NsImage* image, NsProgress* progress, NsClosureRecord* record)
{
    return flip(image, NS_PIXEL_PROC_FLIP_HORIZONTAL, progress, record);
}

nserror ns_image_flip_optical_axis(NsImage* image, NsProgress* progress, NsClosureRecord* record)
{
    return flip(image, NS_PIXEL_PROC_FLIP_OPTICAL_AXIS, progress, record);
}

// The three destinations must already exist, normally through ns_image_ortho_project_create
// followed by ns_image_ortho_project_init, because only their pixel pointers and row alignments
// are passed on.
nserror ns_image_ortho_project(const NsImage* src, const NsPixelRegion* region, const nssize* z_indices,
                               nssize num_z_indices, nssize dest_xy_row_align, NsImage* dest_xy,
                               nssize dest_zy_row_align, NsImage* dest_zy, nssize dest_xz_row_align, NsImage* dest_xz,
                               nsenum project_type, nsdouble* average_intensity, nssize* num_pixels,
                               nsboolean use_src_size, NsProgress* progress)
{
    ns_log_entry(NS_LOG_ENTRY_FUNCTION_CALL,
                 NS_MODULE "::__FUNCTION__( src=\"%s\", region=%p, z_indices=%p, num_z_indices=%llu, "
                           "dest_xy_row_align=%llu, dest_xy=\"%s\", dest_zy_row_align=%llu, dest_zy=\"%s\", "
                           "dest_xz_row_align=%llu, dest_xz=\"%s\", project_type=%s, average_intensity=%p, "
                           "num_pixels=%p, use_src_size=%d, progress=%p )",
                 nameOf(src), static_cast<const void*>(region), static_cast<const void*>(z_indices),
                 llu(num_z_indices), llu(dest_xy_row_align), nameOf(dest_xy), llu(dest_zy_row_align),
                 nameOf(dest_zy), llu(dest_xz_row_align), nameOf(dest_xz),
                 ns_pixel_proc_ortho_project_type_to_string(project_type), static_cast<void*>(average_intensity),
                 static_cast<void*>(num_pixels), use_src_size, static_cast<void*>(progress));
    // The destination type is derived again from project_type instead of being read from the
    // images, so this call needs the same project_type and source type that they were created
    // with.
    return runPixel(src, "_ns_pixel_proc_ortho_project", nullptr, project_type, projectionType(src, project_type),
                    ns_image_pixels(dest_xy), dest_xy->row_align, ns_image_pixels(dest_zy), dest_zy->row_align,
                    ns_image_pixels(dest_xz), dest_xz->row_align, region, z_indices, num_z_indices,
                    average_intensity, num_pixels, use_src_size, static_cast<nspointer>(progress));
}

nserror ns_image_write_raw(const NsImage* image, const NsPixelRegion* region, const nschar* file_name,
                           NsPixelType conv_pixel_type, NsProgress* progress)
{
    return write(image, "_ns_io_proc_write_raw", region, file_name, conv_pixel_type, progress);
}

nserror ns_image_write_tiff(const NsImage* image, const NsPixelRegion* region, const nschar* file_name,
                            NsPixelType conv_pixel_type, NsProgress* progress)
{
    return write(image, "_ns_io_proc_write_tiff", region, file_name, conv_pixel_type, progress);
}

// Makes one single-slice image for each viewing plane. For a volume 100 wide, 80 high and 20 long,
// XY is 100 by 80, ZY is 20 by 80 and XZ is 100 by 20.
nserror ns_image_ortho_project_create(const NsImage* src, const NsImage* size_image, nssize xy_row_align,
                                      NsImage* dest_xy, nssize zy_row_align, NsImage* dest_zy, nssize xz_row_align,
                                      NsImage* dest_xz, nsenum project_type, nsboolean use_src_size)
{
    // size_image counts only when it is given and use_src_size is false. The pixel type comes from
    // src in either case.
    const NsImage* sized = size_image && !use_src_size ? size_image : src;
    const NsPixelType type = projectionType(src, project_type);
    nserror e;
    // Stops at the first failure. Destinations made before it keep their buffers, which remain for
    // the caller to clear.
    if (ns_is_error(e = ns_image_create(dest_xy, type, sized->width, sized->height, 1, xy_row_align)) ||
        ns_is_error(e = ns_image_create(dest_zy, type, sized->length, sized->height, 1, zy_row_align)) ||
        ns_is_error(e = ns_image_create(dest_xz, type, sized->width, sized->length, 1, xz_row_align)))
        return e;
    return NS_NO_ERROR;
}

void ns_image_ortho_project_init(NsImage* dest_xy, NsImage* dest_zy, NsImage* dest_xz, nsenum project_type)
{
    // Start values for the running comparison: a minimum starts with every byte at 255, so any
    // 8-bit sample can replace it, while a maximum or a sum starts at 0. Zero bytes are also 0.0
    // in the float image used for sums.
    const int fill = project_type == NS_PIXEL_PROC_ORTHO_PROJECT_MIN ? 255 : 0;
    for (NsImage* image : {dest_xy, dest_zy, dest_xz})
        if (image->pixels.size)
            std::memset(image->pixels.data, fill, image->pixels.size);
}

// Each image advances by its own stride: with row sizes of 10 in src and 12 in dest, row 2 is read
// at byte 20 and written at byte 24. Whole source rows are copied, padding included, so dest's
// row_size must not be smaller than src's and it needs at least as many rows.
void ns_image_copy_rows(NsImage* dest, const NsImage* src)
{
    for (nssize y = 0; y < src->height; ++y)
        std::memcpy(dest->pixels.data + y * dest->row_size, src->pixels.data + y * src->row_size, src->row_size);
}

// On success the list holds the copy, which is heap memory to be released with free. If the append
// fails the copy is freed here, so the caller has nothing to clean up either way.
nserror ns_list_push_back_copy(NsList* list, const nschar* text)
{
    nschar* copy = ns_ascii_strdup(text);
    if (!copy)
        return ns_error_nomem();
    const nserror e = ns_list_push_back(list, copy);
    if (ns_is_error(e))
        std::free(copy);
    return e;
}
