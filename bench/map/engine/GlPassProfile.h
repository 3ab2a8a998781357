#pragma once

// Where a frame's GPU time and fragments go, pass by pass. While a profile is
// recording, every draw call of the renderer runs inside three GL queries: a
// timer (GL_TIME_ELAPSED), the samples that passed the depth test
// (GL_SAMPLES_PASSED) and the fragment shader invocations
// (GL_FRAGMENT_SHADER_INVOCATIONS_ARB, when the driver offers pipeline
// statistics); the drawing thread's CPU time inside the call is counted
// too (on a software rasteriser: its vertex processing and binning, which
// run on the calling thread, apart from the rasterising threads). The draws are told apart by the program in use; terrain
// draws given whole are split into their surface and their skirts, which
// the terrain mesh stores after the surface's triangles; those given in
// runs (the tile partly in view) count as surface.
//
// The profile swaps the loader's entry points for its own wrappers, so it
// works with any code that draws through the same GL loader; one profile at
// a time, made on the GL thread once the entry points are loaded.

#include <glad/gl.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace vesk::bench {

class GlPassProfile {
public:
    enum Pass { Sky, Terrain, Skirts, Models, Lines, Other, PassCount };
    static constexpr std::array<const char *, PassCount> kNames{"sky", "terrain", "skirts", "models", "lines", "other"};

    struct Figures {
        double milliseconds = 0.0;
        double samplesPassed = 0.0;
        double shaded = 0.0;
        double draws = 0.0;
        double vertices = 0.0;
        double submitMilliseconds = 0.0; // the drawing thread's CPU time inside the draw calls
    };

    GlPassProfile()
    {
        s_self = this;
        m_useProgram = glad_glUseProgram;
        m_drawElements = glad_glDrawElements;
        m_drawArrays = glad_glDrawArrays;
        m_multiDrawElements = glad_glMultiDrawElements;
        glad_glUseProgram = &useProgram;
        glad_glDrawElements = &drawElements;
        glad_glDrawArrays = &drawArrays;
        glad_glMultiDrawElements = &multiDrawElements;
        GLint count = 0;
        glGetIntegerv(GL_NUM_EXTENSIONS, &count);
        for (GLint i = 0; i < count; ++i) {
            const auto *name = reinterpret_cast<const char *>(glGetStringi(GL_EXTENSIONS, GLuint(i)));
            if (name && std::string(name) == "GL_ARB_pipeline_statistics_query")
                m_statistics = true;
        }
    }
    ~GlPassProfile()
    {
        glad_glUseProgram = m_useProgram;
        glad_glDrawElements = m_drawElements;
        glad_glDrawArrays = m_drawArrays;
        glad_glMultiDrawElements = m_multiDrawElements;
        for (const Pending &p : m_pending)
            glDeleteQueries(3, p.queries.data());
        s_self = nullptr;
    }
    GlPassProfile(const GlPassProfile &) = delete;
    GlPassProfile &operator=(const GlPassProfile &) = delete;

    // Starts or stops recording; the figures add up over the recorded frames.
    void record(bool on) { m_recording = on; }
    // Reads back the queries of the draws recorded so far (waits for the GPU).
    void collect()
    {
        for (const Pending &p : m_pending) {
            GLuint64 nanoseconds = 0, passed = 0, shaded = 0;
            glGetQueryObjectui64v(p.queries[0], GL_QUERY_RESULT, &nanoseconds);
            glGetQueryObjectui64v(p.queries[1], GL_QUERY_RESULT, &passed);
            if (m_statistics)
                glGetQueryObjectui64v(p.queries[2], GL_QUERY_RESULT, &shaded);
            Figures &f = m_figures[size_t(p.pass)];
            f.milliseconds += double(nanoseconds) / 1e6;
            f.samplesPassed += double(passed);
            f.shaded += double(shaded);
            glDeleteQueries(3, p.queries.data());
        }
        m_pending.clear();
    }
    const Figures &figures(Pass pass) const { return m_figures[size_t(pass)]; }
    bool countsShading() const { return m_statistics; }

private:
    static constexpr GLenum kShaderInvocations = 0x82F4; // GL_FRAGMENT_SHADER_INVOCATIONS_ARB

    struct Pending {
        Pass pass;
        std::array<GLuint, 3> queries{};
    };

