#pragma once
// The records through which the stack surface analysis hands its results to
// the stack-surface window: the geometry of one analysis, the per-particle
// objects the window lists, draws and picks, and the per-channel results.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "containers/geometry.h"
#include "platform/value.h"
#include "volume/surface/StackSurfaceMesh.h"

// The geometry of one analysis.
struct StacuSurfaceResultRec {
    std::int32_t method = 0;
    vec2<std::int32_t> binxy{0, 0};
    vec3<std::int32_t> rawdim{0, 0, 0};
    vec3<std::int32_t> bindim{0, 0, 0};
    vec3<double> voxelUm{0, 0, 0};
    vec3<double> dimUm{1, 1, 1};
    vec2<std::int32_t> xrange{0, 0}, yrange{0, 0};
    vec2<std::int64_t> frRange{0, 0}, zrange{0, 0}, zaxisRange{0, 0};
    // A copy of the window's parameters when the analysis started; null for none.
    kv::Value param;

    StacuSurfaceResultRec() = default;
    // Copies take a deep copy of the parameters: no two records share them.
    StacuSurfaceResultRec(const StacuSurfaceResultRec& o) { *this = o; }
    StacuSurfaceResultRec& operator=(const StacuSurfaceResultRec& o);
    ~StacuSurfaceResultRec() = default;
};

// The time-course statistics of a particle's voxel count or summed signal.
struct StackSurfaceStatistics {
    double timeToPeak = 0, halfMaxTimeBeforePeak = 0, halfMaxTimeAfterPeak = 0, totalSignal = 0,
           totalSignalAtPeak = 0;
    vec2<double> centerTime0{0, 0}, centerTimeEnd{0, 0}, centerAtPeak{0, 0};
};

// A picking ray in model (voxel) coordinates: origin and unit direction.
struct SurfaceRay {
    std::array<float, 3> origin{0, 0, 0}, direction{0, 0, 0};
};

// One particle of a channel's result.
struct StackSurfaceParticleInfo {
    std::atomic<bool> isShow{true};
    std::int64_t totalPix = 0;
    double startTime = 0, duration = 0;
    StackSurfaceStatistics pix, signal;
    double timeToTopPix = 0, toppixVal = 0;
    vec2<std::int32_t> toppix{0, 0};
    std::int32_t pixnAtSignalPeak = 0;
    std::int64_t vertexListOfs = 0, trivertN = 0;
    // The voxels as runs along x: x bits 0-15, y 16-31, z 32-47, run length 48-63.
    std::vector<std::uint64_t> particleChunks;

    // The distance along the ray to the nearest circumscribed sphere of one of
    // the particle's triangles in the vertex buffer; -1 when the ray misses all.
    double hittest(const SurfaceRay& ray, const SSCompactTriangle* buf, std::int64_t triangleCount) const;
};

using ParticleRef = std::shared_ptr<StackSurfaceParticleInfo>;

// The result of one channel.
struct StackSurfaceChannelResult {
    kv::Value chanParam;  // the channel's parameters this result was made with
    std::vector<ParticleRef> particles;
    // The surface of every particle: one triangle record each, and 7 bytes of
    // corner normals per triangle (16 placeholder bytes without illumination).
    std::shared_ptr<const std::vector<SSCompactTriangle>> vertexBuffer;
    std::shared_ptr<const std::vector<std::uint8_t>> normBuffer;
    // The list view showing the channel (the window's), and the selected particles.
    void* outlineView = nullptr;
    std::optional<std::set<std::uint64_t>> selected;
};

using ChannelResultRef = std::shared_ptr<StackSurfaceChannelResult>;
using StackSurfaceChannels = std::map<std::string, ChannelResultRef>;

// The results of all channels, "chan%ld" by channel index, and with the atlas
// restriction on, the same computed without it.
struct StackSurfaceResultDic {
    StackSurfaceChannels channels;
    std::shared_ptr<StackSurfaceChannels> wholeStructure;
};

std::string channelResultKey(long channel);
// A copy of a value that shares nothing with it, made by a keyed-archive round trip.
kv::Value archivedCopy(const kv::Value& v);
