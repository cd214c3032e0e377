/*
 * Declares a plain struct and the free functions that work on it, so lifetime is managed by hand:
 * each image needs one construct before use and one destruct at the end. In between, its pixels
 * can be replaced any number of times by creating, lending, clearing or releasing a buffer.
 * Operations either change an image in place or read a const source and fill a destination. Many
 * accept a region that limits the work, a progress object and a closure record, which are passed
 * through to the procedure.
 */
#pragma once
// The image of the tracing library: a named pixel buffer with its pixel type,
// geometry and row alignment, and the two procedure databases through which
// every operation on it runs (pixel procedures, and input/output).
#include "neuron/ns/src/image/nspixelprocs.h"
#include "neuron/ns/src/std/nsstring.h"

// The geometry, the strides and the buffer describe one another and must change together, so go
// through the functions instead of assigning fields. Copying the struct by value would leave two
// images claiming the same buffer.
struct NsImage {
    NsString name;
    // Dimensions in pixels, length being the number of slices; row_align is the alignment from
    // which the row stride is computed.
    nssize width, height, length, row_align;
    NsPixelInfo pixel_info;
    NsByteArray pixels;
    // Borrowed pointers that are never freed by the image. They are null after construction, and
    // clearing or recreating the pixels does not touch them.
    NsProcDb* pixel_proc_db;
    NsProcDb* io_proc_db;
    // Strides in bytes, derived from the type, dimensions and alignment whenever the geometry is
    // set.
    nssize row_size, slice_size;
    nsboolean owns_pixels; // false while it holds a caller's buffer
};

void ns_image_construct(NsImage* image);
void ns_image_destruct(NsImage* image);
// Frees the buffer (one the image made) and zeroes the geometry.
void ns_image_clear(NsImage* image);
// Lets go of the buffer without freeing it and zeroes the geometry.
void ns_image_release_pixels(NsImage* image);
void ns_image_set_pixel_proc_db(NsImage* image, NsProcDb* db);
void ns_image_set_io_proc_db(NsImage* image, NsProcDb* db);
nserror ns_image_set_name(NsImage* image, const nschar* name);
const nschar* ns_image_get_name(const NsImage* image);
// Discards the current pixels first, even if the new allocation then fails.
nserror ns_image_create(NsImage* image, NsPixelType type, nssize width, nssize height, nssize length,
                        nssize row_align);
// Takes a caller's buffer of that geometry; the caller keeps owning it.
void ns_image_buffer(NsImage* image, NsPixelType type, nssize width, nssize height, nssize length,
                     nssize row_align, nspointer pixels);

nssize ns_image_width(const NsImage* image);
nssize ns_image_height(const NsImage* image);
nssize ns_image_length(const NsImage* image);
nssize ns_image_row_align(const NsImage* image);
NsPixelType ns_image_pixel_type(const NsImage* image);
NsPixelFormat ns_image_pixel_format(const NsImage* image);
NsPixelChannelType ns_image_channel_type(const NsImage* image, nssize channel);
// Gives writable memory even though the image is const; the constness covers the struct, not the
// pixels.
nspointer ns_image_pixels(const NsImage* image);
nssize ns_image_size(const NsImage* image);
nspointer ns_image_slice(const NsImage* image, nssize z);

// dest ends up with the source's dimensions but the requested type and alignment.
nserror ns_image_convert(const NsImage* src, NsPixelType type, nssize row_align, NsImage* dest, NsProgress* progress);
nserror ns_image_convert_for_intensity_mask_palette(const NsImage* src, NsPixelType type, nssize row_align,
                                                    NsImage* dest, NsProgress* progress);
// Allocates dest itself, whereas ns_image_copy_into expects a dest that already fits.
nserror ns_image_copy(NsImage* dest, const NsImage* src, const NsPixelRegion* region, NsProgress* progress);
nserror ns_image_copy_into(NsImage* dest, const NsImage* src, const NsPixelRegion* region, NsProgress* progress);
// The one operation here whose dest may be src itself, which blurs in place.
nserror ns_image_blur(const NsImage* src, const NsPixelRegion* region, NsImage* dest, NsProgress* progress,
                      NsClosureRecord* record);
