// The terrain variants' shader text: which overlays and drapes each calls,
// in which order, and where each form puts its depth.
#include "map/engine/render/Shaders.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace vesk::map::engine;

// A terrain variant calls the overlay of each slot it draws, in slot order
// with the slot's own sampler, then shades, then calls the drapes shown,
// and only then writes the colour and, in the exact form of the depth, the
// depth; no other slot or drape is read. The vertex stage of the exact form
// hands the fragments the eye distance; the other puts the depth in the
// clip position.
TEST(TerrainFragment, VariantsCallExactlyTheirOverlaysAndDrapesInOrder)
{
    struct Case {
        int overlays;
        bool drape0;
        bool drape1;
        bool fragmentDepth;
    };
    const Case cases[] = {{0, false, false, true}, {0, false, false, false}, {1, false, false, true}, {3, true, false, false},
                          {5, false, true, true},  {8, true, true, false},   {8, false, false, true}};
    for (const Case &c : cases) {
        const std::string text = shaders::terrainFragment(c.overlays, c.drape0, c.drape1, c.fragmentDepth);
        const std::string name = std::to_string(c.overlays) + (c.drape0 ? " drape0" : "") + (c.drape1 ? " drape1" : "") +
                                 (c.fragmentDepth ? " exact depth" : " depth at vertices");
        EXPECT_EQ(text.rfind("#version 410 core\n", 0), 0u) << name;
        size_t at = text.find("vec3 c = u_base.rgb;");
        ASSERT_NE(at, std::string::npos) << name;
        // A call the variant makes stands after the one before it; one it
        // does not make is nowhere in the text.
        const auto expectCall = [&](bool made, const std::string &call) {
            const size_t found = text.find(call);
            if (!made) {
                EXPECT_EQ(found, std::string::npos) << name << ": " << call;
                return;
            }
            ASSERT_NE(found, std::string::npos) << name << ": " << call;
            EXPECT_GT(found, at) << name << ": " << call;
            at = found;
        };
        for (int i = 0; i < 8; ++i)
            expectCall(i < c.overlays, "c = overlay(c, " + std::to_string(i) + ", u_tex" + std::to_string(i) + ");");
        expectCall(true, "c *= clamp(mix(1.0, v_shade, u_hillshade), 0.55, 1.25);");
        expectCall(c.drape0, "c = drape(0, c, u_drape0);");
        expectCall(c.drape1, "c = drape(1, c, u_drape1);");
        expectCall(true, "o_colour = vec4(c, 1.0);");
        expectCall(c.fragmentDepth, "gl_FragDepth = log2(v_logz) * u_logFc * 0.5;");
        EXPECT_EQ(text.find("#if"), std::string::npos) << name;
        EXPECT_EQ(text.find("gl_FragDepth") != std::string::npos, c.fragmentDepth) << name;

        const std::string vertex = shaders::terrainVertex(c.fragmentDepth);
        EXPECT_EQ(vertex.find("v_logz = 1.0 + max(clip.w, 0.0);") != std::string::npos, c.fragmentDepth) << name;
        EXPECT_EQ(vertex.find("clip.z = (log2(1.0 + max(clip.w, 0.0)) * u_logFc - 1.0) * clip.w;") != std::string::npos,
                  !c.fragmentDepth)
            << name;
        if (!c.fragmentDepth)
            EXPECT_LT(vertex.find("clip.z ="), vertex.find("gl_Position = clip;")) << name;
    }
}

} // namespace
