// The ray pass: one ray per pixel, from the entry point to the exit point of the clipped box,
// both read from the entry and exit textures as volume texture coordinates. castRay gives the
// ray's colour premultiplied by its opacity, for the view's frame or the refinement target, where
// the frames of a still view are averaged; or, for a turning frame, for the spread small picture.
// Its switches are arguments: the variants pass constants, and the code of the other kinds of
// picture falls away.
#include "raycommon.glsl"
// Pairs of cells where the table is flat: only in the variants built for them.
#ifndef RAY_PAIRS
#define RAY_PAIRS false
#endif
#include "tilespread.glsl"

uniform sampler2DRect texEntry;    // unit 0: entry points (rgb) and coverage (alpha)
uniform sampler2DRect texExit;     // unit 1: exit points

// A turning frame's small picture lies spread over its target in blocks, so that each of a
// software rasteriser's tiles holds an even share of it (render/tilespread.h has the layout and
// why). spreadTiles is 0 where the picture lies as it is.
uniform int spreadTiles;              // tiles of the target that hold pixels
uniform int spreadTilesPerRow;        // tiles per row of the target
uniform ivec2 spreadPicture;          // the small picture's size in pixels

// The pixel of the picture this fragment casts the ray of: its own, or in a spread target the
// one the layout put here; false where the target holds none.
bool picturePixel(out vec2 pixel)
{
    pixel = gl_FragCoord.xy;
    if (spreadTiles == 0)
        return true;
    ivec2 t = ivec2(gl_FragCoord.xy);
    int block = spreadBlockAt(t.x, t.y, spreadTiles, spreadTilesPerRow);
    int blocksPerRow = spreadBlocksPerRow(spreadPicture.x);
    ivec2 p = ivec2(spreadPictureX(block, blocksPerRow, t.x), spreadPictureY(block, blocksPerRow, t.y));
    pixel = vec2(p) + 0.5;
    return spreadHolds(spreadTileAt(t.x, t.y, spreadTilesPerRow), spreadTiles, p.x, p.y, spreadPicture.x,
                       spreadPicture.y);
}

