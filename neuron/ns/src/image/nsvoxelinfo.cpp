// Gives typed access to the voxels of a luminance volume and converts intensities and coordinates.
// An access is bound once to an image, choosing the read, write and visit functions for its pixel
// type, and then works directly on the image's memory. The coordinate functions rely on a voxel
// info filled from the three voxel sides: multiplying by a side leads from voxel to image space,
// multiplying by its reciprocal leads back.
#define NS_MODULE "ns/src/image/nsvoxelinfo"
#include "neuron/ns/src/image/nsvoxelinfo.h"

#include <cmath>
#include <cstring>

namespace {

// Row and slice sizes are strides in bytes, and copying the bytes avoids any need for aligned
// pixels. Coordinates are not checked.
template <class T>
nsuint32 getVoxel(const NsVoxelAccess* va, nsint x, nsint y, nsint z)
{
    T v;
    std::memcpy(&v, va->pixels + nssize(z) * va->slice_size + nssize(y) * va->row_size + nssize(x) * sizeof(T),
                sizeof(T));
    return v;
}

// The value is cut to the storage type: 256 written to 8 bits becomes 0, and 12-bit data is not
// capped at 4095.
template <class T>
void setVoxel(const NsVoxelAccess* va, nsint x, nsint y, nsint z, nsuint32 value)
{
    const T v = T(value);
    std::memcpy(va->pixels + nssize(z) * va->slice_size + nssize(y) * va->row_size + nssize(x) * sizeof(T), &v,
                sizeof(T));
}

// Both box corners are inclusive and must lie inside the volume. Cancelling is noticed between
// planes and not reported, so the caller must ask the progress object whether the walk finished.
template <class T>
void forEach(const NsVoxelAccess* va, const NsCubei* box, NsVoxelVisitFunc visit, nspointer user_data,
             NsProgress* progress)
{
    nsint x1 = 0, y1 = 0, z1 = 0, x2 = va->width - 1, y2 = va->height - 1, z2 = va->length - 1;
    if (box) {
        x1 = box->c1.x, y1 = box->c1.y, z1 = box->c1.z;
        x2 = box->c2.x, y2 = box->c2.y, z2 = box->c2.z;
    }
    const nsint planes = box ? nsint(ns_cubei_length(box)) : va->length;
    if (progress)
        ns_progress_update(progress, 0);
    for (nsint z = z1; z <= z2; ++z) {
        if (progress) {
            if (ns_progress_cancelled(progress))
                return;
            ns_progress_update(progress, nsfloat(z - z1) / nsfloat(planes) * 100.0f);
        }
        for (nsint y = y1; y <= y2; ++y)
            for (nsint x = x1; x <= x2; ++x) {
                // Coordinates are narrowed to 16 bits, so they must not exceed 32767. The point
                // lives only for the call; a visitor must copy what it keeps.
                const NsPoint3s p{std::int16_t(x), std::int16_t(y), std::int16_t(z)};
                visit(&p, getVoxel<T>(va, x, y, z), user_data);
            }
    }
    if (progress)
        ns_progress_update(progress, 100);
}

nsfloat component(const NsVector3f& v, nsint axis)
{
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

} // namespace

// The pixels are borrowed, so they must outlive the access. Callers must test the functions for
// null before using them, as only the luminance integer types have them.
void ns_voxel_access_init(NsVoxelAccess* va, const NsImage* image)
{
    va->width = nsint(ns_image_width(image));
    va->height = nsint(ns_image_height(image));
    va->length = nsint(ns_image_length(image));
    va->pixels = static_cast<nsuint8*>(ns_image_pixels(image));
    va->pixel_type = ns_image_pixel_type(image);
    va->row_size = image->row_size;
    va->slice_size = image->slice_size;
    ns_pixel_init(&va->pixel, va->pixel_type);
    switch (va->pixel_type) {
    case NS_PIXEL_LUM_U8:
        va->get = getVoxel<nsuint8>, va->set = setVoxel<nsuint8>, va->for_each = forEach<nsuint8>;
        va->max_value = 255, va->num_values = 256.0;
        break;
    case NS_PIXEL_LUM_U12:
    case NS_PIXEL_LUM_U16:
        va->get = getVoxel<nsuint16>, va->set = setVoxel<nsuint16>, va->for_each = forEach<nsuint16>;
        va->max_value = va->pixel_type == NS_PIXEL_LUM_U12 ? 4095 : 65535;
        va->num_values = va->pixel_type == NS_PIXEL_LUM_U12 ? 4096.0 : 65536.0;
        break;
    default: // float images and every other type: no per-voxel functions
        va->get = nullptr, va->set = nullptr, va->for_each = nullptr;
        va->max_value = 0, va->num_values = 0.0;
        break;
    }
}

// The conversion writes to the access's own pixel as scratch space, so threads must not share one
// access here.
nsuint8 ns_voxel_value_to_u8(NsVoxelAccess* va, nsuint32 value)
{
    ns_pixel_set_channel_uint(&va->pixel, 0, value);
    nsuint8 lum;
    ns_pixel_get_lum_u8(&va->pixel, &lum);
    return lum;
}

nsuint32 ns_voxel_u8_to_value(NsVoxelAccess* va, nsuint8 value)
{
    ns_pixel_set_lum_u8(&va->pixel, value);
    return ns_pixel_get_channel_uint(&va->pixel, 0);
}

nsfloat ns_voxel_scale_value(NsPixelType from, NsPixelType to, nsfloat value)
{
    auto bits = [](NsPixelType t) { return t == NS_PIXEL_LUM_U8 ? 8 : t == NS_PIXEL_LUM_U12 ? 12 : t == NS_PIXEL_LUM_U16 ? 16 : 0; };
    const int a = bits(from), b = bits(to);
    if (!a || !b)
        return value;
    // Going from 8 to 12 bits multiplies by 16, so 255 becomes 4080, not 4095; going down keeps
    // the fraction.
    return value * std::ldexp(1.0f, b - a);
}

NsVoxelInfo* ns_voxel_info(NsVoxelInfo* info, nsfloat x, nsfloat y, nsfloat z)
{
    info->size = NsVector3f{x, y, z};
    // Sides must be nonzero, or the conversion to voxel space multiplies by infinity.
    info->one_over_size = NsVector3f{1.0f / x, 1.0f / y, 1.0f / z};
    info->min_size = x;
    if (y < info->min_size)
        info->min_size = y;
    if (z < info->min_size)
        info->min_size = z;
    info->max_size = x;
    if (y > info->max_size)
        info->max_size = y;
    if (z > info->max_size)
        info->max_size = z;
    info->volume = x * y * z;
    info->surface_area = 2.0f * (x * y + x * z + y * z);
    info->min_size_half = info->min_size * 0.5f;
    info->max_size_half = info->max_size * 0.5f;
    info->min_size_hundredth = info->min_size * 0.01f;
    info->max_size_xy = x > y ? x : y;
    info->max_size_yz = y > z ? y : z;
    info->max_size_xz = x > z ? x : z;
    info->diagonal = std::sqrt(x * x + y * y + z * z);
    return info;
}

NsPoint3f* ns_to_image_space(const NsPoint3f* voxel, NsPoint3f* out, const NsVoxelInfo* info)
{
    return ns_point3f(out, voxel->x * info->size.x, voxel->y * info->size.y, voxel->z * info->size.z);
}

NsPoint3f* ns_to_voxel_space(const NsPoint3f* image, NsPoint3f* out, const NsVoxelInfo* info)
{
    return ns_point3f(out, image->x * info->one_over_size.x, image->y * info->one_over_size.y,
                      image->z * info->one_over_size.z);
}

nsfloat ns_to_image_space_component(const NsVoxelInfo* info, nsint axis, nsfloat value)
{
    return axis >= 0 && axis <= 2 ? value * component(info->size, axis) : 0.0f;
}

nsfloat ns_index_to_image_space_component(nsint index, const NsVoxelInfo* info, nsint axis)
{
    return axis >= 0 && axis <= 2 ? nsfloat(index) * component(info->size, axis) : 0.0f;
}

nsint ns_image_space_to_index_component(const NsVoxelInfo* info, nsint axis, nsfloat value)
{
    // Rounds to the nearest index: with a side of 0.5, 1.7 gives 3.4 and index 3. Floor keeps this
    // right below zero, where -0.6 becomes -1 and a plain cast would give 0. The result is not
    // limited to the volume.
    return axis >= 0 && axis <= 2 ? nsint(std::floor(value * component(info->one_over_size, axis) + 0.5f)) : 0;
}

NsPoint3f* ns_client_to_image_space(const NsPoint2i* window, NsPoint3f* out, const NsVoxelInfo* info, nsint view,
                                    const NsPoint2i* corner, nsfloat zoom)
{
    // Half a voxel is taken off because whole coordinates are voxel centres: window 5 at zoom 2
    // with corner 10 gives 12. Zoom must not be zero.
    const nsfloat u = nsfloat(window->x) / zoom + nsfloat(corner->x) - 0.5f;
    const nsfloat v = nsfloat(window->y) / zoom + nsfloat(corner->y) - 0.5f;
    NsPoint3f voxel;
    // The window axes map to z and y in view 1, x and z in view 2, and x and y otherwise; the
    // remaining coordinate is 0, not a slice position.
    switch (view) {
    case 1: ns_point3f(&voxel, 0, v, u); break;
    case 2: ns_point3f(&voxel, u, 0, v); break;
    default: ns_point3f(&voxel, u, v, 0); break;
    }
    return ns_to_image_space(&voxel, out, info);
}
