// The common part of the ray programs: the sample lattice along a ray, the leaps over empty
// bricks, classification, shading and compositing. Included by the ray pass (raypass.glsl); the
// view resolves the #include lines when it reads the sources.
//
// Lengths along a ray are measured in box space: texture coordinates times boxExtent, the box's
// proportions (voxel counts times voxel spacing, longest side 1), so a step means the same
// distance in every direction.
//
// Where the samples lie. The ray is cut into cells of length dz on a lattice that starts where the
// ray enters the whole, unclipped box, so a clip plane only shortens the cells at the two ends of
// the sampled segment and never moves a sample between them: cutting away empty space changes no
// pixel. The two end cells are usually shorter than dz; their opacity is corrected for their own
// length. Every cell is sampled at the same fraction of its length, the jitter: a fixed
// per-pixel pattern (interleaved gradient noise) shifted by jitterOffset, which the refinement
// frames of a still view vary. Without jitter every ray would sample at the same phase relative
// to the box, and a sharp surface would show the phase as rings; with it, a single frame shows
// fine noise instead, and averaged frames converge to the picture of a much finer step.
//
// One sample per cell is too few where an edge sharper than the step crosses the ray: whichever
// sample falls on it decides how much of it is seen, and a single frame comes out brighter or
// darker than a fine step's. Compositing therefore samples a cell in parts of about a quarter of a
// voxel, at the same fraction of each, where its opacity differs much from a neighbour's (composite). Both
// compositing orders visit exactly the same cells, in opposite order, and split the same ones.
//
// Loops run over cell indices, so a leap over cells known to be empty is a jump of the index.
// llvmpipe runs this on the CPU with every branch predicated, so each mode, order and shading
// choice has its own loop and the loops carry nothing that could be decided once per ray.

// The volume (the name is older than the ray programs): normalised voxel values.
uniform sampler3D sliceSampler;    // unit 2: the volume, linear, clamped
uniform sampler1D transferSampler; // unit 3: 4096 RGBA entries, nearest, clamped

uniform float dz;           // ray step in box space
uniform vec3 boxExtent;     // box size per texture coordinate unit (longest axis 1)
uniform float jitterOffset; // shift of the per-pixel jitter for this refinement frame, 0..1

// Texture values times valueScale are the normalised values (twelve-bit data are stored as raw x 16).
uniform float valueScale;

// Empty-space skipping over bricks of brickSize^3 voxels (render/brickgrid.h). A sample at
// texture coordinate p lies in brick floor(p * brickScale); each brick's range covers every voxel
// that linear interpolation reads anywhere inside it, so a leap over a brick that cannot matter
// changes no pixel.
uniform int skipping;              // 1: leap over bricks; 0 when the brick textures are not ready
uniform sampler3D brickRange;      // unit 4: per brick (least, largest) texture value / 65535
uniform sampler3D brickOccupancy;  // unit 5: 1 where the transfer table shows something in the brick
uniform vec3 brickScale;           // volume size / brick size
// How flat the table is over a brick's values and its neighbours': 1 - the spread of opacity and
// premultiplied colour there (render/brickgrid.h, flatness); 0 when the texture is empty.
uniform sampler3D brickFlat;       // unit 9
// How far a ray may leap from a brick (render/brickgrid.h, leapDistances), times 1/255: red for
// compositing, green for the maximum and the mean. 0 where the brick can change the ray; d where
// no brick within d - 1 of it along each axis can, so a ray leaves that whole cube in one leap.
uniform sampler3D brickLeap;       // unit 12
// Where the table's spread over a brick is at most this for a cell of REFERENCE_STEP (the same
// spread of opacity, corrected to the ray's cells, for other steps), one sample stands for two
// cells. Jitter spreads that sample evenly over both cells, so the frames of a still view
// average to the mean of both, off by about the square of the spread; a single frame is off by
// at most the spread, as noise.
const float FLAT_SPREAD = 0.04;

// Beyond this opacity what lies behind cannot change the 8-bit picture any more.
const float OPAQUE_ENOUGH = 1.0 - 1.0 / 255.0;
// Every value from here up looks up the last of the 4096 entries.
const float LAST_ENTRY = 4095.0 / 4096.0;
// Bricks leapt over at each end of a ray at most: more than any ray crosses.
const int MAX_LEAPS = 2048;
// The step the transfer table's opacities are meant for (the start step, REFERENCE_STEP, made by
// the view); other lengths are corrected to it, so the step changes quality and speed, not brightness.
#include "viewdefaults.glsl"
// Guards against a zero or negative step, which would never end the ray.
const float MIN_STEP = 1.0e-4;
// A cell of no length must still give a defined opacity: pow(0, 0) is undefined.
const float MIN_CELL = 1.0e-7;

