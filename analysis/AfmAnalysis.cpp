#include "analysis/AfmAnalysis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "analysis/watershed.h"
#include "bridges/igor.h"
#include "foundation/log.h"
#include "foundation/stringf.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/resultSequence.h"
#include "image/tools/ResultImage.h"
#include "platform/status.h"

std::int32_t afmAnalysisCount = 0;

double afmSimplexConstant()
{
    const double r = std::sqrt(11.0);
    return (r - 1) / (10 + r - 1);
}

double AfmAnalysis::surface(const double* p, double x, double y)
{
    return p[0] + p[1] * x + p[2] * x * x + p[3] * x * x * x + p[4] * y + p[5] * y * y + p[6] * y * y * y +
           p[7] * x * y + p[8] * x * y * y + p[9] * x * y * y * y;
}

int AfmAnalysis::loadFrame(SeqImage& image)
{
    source = &image;
    const rectT<int> r = image.firstSubRect();
    width = std::abs(r.s.x);
    height = std::abs(r.s.y);
    const void* pixels = image.correctedFramePixels(0, 0, 0, 0);
    if (!pixels || width <= 0 || height <= 0)
        return kStatusError;
    data.assign(std::size_t(width) * std::size_t(height), 0.0);
    visitPixels(image.pixelType_(), pixels, [&](const auto* px) {
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = double(px[i]);
    });
    return 0;
}

double AfmAnalysis::objective(const double* q) const
{
    // the column terms once per evaluation, the row polynomials once per row
    std::vector<double> column(static_cast<std::size_t>(width));
    for (std::int32_t x = 0; x < width; ++x)
        column[std::size_t(x)] = q[1] * x + q[2] * double(x) * x + q[3] * double(x) * x * x;
    double f = 0;
    for (std::int32_t y = 0; y < height; ++y) {
        const double yy = double(y) * y;
        const double row = q[0] + q[4] * y + q[5] * yy + q[6] * yy * y;
        const double slope = q[7] * y + q[8] * yy + q[9] * yy * y;
        const std::size_t base = std::size_t(y) * std::size_t(width);
        for (std::int32_t x = 0; x < width; ++x) {
            const std::size_t i = base + std::size_t(x);
            if (!allPixels) {
                const double h = selectionHeights ? double(selectionHeights[i]) : data[i];
                if (!(h <= threshold))
                    continue;
            }
            const double d = row + column[std::size_t(x)] + slope * x - data[i];
            f += d * d;
        }
    }
    return f;
}

void AfmAnalysis::fitSurface(bool all)
{
    allPixels = all ? 1 : 0;
    // the substrate pixels are chosen on the heights the result image shows, when there is one
    selectionHeights = !all && resultImage ? static_cast<const float*>(resultImage->frameData(0, 0, 0, 0)) : nullptr;
    double sum = 0;
    for (double v : data)
        sum += v;
    p[0] = data.empty() ? 0 : sum / double(data.size());
    constexpr int N = 10;
    using Vertex = std::array<double, N>;
    std::array<Vertex, N + 1> v;
    std::array<double, N + 1> fv;
    const double c = afmSimplexConstant();
    for (int i = 0; i <= N; ++i)
        for (int j = 0; j < N; ++j)
            v[i][j] = p[j] + (i == 0 ? 0.0 : (j == i - 1 ? 2.0 : c * 2.0));
    for (int i = 0; i <= N; ++i)
        fv[i] = objective(v[i].data());
    iterations = 0;
    int best = 0, worst = 0, second = 0;
    auto rank = [&] {
        best = worst = 0;
        for (int i = 1; i <= N; ++i) {
            if (fv[i] < fv[best])
                best = i;
            if (fv[i] > fv[worst])
                worst = i;
        }
        second = best;
        for (int i = 0; i <= N; ++i)
            if (i != worst && fv[i] > fv[second])
                second = i;
    };
    rank();
    for (; iterations < 20000; ++iterations) {
        bool close = true;
        for (int j = 0; j < N && close; ++j)
            close = std::fabs(v[best][j] - v[worst][j]) <= 1e-14;
        if (close || fv[best] == fv[worst])
            break;
        Vertex centroid{};
        for (int i = 0; i <= N; ++i)
            if (i != worst)
                for (int j = 0; j < N; ++j)
                    centroid[j] += v[i][j] / N;
        Vertex r;
        for (int j = 0; j < N; ++j)
            r[j] = 2 * centroid[j] - v[worst][j];
        const double fr = objective(r.data());
        if (fr < fv[best]) {
            Vertex e;
            for (int j = 0; j < N; ++j)
                e[j] = centroid[j] + 2 * (r[j] - centroid[j]);
            const double fe = objective(e.data());
            if (fe < fr) {
                v[worst] = e;
                fv[worst] = fe;
            } else {
                v[worst] = r;
                fv[worst] = fr;
            }
        } else if (fr <= fv[second]) {
            v[worst] = r;
            fv[worst] = fr;
        } else {
            if (fr < fv[worst]) {
                v[worst] = r;
                fv[worst] = fr;
            }
            // halfway towards the best vertex until it does better than before, or no longer moves
            const double before = fv[worst];
            for (;;) {
                Vertex m;
                bool moved = false;
                for (int j = 0; j < N; ++j) {
                    m[j] = (v[worst][j] + v[best][j]) / 2;
                    moved = moved || m[j] != v[worst][j];
                }
                v[worst] = m;
                fv[worst] = objective(m.data());
                if (fv[worst] < before || !moved)
                    break;
            }
        }
        rank();
    }
    for (int j = 0; j < N; ++j)
        p[j] = v[best][j];
    residual = fv[best];
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            data[std::size_t(y) * std::size_t(width) + std::size_t(x)] -= surface(p, x, y);
}