// mode: 0 compositing, 1 maximum intensity projection, 2 averaging; lit: Blinn-Phong shading of
// compositing samples; frontToBack: the compositing order.
vec4 castRay(const int mode, const bool lit, const bool frontToBack)
{
    // The pixel's centre is the centre of its texel; the targets filter to the nearest texel.
    vec2 pixel;
    if (!picturePixel(pixel))
        discard;
    vec4 entry = texture2DRect(texEntry, pixel);
    if (entry.a == 0.0)
        discard; // not covered by the box
    vec3 exitPoint = texture2DRect(texExit, pixel).rgb;

    rayEntry = entry.rgb;
    vec3 span = exitPoint - rayEntry;
    rayLength = length(span * boxExtent);
    if (rayLength <= 0.0)
        discard; // a box of zero thickness
    rayDir = span / rayLength;
    cellStep = max(dz, MIN_STEP);

    float origin = unclippedEntry();
    firstEnd = origin + (floor(-origin / cellStep) + 1.0) * cellStep;
    // The last cell is allowed to be a hair longer than a step rather than leave a sliver of no
    // length behind it.
    cells = rayLength > firstEnd ? 1 + int(ceil((rayLength - firstEnd) / cellStep - 1.0e-4)) : 1;
    lastCell = cells - 1;
    jitter = fract(interleavedGradientNoise(floor(pixel)) + jitterOffset);
    dirPositive = step(vec3(0.0), rayDir);
    invDir = 1.0 / ((2.0 * dirPositive - 1.0) * max(abs(rayDir), vec3(1.0e-12)));
    lastBrick = textureSize(brickOccupancy, 0) - ivec3(1);
    latticeBase = int(floor(-origin / cellStep));
    // A pair then crosses at most one brick boundary per axis, so it lies in the neighbours of its
    // first cell's brick.
    pairing = RAY_PAIRS && mode == 0 && all(lessThanEqual(2.0 * cellStep * abs(rayDir) * brickScale, vec3(1.0)));
    flatFrom = pow(1.0 - FLAT_SPREAD, REFERENCE_STEP / cellStep);

    // Rays leap over the bricks at either end of the segment that cannot change them: cells
    // first..last are marched, the others lie in such bricks. Inside, the loops stay flat, which
    // on a rasteriser that predicates every branch costs less than leaping brick by brick.
    float len;
    int first = 0;
    int last = lastCell;
    if (skipping == 1) {
        for (int n = 0; n < MAX_LEAPS && first <= lastCell; ++n) {
            ivec3 b = brickOf(cellSample(first, len));
            int reach = leapReach(b, mode);
            if (reach == 0)
                break;
            first = leapForward(first, b - ivec3(reach - 1), b + ivec3(reach - 1));
        }
        for (int n = 0; n < MAX_LEAPS && last >= first; ++n) {
            ivec3 b = brickOf(cellSample(last, len));
            int reach = leapReach(b, mode);
            if (reach == 0)
                break;
            last = leapBackward(last, b - ivec3(reach - 1), b + ivec3(reach - 1));
        }
    }
    if (mode == 0 && first <= last) {
        // The cell before the first one marched has its sample in a brick leapt over, but a cell
        // longer than the brick's margin of one voxel reaches into the next brick, where the parts
        // of a split cell see what that brick shows: it is marched too (its own sample adds
        // nothing), and likewise the cell after the last one.
        first = max(first - 1, 0);
        last = min(last + 1, lastCell);
        // A leap ends at a pair's edge, so that leaping changes none of the pairs that marching makes.
        ivec2 u = unitOf(first, 0, lastCell);
        first = u.x;
        u = unitOf(last, 0, lastCell);
        last = u.x + u.y - 1;
    }
    // The two end cells, which the box or a clip plane cuts, are sampled as they are; the cells
    // between lie a whole step apart, cell i at lattice + i * stride. Computed from i, not added up
    // step by step, every sample lies where it lies whichever cell the ray begins with after a
    // leap.
    bool firstEndCell = first == 0 && first <= last;
    bool lastEndCell = last == lastCell && lastCell > 0 && first <= last;
    int from = max(first, 1);
    int to = min(last, lastCell - 1);
    vec3 stride = cellStep * rayDir;
    vec3 lattice = rayEntry + (firstEnd + (jitter - 1.0) * cellStep) * rayDir;
    if (mode == 1) {
        // Any value from LAST_ENTRY up looks up the last entry: nothing later can change the ray.
        // Leaping inside the segment over bricks whose largest value cannot raise the maximum's
        // entry was measured on llvmpipe and gained nothing: the brick look-up costs about as much
        // as the sample it saves, and a ray stopping early waits for its neighbours' rays anyway.
        // The largest texture value, scaled once at the end as every sample would be. From
        // stopAt up it scales to LAST_ENTRY or more whatever the rounding.
        float stopAt = LAST_ENTRY / valueScale * (1.0 + 1.0e-6);
        float raw = 0.0;
        for (int i = from; i <= to && raw < stopAt; ++i)
            raw = max(raw, rawAt(lattice + float(i) * stride));
        float largest = raw * valueScale;
        if (firstEndCell)
            largest = max(largest, valueAt(cellSample(0, len)));
        if (lastEndCell)
            largest = max(largest, valueAt(cellSample(lastCell, len)));
        vec4 c = classify(largest);
        return vec4(c.rgb * c.a, c.a);
    } else if (mode == 2) {
        // The mean along the whole clipped ray: each sample stands for its cell's length, and the
        // cells leapt over hold zeros.
        float sum = 0.0;
        if (firstEndCell)
            sum = valueAt(cellSample(0, len)) * len;
        if (lastEndCell)
            sum += valueAt(cellSample(lastCell, len)) * len;
        float inside = 0.0;
        for (int i = from; i <= to; ++i)
            inside += rawAt(lattice + float(i) * stride);
        sum += inside * valueScale * cellStep;
        vec4 c = classify(sum / rayLength);
        return vec4(c.rgb * c.a, c.a);
    } else {
        // Each mode of compositing has its own copy of the loop; the arguments are constants.
        vec4 ray;
        if (lit)
            ray = frontToBack ? composite(true, true, first, last, span) : composite(true, false, first, last, span);
        else
            ray = frontToBack ? composite(false, true, first, last, span) : composite(false, false, first, last, span);
        vec3 colour = ray.rgb;
        float opacity = ray.a;
        // A ray that is practically opaque counts as opaque, in both orders alike, so that what
        // front to back left out is filled with the colour seen so far rather than with black.
        if (opacity > OPAQUE_ENOUGH) {
            colour /= opacity;
            opacity = 1.0;
        }
        return vec4(colour, opacity);
    }
}
