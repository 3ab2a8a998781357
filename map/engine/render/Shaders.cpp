#include "map/engine/render/Shaders.h"

#include <algorithm>

namespace vesk::map::engine::shaders {

// Logarithmic depth comes in two forms. Exact: the vertex stage passes
// 1 + eye distance and the fragment stage writes log2 of it, scaled so that
// the far distance reaches 1. At the vertices: the vertex stage puts that
// depth of each vertex in its clip position and the rasteriser interpolates
// it across the triangle; the fragment stage writes no depth, so the
// depth test runs before it and hidden fragments are never shaded. Across
// a triangle whose eye distances lie within a small fraction of each other
// the two differ by a far smaller fraction of the distance (see
// detail::depthAtVertices).

const char *const kTerrainVertexHead = R"(#version 410 core
layout(location = 0) in vec3 a_position;
layout(location = 4) in vec2 a_overlay0;
layout(location = 5) in vec2 a_overlay1;
layout(location = 6) in vec2 a_geo;
layout(location = 7) in float a_shade;
uniform mat4 u_modelView;
uniform mat4 u_projection;
uniform float u_logFc;
centroid out vec2 v_overlay0;
centroid out vec2 v_overlay1;
centroid out vec2 v_geo;
centroid out float v_shade;
)";

const char *const kTerrainVertexMain = R"(void main() {
    vec4 clip = u_projection * (u_modelView * vec4(a_position, 1.0));
    v_overlay0 = a_overlay0;
    v_overlay1 = a_overlay1;
    v_geo = a_geo;
    v_shade = a_shade;
)";

std::string terrainVertex(bool fragmentDepth)
{
    std::string text = kTerrainVertexHead;
    if (fragmentDepth)
        text += "out float v_logz;\n";
    text += kTerrainVertexMain;
    if (fragmentDepth)
        text += "    v_logz = 1.0 + max(clip.w, 0.0);\n";
    else
        text += "    clip.z = (log2(1.0 + max(clip.w, 0.0)) * u_logFc - 1.0) * clip.w;\n";
    return text + "    gl_Position = clip;\n}\n";
}

// The terrain fragment stage comes in variants, one for each number of
// overlays a tile draws (0 to 8) and each pair of drapes shown: a software
// rasteriser runs every texture fetch of a shader on every fragment, taken
// branch or not, so a variant holds exactly the fetches its tiles need.
// terrainFragment writes a variant's overlay and drape calls, one a line,
// after this text, then the colour and, in the exact form, the depth.
const char *const kTerrainFragmentBody = R"(
centroid in vec2 v_overlay0;
centroid in vec2 v_overlay1;
centroid in vec2 v_geo;
centroid in float v_shade;
uniform vec4 u_base;
uniform int u_count;
uniform int u_uvSet[8];
uniform vec4 u_transScale[8];
uniform float u_opacity[8];
uniform int u_premul[8];
uniform int u_vibrant[8];
uniform sampler2D u_tex0;
uniform sampler2D u_tex1;
uniform sampler2D u_tex2;
uniform sampler2D u_tex3;
uniform sampler2D u_tex4;
uniform sampler2D u_tex5;
uniform sampler2D u_tex6;
uniform sampler2D u_tex7;
uniform int u_drapeOn[2];
uniform vec4 u_drapeBox[2];
uniform sampler2D u_drape0;
uniform sampler2D u_drape1;
uniform float u_hillshade;
uniform float u_vibrance;
out vec4 o_colour;

vec3 overlay(vec3 c, int i, sampler2D tex) {
    vec2 uv = (u_uvSet[i] == 0 ? v_overlay0 : v_overlay1) * u_transScale[i].zw + u_transScale[i].xy;
    // An overlay image covers its square up to a fraction of a texel (its
    // area is snapped to whole texels of its source), so a tile's edge may
    // lie just beyond it: within one texel the image's edge still holds.
    vec2 slack = max(vec2(0.0005), 1.0 / vec2(textureSize(tex, 0)));
    if (any(lessThan(uv, -slack)) || any(greaterThan(uv, vec2(1.0) + slack)))
        return c;
    vec4 s = texture(tex, vec2(uv.x, 1.0 - uv.y));
    vec3 rgb = s.rgb;
    if (u_vibrant[i] == 1) {
        float grey = 0.2126 * rgb.r + 0.7152 * rgb.g + 0.0722 * rgb.b;
        rgb = clamp(mix(vec3(grey), rgb, u_vibrance), 0.0, 1.0);
    }
    float k = clamp(s.a * u_opacity[i], 0.0, 1.0);
    if (u_premul[i] == 1)
        return c * (1.0 - k) + rgb * u_opacity[i];
    return mix(c, rgb, k);
}