    static void GLAD_API_PTR useProgram(GLuint program)
    {
        GlPassProfile &self = *s_self;
        self.m_useProgram(program);
        self.m_pass = self.passOf(program);
    }
    static void GLAD_API_PTR drawElements(GLenum mode, GLsizei count, GLenum type, const void *offset)
    {
        GlPassProfile &self = *s_self;
        if (!self.m_recording)
            return self.m_drawElements(mode, count, type, offset);
        const GLsizei surface = self.m_pass == Terrain ? terrainSurface(count) : 0;
        if (surface == 0) {
            self.m_figures[size_t(self.m_pass)].vertices += count;
            return self.measured(self.m_pass, [&] { self.m_drawElements(mode, count, type, offset); });
        }
        self.m_figures[Terrain].vertices += surface;
        self.m_figures[Skirts].vertices += count - surface;
        const size_t size = type == GL_UNSIGNED_SHORT ? 2 : type == GL_UNSIGNED_BYTE ? 1 : 4;
        self.measured(Terrain, [&] { self.m_drawElements(mode, surface, type, offset); });
        self.measured(Skirts, [&] {
            self.m_drawElements(mode, count - surface, type, static_cast<const char *>(offset) + size_t(surface) * size);
        });
    }
    // The runs of a terrain draw that leaves out chunks outside the view:
    // counted as the surface's, skirts and all.
    static void GLAD_API_PTR multiDrawElements(GLenum mode, const GLsizei *counts, GLenum type, const void *const *offsets,
                                               GLsizei runs)
    {
        GlPassProfile &self = *s_self;
        if (!self.m_recording)
            return self.m_multiDrawElements(mode, counts, type, offsets, runs);
        for (GLsizei i = 0; i < runs; ++i)
            self.m_figures[size_t(self.m_pass)].vertices += counts[i];
        self.measured(self.m_pass, [&] { self.m_multiDrawElements(mode, counts, type, offsets, runs); });
    }
    static void GLAD_API_PTR drawArrays(GLenum mode, GLint first, GLsizei count)
    {
        GlPassProfile &self = *s_self;
        if (!self.m_recording)
            return self.m_drawArrays(mode, first, count);
        self.m_figures[size_t(self.m_pass)].vertices += count;
        self.measured(self.m_pass, [&] { self.m_drawArrays(mode, first, count); });
    }

    // The surface's index count of a terrain mesh of `count` indices: rows
    // of 64 cells (6 indices each) and skirts along the four edges; 0 when
    // the count fits no such mesh.
    static GLsizei terrainSurface(GLsizei count)
    {
        for (GLsizei rows = 2; rows <= 80; ++rows) {
            const GLsizei surface = (rows - 1) * 64 * 6;
            const GLsizei skirts = 2 * 64 * 6 + 2 * (rows - 1) * 6;
            if (surface + skirts == count)
                return surface;
        }
        return 0;
    }

    template <typename Draw>
    void measured(Pass pass, Draw draw)
    {
        Pending p{pass, {}};
        ++m_figures[size_t(pass)].draws;
        glGenQueries(3, p.queries.data());
        glBeginQuery(GL_TIME_ELAPSED, p.queries[0]);
        glBeginQuery(GL_SAMPLES_PASSED, p.queries[1]);
        if (m_statistics)
            glBeginQuery(kShaderInvocations, p.queries[2]);
        const double start = threadCpuMilliseconds();
        draw();
        m_figures[size_t(pass)].submitMilliseconds += threadCpuMilliseconds() - start;
        if (m_statistics)
            glEndQuery(kShaderInvocations);
        glEndQuery(GL_SAMPLES_PASSED);
        glEndQuery(GL_TIME_ELAPSED);
        m_pending.push_back(p);
    }

    static double threadCpuMilliseconds()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    }

    Pass passOf(GLuint program)
    {
        if (program == 0)
            return Other;
        const auto known = m_programs.find(program);
        if (known != m_programs.end())
            return known->second;
        return m_programs[program] = kindOf(program);
    }
    static Pass kindOf(GLuint program)
    {
        if (glGetUniformLocation(program, "u_eyeKm") >= 0)
            return Sky;
        if (glGetUniformLocation(program, "u_normalMatrix") >= 0)
            return Models;
        if (glGetUniformLocation(program, "u_halfWidth") >= 0)
            return Lines;
        if (glGetUniformLocation(program, "u_hillshade") >= 0)
            return Terrain;
        return Other;
    }

    static inline GlPassProfile *s_self = nullptr;
    PFNGLUSEPROGRAMPROC m_useProgram = nullptr;
    PFNGLDRAWELEMENTSPROC m_drawElements = nullptr;
    PFNGLMULTIDRAWELEMENTSPROC m_multiDrawElements = nullptr;
    PFNGLDRAWARRAYSPROC m_drawArrays = nullptr;
    bool m_statistics = false;
    bool m_recording = false;
    Pass m_pass = Other;
    std::vector<Pending> m_pending;
    std::map<GLuint, Pass> m_programs;
    std::array<Figures, PassCount> m_figures{};
};

} // namespace vesk::bench
