// Sampling a volume kept at a coarser level through its cache of full-resolution bricks
// (render/pagedvolume.h). The page table has one texel per brick of the data's grid: where its
// alpha is set, the brick lies in the atlas at the slot its red, green and blue give (slot
// coordinates / 255); elsewhere the level texture is sampled. A slot holds the brick's voxels and
// one more on each side, so linear filtering inside a slot reads what it would read in the data.
uniform sampler3D pagedAtlas; // unit 10: the slots, linear, clamped
uniform sampler3D pageTable;  // unit 11: RGBA8 per brick, nearest
uniform vec3 pagedSide;       // the data's sides in voxels
uniform float pagedBrick;     // voxels per brick side
uniform float pagedScale;     // the atlas's texel read as texel / 65535 times this is the value

float valueAt(vec3 p)
{
    // The data's edge voxels hold beyond their centres, as clamping to the edge gives them.
    vec3 v = clamp(p, 0.5 / pagedSide, 1.0 - 0.5 / pagedSide) * pagedSide;
    ivec3 b = min(ivec3(v / pagedBrick), textureSize(pageTable, 0) - ivec3(1));
    vec4 entry = texelFetch(pageTable, b, 0);
    if (entry.a < 0.5)
        return texture(sliceSampler, p).r * valueScale;
    vec3 slot = floor(entry.rgb * 255.0 + 0.5);
    vec3 t = slot * (pagedBrick + 2.0) + 1.0 + v - vec3(b) * pagedBrick;
    return texture(pagedAtlas, t / vec3(textureSize(pagedAtlas, 0))).r * pagedScale;
}

float rawAt(vec3 p)
{
    return valueAt(p) / valueScale;
}

vec3 volumeSize()
{
    return pagedSide;
}
