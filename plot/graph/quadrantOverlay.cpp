/*
 * Turns a run-time pixel type code into a typed marking loop over two planes of n pixels.
 * paintQuadrant checks its arguments and picks the element type; runQuadrantJobs then fills one
 * job record on its stack and runs quadrantOverlayKernel once per job index. The jobs share that
 * record by reference and write disjoint ranges of marks, so they take no lock.
 */
#include "plot/graph/quadrantOverlay.h"

#include "platform/dispatch.h"
#include "plot/graph/plotDrawing.h"

namespace graph {

namespace {

template <class T>
void runQuadrantJobs(const void* xPlane, const void* yPlane, std::int64_t n, double tx, double ty, bool belowX,
                     bool belowY, std::uint32_t* marks, std::uint32_t markValue, bool clearOthers)
{
    const std::int64_t jobs = std::min<std::int64_t>(n, 2 * std::int64_t(processorCount()));
    QuadrantOverlayJob<T> job;
    // Rounded up so that the jobs cover the whole plane: 9 pixels in 8 jobs give chunk 2, so jobs
    // 0-3 take two pixels, job 4 takes one, and jobs 5-7 start past the end and return at once.
    job.chunk = (n + jobs - 1) / jobs;
    job.marks = marks;
    job.xPlane = static_cast<const T*>(xPlane);
    job.yPlane = static_cast<const T*>(yPlane);
    job.pixelCount = n;
    job.xThreshold = quadrantThreshold<T>(tx);
    job.yThreshold = quadrantThreshold<T>(ty);
    job.markValue = markValue;
    job.belowX = belowX;
    job.belowY = belowY;
    job.clearOthers = clearOthers;
    if (jobs == 1)
        quadrantOverlayKernel(job, 0);
    else
        kv::dispatch::parallelFor(std::size_t(jobs), [&job](std::size_t j) { quadrantOverlayKernel(job, std::int64_t(j)); });
}

} // namespace

bool paintQuadrant(int pixelType, const void* xPlane, const void* yPlane, std::int64_t n, double xThreshold,
                   double yThreshold, bool belowX, bool belowY, std::uint32_t* marks, std::uint32_t markValue, bool clearOthers)
{
    // Rejecting n <= 0 here also keeps the job count, a divisor in runQuadrantJobs, from becoming
    // zero or negative.
    if (n <= 0 || !xPlane || !yPlane || !marks)
        return false;
    switch (pixelType) {
    case 1: runQuadrantJobs<unsigned char>(xPlane, yPlane, n, xThreshold, yThreshold, belowX, belowY, marks, markValue, clearOthers); break;
    case 2:
    case 4:
    case 5: runQuadrantJobs<unsigned short>(xPlane, yPlane, n, xThreshold, yThreshold, belowX, belowY, marks, markValue, clearOthers); break;
    case 3: runQuadrantJobs<short>(xPlane, yPlane, n, xThreshold, yThreshold, belowX, belowY, marks, markValue, clearOthers); break;
    case 6: runQuadrantJobs<float>(xPlane, yPlane, n, xThreshold, yThreshold, belowX, belowY, marks, markValue, clearOthers); break;
    case 7: runQuadrantJobs<signed char>(xPlane, yPlane, n, xThreshold, yThreshold, belowX, belowY, marks, markValue, clearOthers); break;
    case 8: runQuadrantJobs<int>(xPlane, yPlane, n, xThreshold, yThreshold, belowX, belowY, marks, markValue, clearOthers); break;
    default: return false;
    }
    return true;
}

} // namespace graph
