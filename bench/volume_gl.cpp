// A drawing pass of the stacked-plane 3-D view with 100 textured planes of
// 512 x 512 pixels (the program's texture shaders, textures and quads, a
// perspective camera and a rotation), next to a frame that is only cleared and swapped, in the
// same run, window and OpenGL context. Run under xvfb-run (Mesa's software
// renderer): the target is a frame rate of at least 0.1 times the empty one.
#include <benchmark/benchmark.h>

#include "bench/benchMain.h"

#include <QImage>

#include <cmath>
#include <memory>
#include <vector>

#include "bench/benchGL.h"
#include "containers/matrix4x4.h"
#include "volume/display/Display3DstructSkelton.h"

namespace {

constexpr int kSide = 512, kPlanes = 100;

struct Scene {
    BenchGL gl{kSide};
    QOpenGLShaderProgram* program = nullptr;
    std::vector<GLuint> textures;
    TexturedQuad quad;
    bool ok = false;

    Scene()
    {
        if (!gl.ok || !(program = gl.program("QDTTextureVertexShader", "QDTTextureFragmentShader")))
            return;
        // The planes' pictures made into textures as the 3-D views make them.
        QImage picture(kSide, kSide, QImage::Format_RGBA8888);
        for (int k = 0; k < kPlanes; ++k) {
            std::uint8_t* px = picture.bits();
            for (std::size_t i = 0, n = std::size_t(kSide) * kSide * 4; i < n; ++i)
                px[i] = std::uint8_t((i * 7 + std::size_t(k) * 13) & 255);
            textures.push_back(textureFromPicture(*gl.gl, picture));
        }
        ok = true;
    }
    ~Scene()
    {
        if (ok && gl.makeCurrent())
            quad.release(*gl.gl);
    }

    void drawScene()
    {
        QOpenGLExtraFunctions* f = gl.gl;
        gl.beginFrame();
        float V[16], P[16], R[16], M[16];
        const float eye[3] = {0, 0, 2}, centre[3] = {0, 0, 0}, up[3] = {0, 1, 0};
        lookAtMatrix(eye, centre, up, V);
        perspectiveMatrix(60, 1, 0.01f, 100, P);
        identityMatrix4x4(R);
        matrix4Rotate(R, R, 0, 1, 0, -0.5f);
        matrix4Rotate(R, R, 1, 0, 0, -0.5f);
        matrixMultiply4x4(M, P, V);
        matrixMultiply4x4(M, M, R);
        f->glDisable(GL_DEPTH_TEST);
        f->glEnable(GL_BLEND);
        f->glBlendFunc(GL_SRC_COLOR, GL_ONE);
        program->bind();
        const float uv[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        for (int k = 0; k < kPlanes; ++k) {
            const float z = -(k - kPlanes / 2) * 0.8f / kPlanes;
            const float quadCorners[4][4] = {{-0.4f, 0.4f, z, 0}, {0.4f, 0.4f, z, 0}, {-0.4f, -0.4f, z, 0}, {0.4f, -0.4f, z, 0}};
            quad.draw(*f, *program, quadCorners, uv, M, textures[std::size_t(k)]);
        }
        program->release();
        gl.endFrame();
    }
};

// Made after the application object and destroyed before it, with its context.
std::unique_ptr<Scene> theScene;

Scene& scene()
{
    if (!theScene)
        theScene = std::make_unique<Scene>();
    return *theScene;
}

void BM_drawScene100Planes(benchmark::State& state)
{
    Scene& s = scene();
    if (!s.ok) {
        state.SkipWithError("no OpenGL 4.5 context (run under xvfb-run)");
        return;
    }
    for (auto _ : state)
        s.drawScene();
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_emptyFrameClearAndSwap(benchmark::State& state)
{
    Scene& s = scene();
    if (!s.ok) {
        state.SkipWithError("no OpenGL 4.5 context (run under xvfb-run)");
        return;
    }
    for (auto _ : state) {
        s.gl.beginFrame();
        s.gl.endFrame();
    }
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_drawScene100Planes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_emptyFrameClearAndSwap)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const int st = runBenchmarks(argc, argv, "BM_emptyFrameClearAndSwap: a frame only cleared and swapped, same window and context");
    theScene.reset();
    return st;
}
