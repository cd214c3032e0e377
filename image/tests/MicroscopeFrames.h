#pragma once
// 16-bit frames of the kinds a microscope gives and of two synthetic kinds,
// made row by row (so that large frames can be made in parallel) and the same
// for the same arguments on every machine:
//   - steps: neighbours a fixed large step apart (mod 65536);
//   - noise: samples with no relation between neighbours;
//   - smooth: a slowly varying field without noise, neighbours nearly equal;
//   - darkFlat: a camera's dark frame, an offset of 100 with a read noise of
//     about 3 counts (some samples below 100);
//   - camera: a smooth background of a few hundred counts with bright blobs
//     (some saturated at 65535) and shot noise of the square root of the signal;
//   - pictureTiled / pictureZoomed: a given picture repeated over the frame or
//     enlarged over it by bilinear interpolation.
// The seed moves the patterns and changes the noise, so that two seeds give
// two different frames of one kind.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace microscopeframes {

enum class Kind { steps, noise, smooth, darkFlat, camera, pictureTiled, pictureZoomed };

inline constexpr Kind kAllKinds[] = {Kind::steps,    Kind::noise,        Kind::smooth,       Kind::darkFlat,
                                     Kind::camera,   Kind::pictureTiled, Kind::pictureZoomed};

inline const char* kindName(Kind k)
{
    switch (k) {
    case Kind::steps: return "frame steps";
    case Kind::noise: return "noise";
    case Kind::smooth: return "smooth";
    case Kind::darkFlat: return "dark flat";
    case Kind::camera: return "camera";
    case Kind::pictureTiled: return "picture tiled";
    case Kind::pictureZoomed: return "picture zoomed";
    }
    return "";
}

// A picture the tiled and zoomed kinds are made from.
struct Picture {
    int w = 0, h = 0;
    std::vector<std::uint16_t> samples;
};