const float AMBIENT = 0.3;
const float DIFFUSE = 0.7;
const float SPECULAR = 0.3;
const float SHININESS = 24.0; // shade() raises to this power by squaring
// Below this difference of values between neighbours there is no surface to shade.
const float MIN_GRADIENT = 1.0e-3;

// The ray, set up once per pixel by main.
vec3 rayEntry;   // clipped entry point, texture coordinates
vec3 rayDir;     // texture coordinates per unit of box length
float rayLength; // box length of the clipped segment
float cellStep;  // cell length (dz, kept above MIN_STEP)
float firstEnd;  // where the first cell ends: the first lattice point after the entry, in (0, cellStep]
int cells;       // number of cells
int lastCell;    // cells - 1
float jitter;    // fraction of each cell's length at which it is sampled

int latticeBase;   // the index of cell 0 on the lattice of the whole, unclipped box
bool pairing;      // two cells are no longer than a brick along any axis: pairs may be made
float flatFrom;    // the least brickFlat value that pairs cells at this step
vec3 invDir;       // 1 / rayDir, finite
vec3 dirPositive;  // 1 per axis where the ray runs towards higher coordinates, else 0
ivec3 lastBrick;   // the highest brick index per axis

// Cell i covers [firstEnd + (i - 1) cellStep, firstEnd + i cellStep], cut to the segment
// [0, rayLength] (only the first and the last cell can be cut; the last one ends at rayLength).
// Returns the sample position in texture coordinates and the cell's length.
vec3 cellSample(int i, out float len)
{
    float start = max(firstEnd + float(i - 1) * cellStep, 0.0);
    float end = i == lastCell ? rayLength : min(firstEnd + float(i) * cellStep, rayLength);
    len = max(end - start, MIN_CELL);
    return rayEntry + (start + jitter * len) * rayDir;
}

// A volume kept at a coarser level is sampled through its cache of full-resolution bricks.
#ifdef PAGED_VOLUME
#include "pagedvolume.glsl"
#else
float valueAt(vec3 p)
{
    return texture(sliceSampler, p).r * valueScale;
}
// The texture value before valueScale, for loops that scale once at the end.
float rawAt(vec3 p)
{
    return texture(sliceSampler, p).r;
}
// The volume's sides in voxels.
vec3 volumeSize()
{
    return vec3(textureSize(sliceSampler, 0));
}
#endif

ivec3 brickOf(vec3 p)
{
    return clamp(ivec3(p * brickScale), ivec3(0), lastBrick);
}

// The first cell after cell i whose sample lies beyond the bricks lo..hi (a cube around the brick
// of cell i's sample) on the way out (front to back): the samples of the cells between lie inside
// them. Every cell but the first and the last is sampled at firstEnd + (i - 1 + jitter) cellStep
// along the ray. At most the last cell, which is sampled as it is, so the leap stays exact at the
// end of the segment.
int leapForward(int i, ivec3 lo, ivec3 hi)
{
    vec3 t = ((vec3(lo) + dirPositive * vec3(hi - lo + ivec3(1))) / brickScale - rayEntry) * invDir;
    float leaveAt = min(t.x, min(t.y, t.z));
    // Clamped as a float: a ray parallel to an axis meets that axis's bound only far away.
    float j = floor((leaveAt - firstEnd) / cellStep + 1.0 - jitter) + 1.0;
    return int(clamp(j, float(i + 1), float(max(lastCell, i + 1))));
}

// The last cell before cell i whose sample lies in front of the bricks lo..hi (back to front); at
// least the first cell, or -1 from the first cell itself.
int leapBackward(int i, ivec3 lo, ivec3 hi)
{
    vec3 t = ((vec3(lo) + (vec3(1.0) - dirPositive) * vec3(hi - lo + ivec3(1))) / brickScale - rayEntry) * invDir;
    float enterAt = max(t.x, max(t.y, t.z));
    float j = ceil((enterAt - firstEnd) / cellStep + 1.0 - jitter) - 1.0;
    return int(min(max(j, 0.0), float(i - 1)));
}

