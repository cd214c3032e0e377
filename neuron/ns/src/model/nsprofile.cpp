#define NS_MODULE "ns/src/model/nsprofile"
#include "neuron/ns/src/model/nsprofile.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "neuron/ns/src/std/nsprogress.h"

namespace {

const double kKernel[5] = {0.039, 0.235, 0.452, 0.235, 0.039};

// The smoothed profile with two extra cells on each side (index i + 2 for i).
bool smooth(const nsfloat* values, nssize count, nsint passes, std::vector<double>& out)
{
    try {
        std::vector<double> a(count + 4, 0.0), b(count + 4, 0.0);
        for (nssize i = 0; i < count; ++i)
            a[i + 2] = values[i];
        for (nsint p = 0; p < passes; ++p) {
            std::fill(b.begin(), b.end(), 0.0);
            for (nssize i = 0; i < count + 4; ++i)
                for (int k = 0; k < 5; ++k) {
                    const nssize j = i + nssize(k);
                    if (j >= 2 && j - 2 < count + 4)
                        b[j - 2] += a[i] * kKernel[k];
                }
            a.swap(b);
        }
        out.swap(a);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

nssize firstMax(const std::vector<double>& s, nssize count)
{
    nssize best = 0;
    for (nssize i = 1; i < count; ++i)
        if (s[i + 2] > s[best + 2])
            best = i;
    return best;
}

bool readProfile(const NsImage* image, const NsCubei* cube, nsint a, nsint b, nsint axis, std::vector<nsfloat>& profile,
                 NsProgress* progress)
{
    NsVoxelAccess va;
    ns_voxel_access_init(&va, image);
    const nsint dims[3] = {va.width, va.height, va.length};
    if (axis < 0 || axis > 2 || !va.get)
        return false;
    try {
        profile.assign(nssize(dims[axis]), 0.0f);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const nsint lo[3] = {cube->c1.x, cube->c1.y, cube->c1.z}, hi[3] = {cube->c2.x, cube->c2.y, cube->c2.z};
    for (nsint i = std::max(0, lo[axis]); i <= hi[axis] && i < dims[axis]; ++i) {
        nsint x, y, z;
        if (axis == 0) {
            x = i, y = b, z = a;
        } else if (axis == 1) {
            x = a, y = i, z = b;
        } else {
            x = a, y = b, z = i;
        }
        if (x < 0 || y < 0 || z < 0 || x >= va.width || y >= va.height || z >= va.length)
            continue;
        profile[nssize(i)] = nsfloat(va.get(&va, x, y, z));
        ns_progress_next_iter(progress);
    }
    return true;
}

} // namespace

nsint ns_profile_peak(const nsfloat* values, nssize count, nsint passes)
{
    if (count < 1)
        return 0;
    std::vector<double> s;
    if (!smooth(values, count, passes, s))
        return -1;
    const nssize first = firstMax(s, count);
    nssize last = first;
    for (nssize i = first; i < count; ++i)
        if (s[i + 2] == s[first + 2])
            last = i;
    return nsint((first + last) / 2);
}

nsuint16* ns_profile_maxima(const nsfloat* values, nssize count, nsint passes, nssize* num, nsfloat fraction)
{
    *num = 0;
    auto* out = static_cast<nsuint16*>(std::malloc(sizeof(nsuint16) * (count > 0 ? count : 1)));
    if (!out)
        return nullptr;
    if (count < 1)
        return out;
    std::vector<double> s;
    if (!smooth(values, count, passes, s)) {
        std::free(out);
        return nullptr;
    }
    const nssize b = firstMax(s, count);
    for (nssize m = 0; m < count; ++m)
        if (values[m] != 0 && values[m] >= fraction * values[b] && s[m + 2] >= s[m + 1] && s[m + 2] >= s[m + 3])
            out[(*num)++] = nsuint16(m);
    return out;
}

nserror ns_image_profile_peak(const NsImage* image, const NsCubei* cube, nsint a, nsint b, nsint axis, nsint16* peak,
                              NsProgress* progress)
{
    std::vector<nsfloat> profile;
    if (!readProfile(image, cube, a, b, axis, profile, progress))
        return ns_error_nomem();
    const nsint p = ns_profile_peak(profile.data(), profile.size(), 5);
    if (p < 0)
        return ns_error_nomem();
    *peak = nsint16(p);
    return NS_NO_ERROR;
}

nserror ns_image_profile_maxima(const NsImage* image, const NsCubei* cube, nsint a, nsint b, nsint axis,
                                nsuint16** indices, nssize* num, NsProgress* progress)
{
    std::vector<nsfloat> profile;
    if (!readProfile(image, cube, a, b, axis, profile, progress))
        return ns_error_nomem();
    *indices = ns_profile_maxima(profile.data(), profile.size(), 5, num, 0.6f);
    return *indices ? NS_NO_ERROR : ns_error_nomem();
}