inline std::uint64_t mix64(std::uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// About normally distributed with mean 0 and deviation 1: the sum of four
// bytes of a hash, centred and scaled.
inline float gaussOf(std::uint64_t z)
{
    const int sum = int(z & 0xFF) + int((z >> 8) & 0xFF) + int((z >> 16) & 0xFF) + int((z >> 24) & 0xFF);
    return float(sum - 510) * (1.0f / 147.8f);
}

inline std::uint16_t clamp16(float v)
{
    return std::uint16_t(std::clamp(std::lround(v), 0L, 65535L));
}

class FrameMaker {
public:
    FrameMaker(Kind kind, int w, int h, unsigned seed, const Picture* picture = nullptr)
        : kind_(kind), w_(w), h_(h), seed_(seed), picture_(picture)
    {
        const float pi2 = 6.2831853f;
        if (kind == Kind::smooth || kind == Kind::camera) {
            // Separable waves: a field of w + h sines, not w * h.
            across_.resize(std::size_t(w));
            down_.resize(std::size_t(h));
            for (int x = 0; x < w; ++x)
                across_[std::size_t(x)] = std::sin(pi2 * (1.5f * float(x) / float(w) + 0.1f * float(seed)));
            for (int y = 0; y < h; ++y)
                down_[std::size_t(y)] = std::cos(pi2 * (1.25f * float(y) / float(h) + 0.07f * float(seed)));
        }
    }

    // Samples of rows y0..y1 into out (row y at out + (y - y0) * w).
    void rows(int y0, int y1, std::uint16_t* out) const
    {
        for (int y = y0; y < y1; ++y)
            row(y, out + std::size_t(y - y0) * std::size_t(w_));
    }

    std::vector<std::uint16_t> frame() const
    {
        std::vector<std::uint16_t> v(std::size_t(w_) * std::size_t(h_));
        rows(0, h_, v.data());
        return v;
    }

private:
    static constexpr int kCell = 128;  // one blob in each cell of kCell * kCell samples

    std::uint64_t hashOf(std::uint64_t i) const { return mix64((i + 1) * 0x9E3779B97F4A7C15ull + seed_); }

    void row(int y, std::uint16_t* out) const
    {
        const std::size_t base = std::size_t(y) * std::size_t(w_);
        switch (kind_) {
        case Kind::steps:
            for (int x = 0; x < w_; ++x)
                out[x] = std::uint16_t(((base + std::size_t(x)) * 2654435761u + seed_) >> 16);
            return;
        case Kind::noise:
            for (int x = 0; x < w_; ++x)
                out[x] = std::uint16_t(hashOf(base + std::size_t(x)) >> 48);
            return;
        case Kind::smooth:
            for (int x = 0; x < w_; ++x)
                out[x] = clamp16(30000.0f + 20000.0f * across_[std::size_t(x)] * down_[std::size_t(y)]);
            return;
        case Kind::darkFlat:
            for (int x = 0; x < w_; ++x)
                out[x] = clamp16(100.0f + 3.0f * gaussOf(hashOf(base + std::size_t(x))));
            return;
        case Kind::camera: {
            std::vector<float> signal(static_cast<std::size_t>(w_));
            for (int x = 0; x < w_; ++x)
                signal[std::size_t(x)] = 400.0f + 150.0f * across_[std::size_t(x)] + 100.0f * down_[std::size_t(y)];
            addBlobs(y, signal.data());
            for (int x = 0; x < w_; ++x) {
                const float s = signal[std::size_t(x)];
                out[x] = clamp16(s + std::sqrt(s) * gaussOf(hashOf(base + std::size_t(x))));
            }
            return;
        }
        case Kind::pictureTiled: {
            const Picture& p = *picture_;
            const int py = int((std::size_t(y) + seed_) % std::size_t(p.h));
            for (int x = 0; x < w_; ++x)
                out[x] = p.samples[std::size_t(py) * std::size_t(p.w) + (std::size_t(x) + 3 * seed_) % std::size_t(p.w)];
            return;
        }
        case Kind::pictureZoomed: {
            const Picture& p = *picture_;
            // Bilinear over the picture, the frame's corners on the picture's
            // corners, shifted by a fraction of a source sample per seed.
            const float shift = 0.25f * float(seed_ % 4);
            const float fy = std::clamp(float(y) * float(p.h - 1) / float(std::max(1, h_ - 1)) + shift, 0.0f,
                                        float(p.h - 1));
            const int y0 = std::min(int(fy), p.h - 1), y1 = std::min(y0 + 1, p.h - 1);
            const float ty = fy - float(y0);
            const std::uint16_t* r0 = p.samples.data() + std::size_t(y0) * std::size_t(p.w);
            const std::uint16_t* r1 = p.samples.data() + std::size_t(y1) * std::size_t(p.w);
            for (int x = 0; x < w_; ++x) {
                const float fx = std::clamp(float(x) * float(p.w - 1) / float(std::max(1, w_ - 1)) + shift, 0.0f,
                                            float(p.w - 1));
                const int x0 = std::min(int(fx), p.w - 1), x1 = std::min(x0 + 1, p.w - 1);
                const float tx = fx - float(x0);
                const float top = float(r0[x0]) + tx * (float(r0[x1]) - float(r0[x0]));
                const float bottom = float(r1[x0]) + tx * (float(r1[x1]) - float(r1[x0]));
                out[x] = clamp16(top + ty * (bottom - top));
            }
            return;
        }
        }
    }

    // Adds to the row's signal the blobs of the cells whose blobs reach row y:
    // a Gaussian spot of 2 to 10 samples' deviation in each cell, peaks of
    // 1,000 to 100,000 counts (the brightest saturate).
    void addBlobs(int y, float* signal) const
    {
        const int cellsAcross = (w_ + kCell - 1) / kCell;
        const int cy0 = std::max(0, y / kCell - 1), cy1 = std::min((h_ - 1) / kCell, y / kCell + 1);
        for (int cy = cy0; cy <= cy1; ++cy)
            for (int cx = 0; cx < cellsAcross; ++cx) {
                const std::uint64_t z = hashOf(0x5EED0000ull + std::uint64_t(cy) * 65536u + std::uint64_t(cx));
                const float sigma = 2.0f + float(z & 0xFF) * (8.0f / 255.0f);
                const float bx = float(cx * kCell) + float((z >> 8) & 0x7F);
                const float by = float(cy * kCell) + float((z >> 16) & 0x7F);
                const float peak = 1000.0f * std::pow(100.0f, float((z >> 24) & 0xFF) / 255.0f);
                const float dy = float(y) - by, reach = 3.0f * sigma;
                if (std::fabs(dy) > reach)
                    continue;
                const float inv = -1.0f / (2.0f * sigma * sigma);
                const float rowPeak = peak * std::exp(dy * dy * inv);
                const int x0 = std::max(0, int(bx - reach)), x1 = std::min(w_ - 1, int(bx + reach) + 1);
                for (int x = x0; x <= x1; ++x) {
                    const float dx = float(x) - bx;
                    signal[x] += rowPeak * std::exp(dx * dx * inv);
                }
            }
    }

    Kind kind_;
    int w_, h_;
    unsigned seed_;
    const Picture* picture_;
    std::vector<float> across_, down_;
};

} // namespace microscopeframes