// How far a ray may leap from brick b: 0 where the brick can change it; else d, and no brick
// within d - 1 of b can either. For compositing those are the bricks the table shows nothing of,
// for MIP and averaging the bricks of zeros (the ray's maximum starts at 0; a sum gains nothing
// from zeros).
int leapReach(ivec3 b, const int mode)
{
    vec2 reach = texelFetch(brickLeap, b, 0).rg;
    return int((mode == 0 ? reach.r : reach.g) * 255.0 + 0.5);
}

vec4 classify(float value)
{
    return texture1D(transferSampler, value);
}

// The table's opacity holds for REFERENCE_STEP; a cell of length len lets (1 - alpha)^(len / REFERENCE_STEP)
// through. The power is taken as exp2(log2(1 - alpha) * len / REFERENCE_STEP), as the GL takes pow, in
// two halves: the compositing loop takes the logarithm once per sample and the exponential once per
// use of it, where pow would take both twice a turn.
float transmittanceLog(float alpha)
{
    return log2(1.0 - clamp(alpha, 0.0, 1.0));
}
float opacityOver(float logTransmittance, float len)
{
    return 1.0 - exp2(logTransmittance * (len / REFERENCE_STEP));
}

// The shading differences (render/normalvolume.h): per voxel its central differences, each
// component in 10 bits (texel * 1023 / 511 - 1), linear and clamped, so a sample reads at once
// what the six look-ups below give. Variants read them (RAY_EXACT_GRADIENTS: the six look-ups);
// the general program reads them where normalVolume is 1.
uniform sampler3D normalSampler; // unit 8
uniform int normalVolume;
#if defined(RAY_EXACT_GRADIENTS)
#define RAY_NORMALS false
#elif defined(RAY_MODE)
#define RAY_NORMALS true
#else
#define RAY_NORMALS (normalVolume == 1)
#endif

// Blinn-Phong with a two-sided normal and the light at the eye, so that the halfway vector is the
// direction to the eye.
vec3 blinnPhong(vec3 colour, float facing)
{
    // facing^24 by squaring: a few products instead of a logarithm and an exponential.
    float f2 = facing * facing, f4 = f2 * f2, f8 = f4 * f4, f16 = f8 * f8;
    return min(colour * (AMBIENT + DIFFUSE * facing) + SPECULAR * (f16 * f8), vec3(1.0));
}

// The central differences are one voxel apart along each axis (voxel, in texture coordinates);
// divided by the voxel's size in box space (boxVoxel) they are the box-space gradient up to a
// common factor, which normalisation removes, so voxels of unequal spacing give the normals of
// the box as drawn.
vec3 shade(vec3 colour, vec3 p, vec3 toEye, vec3 voxel, vec3 boxVoxel)
{
    vec3 difference;
    if (RAY_NORMALS) {
        difference = texture(normalSampler, p).rgb * (1023.0 / 511.0) - 1.0;
    } else {
        difference = vec3(
            valueAt(p + vec3(voxel.x, 0.0, 0.0)) - valueAt(p - vec3(voxel.x, 0.0, 0.0)),
            valueAt(p + vec3(0.0, voxel.y, 0.0)) - valueAt(p - vec3(0.0, voxel.y, 0.0)),
            valueAt(p + vec3(0.0, 0.0, voxel.z)) - valueAt(p - vec3(0.0, 0.0, voxel.z)));
    }
    vec3 gradient = difference / boxVoxel;
    float facing = abs(dot(gradient, toEye)) / max(length(gradient), 1.0e-20);
    vec3 lit = blinnPhong(colour, facing);
    return length(difference) > MIN_GRADIENT ? lit : colour;
}

// Interleaved gradient noise (Jimenez 2014): a fixed value in 0..1 per pixel whose neighbours in
// any small window are spread evenly over 0..1, so the noise it gives is fine and vanishes under
// a little blur. pixel: integer pixel coordinates.
float interleavedGradientNoise(vec2 pixel)
{
    return fract(52.9829189 * fract(dot(pixel, vec2(0.06711056, 0.00583715))));
}