vec3 drape(int i, vec3 c, sampler2D tex) {
    vec4 box = u_drapeBox[i];
    vec2 uv = (v_geo - box.xy) / (box.zw - box.xy);
    if (uv.x < 0.0 || uv.x > 1.0 || uv.y < 0.0 || uv.y > 1.0)
        return c;
    vec4 s = texture(tex, vec2(uv.x, 1.0 - uv.y));
    return mix(c, s.rgb, s.a);
}

void main() {
    vec3 c = u_base.rgb;
)";

std::string terrainFragment(int overlays, bool drape0, bool drape1, bool fragmentDepth)
{
    std::string text = "#version 410 core\n";
    if (fragmentDepth)
        text += "in float v_logz;\nuniform float u_logFc;\n";
    text += kTerrainFragmentBody;
    for (int i = 0; i < std::min(overlays, 8); ++i) {
        const std::string n = std::to_string(i);
        text += "    c = overlay(c, " + n + ", u_tex" + n + ");\n";
    }
    text += "    c *= clamp(mix(1.0, v_shade, u_hillshade), 0.55, 1.25);\n";
    if (drape0)
        text += "    c = drape(0, c, u_drape0);\n";
    if (drape1)
        text += "    c = drape(1, c, u_drape1);\n";
    text += "    o_colour = vec4(c, 1.0);\n";
    if (fragmentDepth)
        text += "    gl_FragDepth = log2(v_logz) * u_logFc * 0.5;\n";
    return text + "}\n";
}

const char *const kModelVertex = R"(#version 410 core
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec4 a_colour;
layout(location = 3) in vec2 a_uv;
uniform mat4 u_modelView;
uniform mat4 u_projection;
uniform mat3 u_normalMatrix;
uniform float u_pointSize;
out vec3 v_normal;
out vec4 v_colour;
out vec2 v_uv;
out float v_logz;
void main() {
    vec4 clip = u_projection * (u_modelView * vec4(a_position, 1.0));
    gl_Position = clip;
    gl_PointSize = u_pointSize;
    v_logz = 1.0 + max(clip.w, 0.0);
    v_normal = u_normalMatrix * a_normal;
    v_colour = a_colour;
    v_uv = a_uv;
}
)";

// Model colours as glTF gives them: base colour factors and vertex colours
// are linear, base colour textures sRGB-encoded. They are multiplied in
// linear terms and the product is encoded for the framebuffer, which shows
// its values as sRGB. Models whose colours are the display's own values
// (u_displayColours 1: the program's own scenes) are multiplied as they
// are. The sun's shading then scales the display colour.
const char *const kModelFragment = R"(#version 410 core
in vec3 v_normal;
in vec4 v_colour;
in vec2 v_uv;
in float v_logz;
uniform vec4 u_baseColour;
uniform int u_hasColour;
uniform int u_hasTexture;
uniform int u_lit;
uniform int u_mask;
uniform int u_displayColours;
uniform int u_points;
uniform float u_pointSize;
uniform float u_pixelSpread;
uniform float u_alphaCutoff;
uniform float u_opacity;
uniform vec3 u_sunView;
uniform sampler2D u_texture;
uniform float u_logFc;
out vec4 o_colour;
vec3 srgbToLinear(vec3 c) {
    return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), step(vec3(0.04045), c));
}
vec3 linearToSrgb(vec3 c) {
    c = clamp(c, 0.0, 1.0);
    return mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), c));
}
void main() {
    vec4 c = u_baseColour;
    if (u_hasColour == 1)
        c *= v_colour;
    if (u_hasTexture == 1) {
        vec4 t = texture(u_texture, v_uv);
        if (u_displayColours == 0)
            t.rgb = srgbToLinear(t.rgb);
        c *= t;
    }
    if (u_mask == 1 && c.a < u_alphaCutoff)
        discard;
    if (u_displayColours == 0)
        c.rgb = linearToSrgb(c.rgb);
    if (u_lit == 1) {
        vec3 n = normalize(v_normal);
        if (!gl_FrontFacing)
            n = -n;
        c.rgb *= 0.55 + 0.45 * max(dot(n, u_sunView), 0.0);
    }
    c.a *= u_opacity;
    o_colour = c;
    // A point is drawn as a cone pointing at the eye: one pixel's span of
    // eye distance deeper for each pixel from its centre (u_pixelSpread:
    // the span per metre of distance). Where the points of a dense cloud
    // overlap, each pixel shows the point whose centre is nearest to it.
    float logz = v_logz;
    if (u_points == 1)
        logz += length(gl_PointCoord - vec2(0.5)) * u_pointSize * (v_logz - 1.0) * u_pixelSpread;
    gl_FragDepth = log2(logz) * u_logFc * 0.5;
}
)";

