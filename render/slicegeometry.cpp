#include "render/slicegeometry.h"

SliceQuad computeSliceQuad(int direction, uint16_t sliceIndex, uint16_t dimX, uint16_t dimY, uint16_t dimZ)
{
    SliceQuad quad;
    uint16_t d, a, b;
    switch (direction) {
    case 0: d = dimX; a = dimY; b = dimZ; break;
    case 1: d = dimY; a = dimX; b = dimZ; break;
    case 2: d = dimZ; a = dimX; b = dimY; break;
    default: return quad;
    }
    quad.valid = true;

    const float w = d > 0 ? (static_cast<float>(sliceIndex) + 0.5f) / static_cast<float>(d) : 0.5f;
    const float ha = a > b ? 1.0f : (b > 0 ? static_cast<float>(a) / static_cast<float>(b) : 1.0f);
    const float hb = b > a ? 1.0f : (a > 0 ? static_cast<float>(b) / static_cast<float>(a) : 1.0f);

    const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const float xy[4][2] = {{-ha, -hb}, {ha, -hb}, {ha, hb}, {-ha, hb}};
    for (int i = 0; i < 4; ++i) {
        const float u = uv[i][0], v = uv[i][1];
        float *t = quad.texCoord[i];
        switch (direction) {
        case 0: t[0] = w; t[1] = u; t[2] = v; break;
        case 1: t[0] = u; t[1] = w; t[2] = v; break;
        default: t[0] = u; t[1] = v; t[2] = w; break;
        }
        quad.position[i][0] = xy[i][0];
        quad.position[i][1] = xy[i][1];
        quad.position[i][2] = 0.0f;
    }
    return quad;
}