// Distance (in box units, <= 0) from the clipped entry back to where the ray enters the whole box
// [0, 1]^3 of texture coordinates: the origin of the sample lattice.
float unclippedEntry()
{
    // An axis the ray runs parallel to gets a huge distance, which the max below passes over.
    vec3 dirSign = 2.0 * step(vec3(0.0), rayDir) - 1.0;
    vec3 safeDir = dirSign * max(abs(rayDir), vec3(1.0e-12));
    vec3 tLow = -rayEntry / safeDir;
    vec3 tHigh = (vec3(1.0) - rayEntry) / safeDir;
    vec3 tNear = min(tLow, tHigh);
    return min(max(tNear.x, max(tNear.y, tNear.z)), 0.0);
}

// Cells s and s + 1 are sampled as one pair, once, at the jitter's fraction of both together, when
// s has an even index on the lattice of the whole box, neither is an end cell, both lie in
// first..last, and the table is flat over the brick of s's start (brickFlat): the pair lies in
// that brick and its neighbours, over which flatness is judged. All of this depends on the cell
// indices and the bricks only, so both compositing orders make the same pairs, and a clip plane
// through empty space changes only which cells are end cells there, where nothing is seen.
// Returns the first cell of the unit that holds cell j and its number of cells (1 or 2).
ivec2 unitOf(int j, int first, int last)
{
    int s = j - ((j + latticeBase) & 1);
    vec3 start = rayEntry + (firstEnd + float(s - 1) * cellStep) * rayDir;
    bool pair = pairing && s >= max(first, 1) && s + 1 <= min(last, lastCell - 1)
                && texelFetch(brickFlat, brickOf(start), 0).r >= flatFrom;
    return pair ? ivec2(s, 2) : ivec2(j, 1);
}

// The sample of unit u (first cell, cells) and its length: a single cell's own, or the pair's at
// the jitter's fraction of both cells, half a pair further on (wrapped round) in every other
// pair. Over the frames of a still view each pair's sample still covers both cells evenly, while
// along one ray the pairs' samples no longer all lie at the same fraction: where the values
// change steadily along the ray, their errors then largely cancel instead of adding up.
vec3 unitSample(ivec2 u, out float len)
{
    if (u.y == 1)
        return cellSample(u.x, len);
    len = 2.0 * cellStep;
    float at = ((u.x + latticeBase) & 2) == 0 ? jitter : fract(jitter + 0.5);
    return rayEntry + (firstEnd + (float(u.x - 1) + 2.0 * at) * cellStep) * rayDir;
}

// A cell whose opacity differs from a neighbour's by more than SPLIT_FROM may hold an edge sharper
// than the step, which its one sample would see only where it happens to fall on it: such a cell
// is also sampled in parts of PART_VOXELS voxels (at least two parts, at most MOST_PARTS), and
// those parts replace the one sample fully from a difference of SPLIT_FULL. The edge of a
// voxelised surface is one voxel wide, so parts of a quarter voxel see its rise; steps longer
// than two voxels (the turning frames' among them) get longer parts, not more of them.
const float SPLIT_FROM = 0.08;
const float SPLIT_FULL = 0.16;
const float PART_VOXELS = 0.25;
const int MOST_PARTS = 8;
// Turns of the compositing loop at most: more than any ray makes (a cell takes 1 + its parts).
const int MAX_TURNS = 1 << 22;

// The classified sample of cell i, its position and its cell's length.
vec4 classifiedCell(int i, out vec3 p, out float len)
{
    p = cellSample(i, len);
    return classify(valueAt(p));
}