const char *const kLineVertex = R"(#version 410 core
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_colour;
layout(location = 3) in vec2 a_line;
out vec2 v_uv;
out vec4 v_colour;
out vec2 v_line;
out float v_depth;
void main() {
    gl_Position = vec4(a_position.xy, 0.0, 1.0);
    v_depth = a_position.z;
    v_uv = a_uv;
    v_colour = a_colour;
    v_line = a_line;
}
)";

const char *const kLineFragment = R"(#version 410 core
in vec2 v_uv;
in vec4 v_colour;
in vec2 v_line;
in float v_depth;
uniform float u_halfWidth;
uniform vec2 u_dash;
out vec4 o_colour;
void main() {
    float coverage = clamp(u_halfWidth + 0.5 - abs(v_line.y), 0.0, 1.0);
    if (u_dash.x > 0.0 && mod(v_line.x, u_dash.x + u_dash.y) > u_dash.x)
        discard;
    vec4 c = vec4(v_colour.rgb, v_colour.a * coverage);
    if (c.a <= 0.0)
        discard;
    o_colour = c;
    gl_FragDepth = clamp(v_depth, 0.0, 1.0);
}
)";

// Symbols: four vertices per symbol, its screen corners in NDC (top left,
// top right, bottom right, bottom left), drawn as two triangles whose
// texture corners follow from the vertex number. One plain indexed draw
// takes thousands of symbols: a software rasteriser shades their vertices
// in batches rather than running its pipeline once per symbol. The only
// value carried to the fragments is the texture position, so it keeps one
// interpolant per triangle.
const char *const kSpriteVertex = R"(#version 410 core
layout(location = 0) in vec2 a_corner;
uniform vec4 u_uvBox; // the texture's left, top, right and bottom at the corners
out vec2 v_uv;
void main() {
    int k = gl_VertexID & 3; // the corner: each symbol's four start at a multiple of four
    gl_Position = vec4(a_corner, 0.0, 1.0);
    v_uv = vec2(k == 1 || k == 2 ? u_uvBox.z : u_uvBox.x, k >= 2 ? u_uvBox.w : u_uvBox.y);
}
)";

// A sample of alpha 0.003 or less writes nothing: it gives a colour of
// alpha 0, which the blend leaves the pixel as it was under, rather than
// being discarded, so that a software rasteriser may take the symbols by
// its plain path for textured rectangles.
const char *const kSpriteFragment = R"(#version 410 core
in vec2 v_uv;
uniform sampler2D u_texture;
out vec4 o_colour;
void main() {
    vec4 c = texture(u_texture, v_uv);
    o_colour = c.a <= 0.003 ? vec4(0.0) : c;
}
)";

// The symbol layer copied back over the framebuffer: one triangle over the
// whole view, each pixel (every sample of it) taking the layer's texel
// under it, without blending.
const char *const kSymbolLayerVertex = R"(#version 410 core
void main() {
    vec2 p = gl_VertexID == 0 ? vec2(-1.0, -1.0) : (gl_VertexID == 1 ? vec2(3.0, -1.0) : vec2(-1.0, 3.0));
    gl_Position = vec4(p, 0.0, 1.0);
}
)";

const char *const kSymbolLayerFragment = R"(#version 410 core
uniform sampler2D u_layer;
out vec4 o_colour;
void main() {
    o_colour = texelFetch(u_layer, ivec2(gl_FragCoord.xy), 0);
}
)";

// The sky lies on the far plane (depth 1), so drawn with the depth test
// after the surfaces it shades only the pixels they left uncovered.
const char *const kSkyVertex = R"(#version 410 core
out vec2 v_ndc;
void main() {
    vec2 p = gl_VertexID == 0 ? vec2(-1.0, -1.0) : (gl_VertexID == 1 ? vec2(3.0, -1.0) : vec2(-1.0, 3.0));
    v_ndc = p;
    gl_Position = vec4(p, 1.0, 1.0);
}
)";

