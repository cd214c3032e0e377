// The surfaces of 10,000 particles drawn as the stack-surface window draws
// them, one draw call with its own 224-byte record each, next to one draw of
// all their triangles with the same shaders, buffers and window in the same
// OpenGL context (target: at most 3x). Run under xvfb-run (Mesa's software
// renderer).
#include <benchmark/benchmark.h>

#include "bench/benchMain.h"

#include <cstring>
#include <memory>
#include <vector>

#include "bench/benchGL.h"
#include "containers/matrix4x4.h"
#include "volume/display/Display3DMetalViewNS.h"
#include "volume/display/Display3DstructSkelton.h"
#include "volume/surface/StackSurface3DController.h"
#include "volume/surface/StackSurfaceMesh.h"

namespace {

// One Scene holds the OpenGL frame, the buffers with all particle meshes and the draw record, and
// both benchmarks share it. The meshes lie one after another with equal vertex counts, so a
// particle is a range of vertices and the whole scene is one longer range. A frame goes through
// begin(), then setDraw() before a draw call, then endFrame(). The scene can only be made once
// main has its QGuiApplication, and main destroys it before that object goes.
constexpr int kSide = 512, kParticles = 10000;

struct Scene {
    BenchGL frame{kSide};
    QOpenGLShaderProgram* program = nullptr;
    QOpenGLExtraFunctions* gl = nullptr;
    GLuint vao = 0, ssbo[2] = {0, 0}, ubo[2] = {0, 0};
    // One number serves all particles because every block has the same shape; the offsets of the
    // separate draws rest on this.
    std::int64_t perParticle = 0;  // vertices
    SSDrawUniforms draw{};
    bool ok = false;

    Scene()
    {
        // ok stays false on this early return, and both benchmarks then skip.
        if (!frame.ok || !(program = frame.program("SSVertexShader", "SSFragmentShader")))
            return;
        gl = frame.gl;
        // Each particle a 2 x 2 x 2 block of voxels: the triangles of its cells, 100 x 100 of them.
        std::vector<SSCompactTriangle> tris;
        std::vector<std::uint8_t> norms;
        for (int p = 0; p < kParticles; ++p) {
            // Blocks start 4 voxels apart and are 2 wide, so 2 empty voxels separate them: p = 0
            // covers x 2 to 3, p = 1 covers 6 to 7, and p = 250 starts at x = 202, y = 10. The
            // last ends at 399, inside the grid of 400.
            const int bx = 4 * (p % 100) + 2, by = 4 * (p / 100) + 2;
            auto in = [&](int x, int y, int z) { return x >= bx && x <= bx + 1 && y >= by && y <= by + 1 && z >= 2 && z <= 3; };
            SSCompactMesh mesh;
            for (int z = 1; z <= 3; ++z)
                for (int y = by - 1; y <= by + 1; ++y)
                    for (int x = bx - 1; x <= bx + 1; ++x) {
                        SSCubeCellRec c;
                        c.setCell(x, y, z, in);
                        marchingCubesCell(c);
                        for (int t = 0; t < c.triangleCount; ++t) {
                            float n[3][4];
                            cornerNormals(c, t, nullptr, nullptr, n);
                            mesh.appendTriangle(c.triangles[t], n);
                        }
                    }
            perParticle = std::int64_t(mesh.triangles.size()) * 3;
            // Appending in the order of p puts the first vertex of particle p at p * perParticle.
            tris.insert(tris.end(), mesh.triangles.begin(), mesh.triangles.end());
            // Each normal is packed into 7 bytes, lowest byte first, with no gap to the next one.
            for (const SSCompactNorm& n : mesh.norms)
                for (int b = 0; b < 7; ++b)
                    norms.push_back(std::uint8_t(n.bits >> (8 * b)));
        }
        // Rounds up to whole 32-bit words with 4 to 7 zero bytes after the last normal: 7 bytes
        // become 12, 8 also become 12.
        norms.resize((norms.size() + 7) / 4 * 4, 0);
        gl->glGenVertexArrays(1, &vao);
        gl->glGenBuffers(2, ssbo);
        gl->glGenBuffers(2, ubo);
        gl->glBindBuffer(GL_SHADER_STORAGE_BUFFER, ssbo[0]);
        // The 8 is the byte count of one triangle record and has to follow SSCompactTriangle if
        // that changes.
        gl->glBufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(tris.size() * 8), tris.data(), GL_STATIC_DRAW);
        gl->glBindBuffer(GL_SHADER_STORAGE_BUFFER, ssbo[1]);
        gl->glBufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(norms.size()), norms.data(), GL_STATIC_DRAW);
        SSEyeUniforms eye{};
        const float e[3] = {0, 0, 2.5f}, centre[3] = {0, 0, 0}, up[3] = {0, 1, 0};
        float V[16], P[16];
        lookAtMatrix(e, centre, up, V);
        perspectiveMatrix(45, 1, 0.01f, 100, P);
        matrixMultiply4x4(eye.viewProjection, P, V);
        // The same eye position as e above; the two have to change together.
        eye.eye[2] = 2.5f;
        eye.opacity = 1;
        gl->glBindBuffer(GL_UNIFORM_BUFFER, ubo[1]);
        gl->glBufferData(GL_UNIFORM_BUFFER, sizeof eye, &eye, GL_STATIC_DRAW);
        // The grid of 400 voxels a side centred, its side 1, z mirrored.
        identityMatrix4x4(draw.model);
        // Voxel 0 maps to -0.5 and voxel 200 to 200 / 400 - 0.5 = 0, which puts the grid around
        // the point the camera looks at.
        draw.model[0] = draw.model[5] = 1.0f / 400;
        draw.model[10] = -1.0f / 400;
        draw.model[12] = draw.model[13] = -0.5f;
        identityMatrix4x4(draw.scaleShift);
        // Sets elements 0, 5 and 10: the matrix is laid out with four floats to a column.
        for (int c = 0; c < 3; ++c)
            draw.normalMatrix[c * 4 + c] = 1;
        draw.lightingMode = 1;
        draw.shininess = 100;
        ok = true;
    }

    // Sets everything that stays the same within a frame. The record at binding 2 is left to
    // setDraw(), which has to run before the first draw.
    void begin()
    {
        frame.beginFrame();
        gl->glEnable(GL_DEPTH_TEST);
        gl->glEnable(GL_CULL_FACE);
        // Mirroring z in the model matrix reverses the winding of the triangles, so this and the
        // sign of draw.model[10] belong together; changing one alone would make culling drop the
        // opposite faces.
        gl->glFrontFace(GL_CW);
        program->bind();
        gl->glBindVertexArray(vao);
        gl->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, ssbo[0]);
        gl->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, ssbo[1]);
        gl->glBindBufferBase(GL_UNIFORM_BUFFER, 3, ubo[1]);
    }

    void setDraw(float r)
    {
        // Only this entry differs between particles. r runs from 0 to 0.95, so at most 972 is
        // subtracted; r = 0.5 gives 0x3C00 - 512 = 0x3A00.
        draw.color[0] = std::uint16_t(0x3C00 - std::uint16_t(r * 1024));
        gl->glBindBuffer(GL_UNIFORM_BUFFER, ubo[0]);
        // glBufferData gives the buffer new storage each time, so draws already issued keep the
        // record they were given.
        gl->glBufferData(GL_UNIFORM_BUFFER, sizeof draw, &draw, GL_STREAM_DRAW);
        gl->glBindBufferBase(GL_UNIFORM_BUFFER, 2, ubo[0]);
    }
};

