// A drawing pass of the stacked-plane 3-D view with 100 textured planes of
// 512 x 512 pixels (the program's texture shaders, a perspective camera and
// a rotation), next to a frame that is only cleared and finished, in the
// same run and the same OpenGL context. Run under xvfb-run (Mesa's software
// renderer): the target is a frame rate of at least 0.1 times the empty one.
#include <benchmark/benchmark.h>

#include "bench/benchMain.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>

#include <cmath>
#include <memory>
#include <vector>

#include "containers/matrix4x4.h"
#include "volume/display/Display3DMetalViewNS.h"
#include "volume/display/Display3DstructSkelton.h"

namespace {

constexpr int kSide = 512, kPlanes = 100;

struct Scene {
    QOffscreenSurface surface;
    QOpenGLContext context;
    std::unique_ptr<QOpenGLFramebufferObject> fbo;
    std::unique_ptr<QOpenGLShaderProgram> program;
    std::vector<GLuint> textures;
    GLuint vao = 0, vbo[2] = {0, 0};
    QOpenGLExtraFunctions* gl = nullptr;
    bool ok = false;

    Scene()
    {
        QSurfaceFormat f;
        f.setVersion(4, 5);
        f.setProfile(QSurfaceFormat::CoreProfile);
        context.setFormat(f);
        surface.setFormat(f);
        surface.create();
        if (!context.create() || !context.makeCurrent(&surface))
            return;
        gl = context.extraFunctions();
        QOpenGLFramebufferObjectFormat ff;
        ff.setAttachment(QOpenGLFramebufferObject::Depth);
        fbo = std::make_unique<QOpenGLFramebufferObject>(kSide, kSide, ff);
        program = std::make_unique<QOpenGLShaderProgram>();
        ok = program->addShaderFromSourceCode(QOpenGLShader::Vertex, Display3DMetalView::shaderSource("QDTTextureVertexShader")) &&
             program->addShaderFromSourceCode(QOpenGLShader::Fragment, Display3DMetalView::shaderSource("QDTTextureFragmentShader")) &&
             program->link();
        textures.resize(kPlanes);
        gl->glGenTextures(kPlanes, textures.data());
        std::vector<std::uint8_t> px(std::size_t(kSide) * kSide * 4);
        for (int k = 0; k < kPlanes; ++k) {
            for (std::size_t i = 0; i < px.size(); ++i)
                px[i] = std::uint8_t((i * 7 + std::size_t(k) * 13) & 255);
            gl->glBindTexture(GL_TEXTURE_2D, textures[std::size_t(k)]);
            gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSide, kSide, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
            gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        }
        gl->glGenVertexArrays(1, &vao);
        gl->glBindVertexArray(vao);
        gl->glGenBuffers(2, vbo);
        const float uv[8] = {0, 0, 1, 0, 0, 1, 1, 1};
        gl->glBindBuffer(GL_ARRAY_BUFFER, vbo[1]);
        gl->glBufferData(GL_ARRAY_BUFFER, sizeof uv, uv, GL_STATIC_DRAW);
        gl->glEnableVertexAttribArray(1);
        gl->glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
        gl->glBindBuffer(GL_ARRAY_BUFFER, vbo[0]);
        gl->glEnableVertexAttribArray(0);
        gl->glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 16, nullptr);
    }

    void clearFrame()
    {
        fbo->bind();
        gl->glViewport(0, 0, kSide, kSide);
        gl->glClearColor(0, 0, 0, 1);
        gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    void drawScene()
    {
        clearFrame();
        float V[16], P[16], R[16], M[16];
        const float eye[3] = {0, 0, 2}, centre[3] = {0, 0, 0}, up[3] = {0, 1, 0};
        lookAtMatrix(eye, centre, up, V);
        perspectiveMatrix(60, 1, 0.01f, 100, P);
        identityMatrix4x4(R);
        matrix4Rotate(R, R, 0, 1, 0, -0.5f);
        matrix4Rotate(R, R, 1, 0, 0, -0.5f);
        matrixMultiply4x4(M, P, V);
        matrixMultiply4x4(M, M, R);
        gl->glDisable(GL_DEPTH_TEST);
        gl->glEnable(GL_BLEND);
        gl->glBlendFunc(GL_SRC_COLOR, GL_ONE);
        program->bind();
        gl->glUniformMatrix4fv(program->uniformLocation("transform"), 1, GL_FALSE, M);
        gl->glBindVertexArray(vao);
        gl->glBindBuffer(GL_ARRAY_BUFFER, vbo[0]);
        for (int k = 0; k < kPlanes; ++k) {
            const float z = -(k - kPlanes / 2) * 0.8f / kPlanes;
            const float quad[16] = {-0.4f, 0.4f, z, 0, 0.4f, 0.4f, z, 0, -0.4f, -0.4f, z, 0, 0.4f, -0.4f, z, 0};
            gl->glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
            gl->glBindTexture(GL_TEXTURE_2D, textures[std::size_t(k)]);
            gl->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
        program->release();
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
    for (auto _ : state) {
        s.drawScene();
        s.gl->glFinish();
    }
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_emptyFrameClearAndFinish(benchmark::State& state)
{
    Scene& s = scene();
    if (!s.ok) {
        state.SkipWithError("no OpenGL 4.5 context (run under xvfb-run)");
        return;
    }
    for (auto _ : state) {
        s.clearFrame();
        s.gl->glFinish();
    }
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_drawScene100Planes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_emptyFrameClearAndFinish)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const int st = runBenchmarks(argc, argv, "BM_emptyFrameClearAndFinish: a frame only cleared and finished, same context");
    if (theScene) {
        theScene->context.makeCurrent(&theScene->surface);
        theScene->fbo.reset();
        theScene->program.reset();
        theScene->context.doneCurrent();
    }
    theScene.reset();
    return st;
}