// Single scattering in kilometres: Rayleigh and Mie along the view ray,
// with light rays towards the sun, then the sun disc and stars above the
// horizon.
const char *const kSkyFragment = R"(#version 410 core
in vec2 v_ndc;
uniform vec3 u_right;
uniform vec3 u_up;
uniform vec3 u_forward;
uniform vec2 u_tan;
uniform vec3 u_eyeKm;
uniform vec3 u_sun;
uniform vec3 u_clear;
out vec4 o_colour;

const float PI = 3.14159265358979;
const float PLANET = 6371.0;
const float ATMOSPHERE = 6471.0;
const vec3 RAYLEIGH = vec3(0.0055, 0.013, 0.0224);
const float MIE = 0.021;
const float HR = 8.0;
const float HM = 1.2;
const float G = 0.758;
const float SUN = 22.0;

vec2 sphere(vec3 o, vec3 d, float r) {
    float b = dot(d, o);
    float q = dot(o, o) - r * r;
    float disc = b * b - q;
    if (disc < 0.0)
        return vec2(1e9, -1e9);
    float s = sqrt(disc);
    return vec2(-b - s, -b + s);
}

void main() {
    vec3 d = normalize(u_forward + u_right * v_ndc.x * u_tan.x + u_up * v_ndc.y * u_tan.y);
    vec3 colour = vec3(0.0);
    bool ground = false;
    vec2 air = sphere(u_eyeKm, d, ATMOSPHERE);
    if (air.x <= air.y) {
        float start = max(air.x, 0.0);
        float end = air.y;
        vec2 planet = sphere(u_eyeKm, d, PLANET);
        if (planet.x <= planet.y && planet.x > 0.0) {
            end = min(end, planet.x);
            ground = true;
        }
        if (end > start) {
            float s = (end - start) / 14.0;
            float mu = dot(d, u_sun);
            float phaseR = 3.0 / (16.0 * PI) * (1.0 + mu * mu);
            float phaseM = 3.0 / (8.0 * PI) * ((1.0 - G * G) * (1.0 + mu * mu)) /
                           (pow(1.0 + G * G - 2.0 * G * mu, 1.5) * (2.0 + G * G));
            float depthR = 0.0;
            float depthM = 0.0;
            vec3 totalR = vec3(0.0);
            vec3 totalM = vec3(0.0);
            for (int i = 0; i < 14; ++i) {
                vec3 p = u_eyeKm + d * (start + s * (float(i) + 0.5));
                float h = length(p) - PLANET;
                float dr = exp(-h / HR) * s;
                float dm = exp(-h / HM) * s;
                depthR += dr;
                depthM += dm;
                vec2 lightAir = sphere(p, u_sun, ATMOSPHERE);
                float ls = lightAir.y / 6.0;
                float lightR = 0.0;
                float lightM = 0.0;
                bool shadowed = false;
                for (int j = 0; j < 6; ++j) {
                    vec3 q = p + u_sun * (ls * (float(j) + 0.5));
                    float lh = length(q) - PLANET;
                    if (lh < 0.0) {
                        shadowed = true;
                        break;
                    }
                    lightR += exp(-lh / HR) * ls;
                    lightM += exp(-lh / HM) * ls;
                }
                if (!shadowed) {
                    vec3 attenuation = exp(-(MIE * (depthM + lightM) + RAYLEIGH * (depthR + lightR)));
                    totalR += dr * attenuation;
                    totalM += dm * attenuation;
                }
            }
            vec3 light = SUN * (phaseR * RAYLEIGH * totalR + phaseM * MIE * totalM);
            colour = 1.0 - exp(-light);
        }
    }
    if (!ground) {
        colour += vec3(1.0, 0.96, 0.88) * smoothstep(0.99990, 0.99996, dot(d, u_sun));
        vec3 cell = floor(d * 420.0);
        vec3 p = fract(cell * 0.3183099 + vec3(0.1, 0.2, 0.3));
        p *= 17.0;
        float hash = fract(p.x * p.y * p.z * (p.x + p.y + p.z));
        if (hash > 0.9975) {
            float t = (hash - 0.9975) / 0.0025;
            float luminance = 0.3 * colour.r + 0.59 * colour.g + 0.11 * colour.b;
            colour += vec3((0.75 + 0.25 * t) * clamp(1.0 - 6.0 * luminance, 0.0, 1.0) * t);
        }
    } else {
        colour = mix(u_clear, colour, 0.6);
    }
    o_colour = vec4(max(colour, u_clear), 1.0);
}
)";

} // namespace vesk::map::engine::shaders
