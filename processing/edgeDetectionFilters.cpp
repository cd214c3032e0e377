#include "processing/edgeDetectionFilters.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <exception>
#include <cmath>
#include <cstring>

namespace {

double number(const kv::Value& p, const char* key)
{
    const kv::Value* v = p.find(key);
    return v ? v->doubleValue() : 0.0;
}

int integer(const kv::Value& p, const char* key)
{
    const kv::Value* v = p.find(key);
    return v ? int(v->longLongValue()) : 0;
}

int cvDepth(std::int32_t pixelType)
{
    switch (pixelType) {
    case 1: return CV_8U;
    case 2:
    case 4:
    case 5: return CV_16U;
    case 3: return CV_16S;
    case 6: return CV_32F;
    case 7: return CV_8S;
    case 8: return CV_32S;
    default: return -1;
    }
}

int bytesOf(int depth)
{
    return depth == CV_8U || depth == CV_8S ? 1 : depth == CV_16U || depth == CV_16S ? 2 : 4;
}

// The mean of the n planes as floats.
cv::Mat averaged(const void* source, std::int64_t n, std::int64_t planeBytes, int depth, int w, int h)
{
    cv::Mat sum = cv::Mat::zeros(h, w, CV_64F), plane;
    const auto* p = static_cast<const unsigned char*>(source);
    for (std::int64_t k = 0; k < n; ++k) {
        const cv::Mat view(h, w, depth, const_cast<unsigned char*>(p + k * planeBytes),
                           std::size_t(w) * std::size_t(bytesOf(depth)));
        view.convertTo(plane, CV_64F);
        sum += plane;
    }
    cv::Mat mean;
    sum.convertTo(mean, CV_32F, 1.0 / double(n));
    return mean;
}

// Canny's edges from float derivatives: they are scaled into 16-bit integers
// (with the thresholds) when they would not fit.
cv::Mat cannyEdges(const cv::Mat& image, double low, double high, int aperture)
{
    cv::Mat dx, dy;
    cv::Sobel(image, dx, CV_32F, 1, 0, aperture);
    cv::Sobel(image, dy, CV_32F, 0, 1, aperture);
    double lo = 0, hi = 0, lo2 = 0, hi2 = 0;
    cv::minMaxLoc(dx, &lo, &hi);
    cv::minMaxLoc(dy, &lo2, &hi2);
    const double largest = std::max({std::abs(lo), std::abs(hi), std::abs(lo2), std::abs(hi2)});
    const double scale = largest > 32767.0 ? 32767.0 / largest : 1.0;
    cv::Mat dx16, dy16, edges;
    dx.convertTo(dx16, CV_16S, scale);
    dy.convertTo(dy16, CV_16S, scale);
    cv::Canny(dx16, dy16, edges, low * scale, high * scale, false);
    return edges;
}

}  // namespace

bool edgeDetectionFilter(std::int32_t kind, const kv::Value& params, const void* source, std::int64_t n,
                         std::int64_t planeBytes, std::int32_t pixelType, void* output, std::int32_t outputType,
                         std::int32_t width, std::int32_t height)
{
    const int depth = cvDepth(pixelType), outDepth = cvDepth(outputType);
    if (kind < 15 || kind > 17 || depth < 0 || outDepth < 0 || !source || !output || n <= 0 || width <= 0 ||
        height <= 0)
        return false;
    try {
        const cv::Mat image = averaged(source, n, planeBytes, depth, width, height);
        cv::Mat result;
        if (kind == 15) {
            cv::Sobel(image, result, CV_32F, integer(params, "sobelDx"), integer(params, "sobelDy"),
                      integer(params, "sobelKsize"));
        } else if (kind == 16) {
            cv::Laplacian(image, result, CV_32F, integer(params, "laplacianApertureSize"));
        } else {
            result = cannyEdges(image, number(params, "cannyMinThres"), number(params, "cannyMaxThres"),
                                integer(params, "cannyApertureSize"));
        }
        cv::Mat out(height, width, outDepth, output, std::size_t(width) * std::size_t(bytesOf(outDepth)));
        result.convertTo(out, outDepth);  // rounded and saturated to the output's range
        return out.data == output;
    } catch (const std::exception&) {
        // OpenCV's errors (cv::Exception is one), caught by their base: the
        // library is opened at its first call, and its type information is
        // not reachable before.
        return false;
    }
}