nserror ns_image_brightness_contrast(NsImage* image, const NsPixelRegion* region, nsdouble brightness,
                                     nsdouble contrast, NsProgress* progress, NsClosureRecord* record);
nserror ns_image_gamma_correct(NsImage* image, const NsPixelRegion* region, nsdouble gamma, NsProgress* progress,
                               NsClosureRecord* record);
// signal_to_noise_ratio is an output pointer passed on to the procedure.
nserror ns_image_noise(NsImage* image, const NsPixelRegion* region, nsdouble level, nssize iterations,
                       nsdouble average_intensity, nsdouble* signal_to_noise_ratio, NsProgress* progress,
                       NsClosureRecord* record);
nserror ns_image_dynamic_range(NsImage* image, const NsPixelRegion* region, nsfloat channel_min, nsfloat channel_max,
                               NsProgress* progress, NsClosureRecord* record);
nserror ns_image_mp_filter(NsImage* image, const NsPixelRegion* region, nsint type, nssize num_cpu,
                           NsProgress* progress, NsClosureRecord* record);
nserror ns_image_resize(const NsImage* src, nsenum interp_type, nssize width, nssize height, nssize length,
                        nssize row_align, NsImage* dest, NsProgress* progress, NsClosureRecord* record);
// Scales are percentages, and dest's dimensions are computed from them.
nserror ns_image_subsample(const NsImage* src, NsImage* dest, nssize row_align, NsProgress* progress,
                           NsClosureRecord* record, nsdouble scale_x, nsdouble scale_y, nsdouble scale_z);
nserror ns_image_flip_vertical(NsImage* image, NsProgress* progress, NsClosureRecord* record);
nserror ns_image_flip_horizontal(NsImage* image, NsProgress* progress, NsClosureRecord* record);
nserror ns_image_flip_optical_axis(NsImage* image, NsProgress* progress, NsClosureRecord* record);
// Fills destinations that must have been created beforehand with the same project_type.
nserror ns_image_ortho_project(const NsImage* src, const NsPixelRegion* region, const nssize* z_indices,
                               nssize num_z_indices, nssize dest_xy_row_align, NsImage* dest_xy,
                               nssize dest_zy_row_align, NsImage* dest_zy, nssize dest_xz_row_align, NsImage* dest_xz,
                               nsenum project_type, nsdouble* average_intensity, nssize* num_pixels,
                               nsboolean use_src_size, NsProgress* progress);
// Both writers need the input/output database set, not the pixel one.
nserror ns_image_write_raw(const NsImage* image, const NsPixelRegion* region, const nschar* file_name,
                           NsPixelType conv_pixel_type, NsProgress* progress);
nserror ns_image_write_tiff(const NsImage* image, const NsPixelRegion* region, const nschar* file_name,
                            NsPixelType conv_pixel_type, NsProgress* progress);

// Creates the three destinations but leaves their contents unset; ns_image_ortho_project_init then
// gives them the start values that suit the projection type.
nserror ns_image_ortho_project_create(const NsImage* src, const NsImage* size_image, nssize xy_row_align,
                                      NsImage* dest_xy, nssize zy_row_align, NsImage* dest_zy, nssize xz_row_align,
                                      NsImage* dest_xz, nsenum project_type, nsboolean use_src_size);
void ns_image_ortho_project_init(NsImage* dest_xy, NsImage* dest_zy, NsImage* dest_xz, nsenum project_type);
// Copies src's first slice row by row into dest (another row alignment).
void ns_image_copy_rows(NsImage* dest, const NsImage* src);

// Appends a heap copy of the text to a list of texts (its ends are
// ns_list_begin and ns_list_end).
nserror ns_list_push_back_copy(NsList* list, const nschar* text);
