#version 130
#extension GL_ARB_texture_rectangle : enable
// Shows a turning frame's small picture, which lies spread over the turning target
// (render/tilespread.h), stretched over the view by stretchFactor with linear filtering between
// texel centres, clamped at its edges.
#include "tilespread.glsl"

uniform sampler2DRect turningPicture; // unit 7
uniform float stretchFactor;
uniform int spreadTiles;       // tiles of the target that hold pixels
uniform int spreadTilesPerRow; // tiles per row of the target
uniform ivec2 spreadPicture;   // the small picture's size in pixels

// Pixel p of the small picture, clamped to it, read where the spread put it.
vec4 turningTexel(ivec2 p)
{
    p = clamp(p, ivec2(0), spreadPicture - 1);
    int block = spreadBlockOf(p.x, p.y, spreadBlocksPerRow(spreadPicture.x));
    ivec2 t = ivec2(spreadTargetX(block, spreadTiles, spreadTilesPerRow, p.x),
                    spreadTargetY(block, spreadTiles, spreadTilesPerRow, p.y));
    return texture2DRect(turningPicture, vec2(t) + 0.5);
}

void main()
{
    vec2 u = gl_FragCoord.xy / stretchFactor - 0.5;
    ivec2 i = ivec2(floor(u));
    vec2 f = u - floor(u);
    gl_FragColor = mix(mix(turningTexel(i), turningTexel(i + ivec2(1, 0)), f.x),
                       mix(turningTexel(i + ivec2(0, 1)), turningTexel(i + ivec2(1, 1)), f.x), f.y);
}