// A global pointer rather than a static inside scene(), so that main can decide when it is
// destroyed.
std::unique_ptr<Scene> theScene;

Scene& scene()
{
    if (!theScene)
        theScene = std::make_unique<Scene>();
    return *theScene;
}

void BM_drawEachParticleWithItsOwnCall(benchmark::State& state)
{
    Scene& s = scene();
    if (!s.ok) {
        state.SkipWithError("no OpenGL 4.5 context (run under xvfb-run)");
        return;
    }
    for (auto _ : state) {
        s.begin();
        for (int p = 0; p < kParticles; ++p) {
            s.setDraw(float(p % 20) / 20);
            // The offset and the count are in vertices, not triangles.
            s.gl->glDrawArrays(GL_TRIANGLES, GLint(p * s.perParticle), GLsizei(s.perParticle));
        }
        s.frame.endFrame();
    }
    // kIsRate divides the iterations by the elapsed time, which gives frames per second.
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_drawAllTrianglesInOneCall(benchmark::State& state)
{
    Scene& s = scene();
    if (!s.ok) {
        state.SkipWithError("no OpenGL 4.5 context (run under xvfb-run)");
        return;
    }
    for (auto _ : state) {
        s.begin();
        // A single record for the whole frame, so all particles share one colour here.
        s.setDraw(0);
        s.gl->glDrawArrays(GL_TRIANGLES, 0, GLsizei(kParticles * s.perParticle));
        s.frame.endFrame();
    }
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_drawEachParticleWithItsOwnCall)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_drawAllTrianglesInOneCall)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const int st = runBenchmarks(argc, argv, "BM_drawAllTrianglesInOneCall: the same triangles in one draw call");
    // Released while app still exists, since the scene owns the OpenGL frame; left to static
    // destruction, it would outlive app.
    theScene.reset();
    return st;
}