// The premultiplied colour and opacity of cells first..last, composited front to back or back to
// front, shaded (lit) or not. A cell whose opacity differs from a neighbour's (the one before or
// after it along the ray; 0 beyond the marched cells) by more than SPLIT_FROM is composited
// (also) from samples at the jitter's fraction of equal parts of it, in the order of travel,
// so both orders split the same cells and get the same result. The loop makes one look-up per
// turn: the next cell's sample, which decides whether the current cell is split, or one of the
// current cell's parts. A nested loop for the parts would cost more than it saves on llvmpipe.
// Shading uses the gradient at the cell's own sample for all its parts.
vec4 composite(const bool lit, const bool frontToBack, int first, int last, vec3 span)
{
    vec3 voxel = 1.0 / volumeSize();
    vec3 boxVoxel = voxel * boxExtent;
    vec3 toEye = -normalize(span * boxExtent);
    // A step's length in voxels along the finest axis decides how many parts a split cell has.
    float stepVoxels = cellStep / min(boxVoxel.x, min(boxVoxel.y, boxVoxel.z));
    int partCount = clamp(int(ceil(stepVoxels / PART_VOXELS)), 2, MOST_PARTS);
    int direction = frontToBack ? 1 : -1;
    // The current unit: a cell, or a pair of cells sampled once (unitOf).
    ivec2 u = unitOf(frontToBack ? first : last, first, last);
    ivec2 uNext = u;
    int remaining = last - first + 1; // cells left, the current unit's included
    vec3 p, pNext;
    float len, lenNext;
    p = unitSample(u, len);
    vec4 c = classify(valueAt(p));
    float cLog = transmittanceLog(c.a); // c's transmittance over REFERENCE_STEP, as a logarithm
    vec4 cNext = c;
    float cNextLog = cLog;
    pNext = p;
    lenNext = len;
    float behind = 0.0; // opacity of the cell passed before the current one
    int part = -1;      // the current cell's part composited next (in the order of travel), or -1
    vec3 colour = vec3(0.0);
    float opacity = 0.0;
    float weight = 0.0;    // how far the current cell's parts stand for themselves
    float evenShare = 0.0; // opacity of one part of the current cell filled with its one sample
    int cellParts = 2;     // how many parts the current cell has
    for (int turn = 0; turn < MAX_TURNS && remaining > 0 && (!frontToBack || opacity <= OPAQUE_ENOUGH); ++turn) {
        bool inParts = part >= 0;
        float partLength = len / float(cellParts);
        float cellStart = max(firstEnd + float(u.x - 1) * cellStep, 0.0);
        int along = frontToBack ? part : cellParts - 1 - part;
        float lenLooked;
        int neighbour = clamp(frontToBack ? u.x + u.y : u.x - 1, first, last);
        ivec2 looksAt = unitOf(neighbour, first, last);
        vec3 looked = inParts ? rayEntry + (cellStart + (float(along) + jitter) * partLength) * rayDir
                              : unitSample(looksAt, lenLooked);
        vec4 s = classify(valueAt(looked));
        float sLog = transmittanceLog(s.a);

        // The two end cells, which the box or a clip plane cuts, keep their one sample and count
        // as transparent neighbours: parts of a cut cell, or a neighbour's sample that moves with
        // the plane, would let the plane change what lies next to it.
        bool endCell = u.y == 1 && (u.x == 0 || u.x == lastCell);
        float ahead = remaining > u.y && neighbour != 0 && neighbour != lastCell ? s.a : 0.0;
        float difference = max(abs(c.a - behind), abs(c.a - ahead));
        // Blended in over a range of differences, so that a small change of the data or the
        // table never switches a cell between its two pictures at once: a part takes the mean,
        // by the weight, of its own sample and the cell's one sample, which over all parts
        // composites to exactly the unsplit cell at weight 0.
        float w = endCell ? 0.0 : smoothstep(SPLIT_FROM, SPLIT_FULL, difference);
        bool split = !inParts && w > 0.0;
        // A weak edge, whose parts count for little, gets fewer of them.
        int partsHere = max(2, int(ceil(w * float(partCount))));

        vec4 add = inParts ? vec4(mix(c.rgb, s.rgb, weight), 0.0) : c;
        float own = opacityOver(inParts ? sLog : cLog, inParts ? partLength : len);
        // Nothing is composited in the turn that decides to split.
        float a = split ? 0.0 : inParts ? mix(evenShare, own, weight) : own;
        vec3 rgb = a * (lit && a > 0.0 ? shade(add.rgb, p, toEye, voxel, boxVoxel) : add.rgb);
        if (frontToBack) {
            colour += (1.0 - opacity) * rgb;
            opacity += (1.0 - opacity) * a;
        } else {
            colour = rgb + (1.0 - a) * colour;
            opacity = a + (1.0 - a) * opacity;
        }

        if (!inParts) {
            weight = w;
            cellParts = partsHere;
            evenShare = opacityOver(cLog, len / float(partsHere));
            cNext = s;
            cNextLog = sLog;
            pNext = looked;
            lenNext = lenLooked;
            uNext = looksAt;
        }
        bool cellDone = inParts ? part + 1 == cellParts : !split;
        part = cellDone ? -1 : part + 1;
        if (cellDone) {
            behind = endCell ? 0.0 : c.a;
            remaining -= u.y;
            u = uNext;
            c = cNext;
            cLog = cNextLog;
            p = pNext;
            len = lenNext;
        }
    }
    return vec4(colour, opacity);
}