int AfmAnalysis::showResult()
{
    if (!source)
        return kStatusError;
    if (!resultImage) {
        auto image = std::make_unique<SeqImage>();
        if (const int st = image->setupFormat(source->binning, 6, width, height, 1, 1, 1))
            return st;
        for (std::size_t k = 0; k < std::size(source->displayRanges); ++k)
            image->displayRanges[k] = source->displayRanges[k];
        image->setLutIndex(8001, 8001);
        image->setZoomPercent(source->zoomPercent, false);
        BioImage* made = image.get();
        // 50 points right of the source window and 50 points down, as large as the image needs.
        rectT<double> placement = resultPlacementBelowRight(*source, 50);
        placement.s = {0, 0};
        showResultImage(std::move(image), "AFM 3rd poly filtered", source->window() ? &placement : nullptr);
        resultImage = made;
    }
    auto* out = static_cast<float*>(resultImage->frameData(0, 0, 0, 0));
    if (!out)
        return kStatusError;
    for (std::size_t i = 0; i < data.size(); ++i)
        out[i] = float(data[i]);
    resultImage->needsRender = 1;
    resultImage->setNeedsDisplayInRect(nullptr);
    return 0;
}

int AfmAnalysis::sendHistogram(const char* suffix)
{
    // Igor Pro has no build here: without one the analysis goes on without its waves.
    if (!igor::channel().available() || !source)
        return 0;
    const std::string name = stringf("%s_%s", source->dataIdText().substr(0, 10).c_str(), suffix);
    igor::Wave w;
    if (const int st = igor::makeWave(w, name, data.data(), std::int64_t(data.size()), "", "", false, 1, 0, 0, 0))
        return st;
    if (const int st = igor::sendToIgor(w, true))
        return st;
    const std::string hist = w.name + "_hist";
    return igor::send(stringf("Make /O %s;Histogram /B=1 %s,%s;Display %s;ModifyGraph mode =5", hist.c_str(),
                              w.name.c_str(), hist.c_str(), hist.c_str()));
}

std::vector<float> AfmAnalysis::particleMaxima(SeqImage* boundaryOwner)
{
    std::vector<float> heights(data.begin(), data.end());
    ParticleAnalysis particles;
    watershedParticleAnalysis(matT<float>(heights.data(), width, height), &particles, true, 0, 0.95, 4);
    if (boundaryOwner && particles.volume.data())
        boundaryOwner->roiMaskGrid = matT<unsigned char>(particles.volume.data(), particles.volume.w_,
                                                          particles.volume.h_, particles.volume.strideX_);
    std::vector<float> maxima;
    for (std::int64_t i = 0; i < particles.particles.count(); ++i) {
        const heapT<vec3<short>>& list = *particles.particles.at(i);
        float m = 0;
        for (std::int64_t k = 0; k < list.count(); ++k)
            m = std::max(m, heights[std::size_t(list.data()[k].y) * std::size_t(width) + std::size_t(list.data()[k].x)]);
        maxima.push_back(m);
    }
    return maxima;
}

std::int64_t AfmAnalysis::substratePixelCount() const
{
    const float* heights = resultImage ? static_cast<const float*>(resultImage->frameData(0, 0, 0, 0)) : nullptr;
    std::int64_t n = 0;
    for (std::size_t i = 0; i < data.size(); ++i)
        if ((heights ? double(heights[i]) : data[i]) <= threshold)
            ++n;
    return n;
}

int finishAfmAnalysis(AfmAnalysis& afm)
{
    // The surface has ten terms: fewer substrate pixels leave it undetermined,
    // and the "flattened" heights would be the fit's arbitrary values.
    if (const std::int64_t n = afm.substratePixelCount(); n < AfmAnalysis::kSurfaceTerms) {
        kv::log::printText(true, stringf("AFM analysis: only %lld pixels lie at or below the threshold %.1f, fewer "
                                         "than the %d terms of the surface fit. The image was not flattened; "
                                         "choose a higher threshold.\n",
                                         static_cast<long long>(n), afm.threshold, AfmAnalysis::kSurfaceTerms));
        return kStatusCancelled;  // ends as a cancel does: the log has said why, no second alert
    }
    afm.fitSurface(false);  // the substrate pixels by the threshold
    afm.showResult();
    afm.sendHistogram("finalFitAllPix");
    SeqImage* owner = afm.resultImage ? dynamic_cast<SeqImage*>(afm.resultImage) : afm.source;
    const std::vector<float> maxima = afm.particleMaxima(owner);
    if (afm.source)
        afm.source->setNeedsDisplayInRect(nullptr);
    const std::int32_t n = afmAnalysisCount++;
    if (!igor::channel().available()) {
        // The flattened image is shown; what only Igor Pro receives is told missing.
        kv::log::printText(true, "AFM analysis: Igor Pro is not found in this computer. The height histograms and "
                                 "the particle heights were not sent.\n");
        return 0;
    }
    if (!afm.source)
        return 0;
    igor::Wave w;
    const std::string name = stringf("%s_AFMmaxval%d", afm.source->dataIdText().substr(0, 10).c_str(), int(n));
    if (igor::makeWave(w, name, maxima.data(), std::int64_t(maxima.size()), "", "", false, 1, 0, 0, 0) != 0 ||
        igor::sendToIgor(w, true) != 0)
        return 0;  // the transfer reported its failure
    const std::string hist = w.name + "_hist";
    igor::send(stringf("Make /O %s;Histogram /B=1 %s,%s;Display %s;ModifyGraph mode=5, rgb=(0,0,0)", hist.c_str(),
                       w.name.c_str(), hist.c_str(), hist.c_str()));
    return 0;
}
