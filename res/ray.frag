#version 130
#extension GL_ARB_texture_rectangle : enable
// Ray program: one ray per view pixel, from the entry point to the exit point of the clipped box,
// both read from the entry and exit textures as volume texture coordinates.
//
// Lengths along a ray are measured in box space (texture coordinates scaled by the data set's
// proportions, longest axis 1), so a step means the same distance in every direction. The ray is
// cut into n equal steps no longer than dz and sampled at their middles; both compositing orders
// visit exactly these positions, only in opposite order.
//
// llvmpipe runs this on the CPU with every branch predicated, so each mode, order and shading
// choice has its own loop and the loops carry nothing that could be decided once per ray.

uniform sampler2DRect texEntry;    // unit 0: entry points (rgb) and coverage (alpha)
uniform sampler2DRect texExit;     // unit 1: exit points
uniform sampler3D sliceSampler;    // unit 2: normalised voxel values, linear, clamped
uniform sampler1D transferSampler; // unit 3: 4096 RGBA entries, nearest, clamped

// The rotation in degrees. Shading works in box space with the light at the eye, where the ray
// direction already is the direction to the eye, so the angles are not needed here.
uniform float angleX;
uniform float angleY;
uniform float angleZ;

uniform int mode;     // 0 compositing, 1 maximum intensity projection, 2 averaging
uniform float dz;     // ray step in box space
uniform int light;    // 1: Blinn-Phong shading of compositing samples
uniform int compMode; // 1: front to back, 0: back to front

// Beyond this opacity what lies behind cannot change the 8-bit picture any more.
const float OPAQUE_ENOUGH = 1.0 - 1.0 / 255.0;
// The step the transfer table's opacities are meant for (the start step); other steps are
// corrected to it, so the step changes quality and speed, not brightness.
const float REFERENCE_STEP = 0.005;
// Guards against a zero or negative step, which would never end the ray.
const float MIN_STEP = 1.0e-4;

const float AMBIENT = 0.3;
const float DIFFUSE = 0.7;
const float SPECULAR = 0.3;
const float SHININESS = 24.0;
// Below this difference of values between neighbours there is no surface to shade.
const float MIN_GRADIENT = 1.0e-3;

vec3 rayStart; // box entry, texture coordinates
vec3 rayStep;  // one step, texture coordinates
int steps;
float opacityExponent; // actual step / REFERENCE_STEP

vec3 samplePosition(int i)
{
    return rayStart + (float(i) + 0.5) * rayStep;
}

vec4 classify(float value)
{
    return texture1D(transferSampler, value);
}

float correctedOpacity(float alpha)
{
    return 1.0 - pow(1.0 - clamp(alpha, 0.0, 1.0), opacityExponent);
}

// Blinn-Phong with a two-sided normal and the light at the eye, so that the halfway vector is the
// direction to the eye. The central differences are one voxel apart along each axis; voxels are
// cubes in box space, so these differences are the box-space gradient up to one common factor,
// which normalisation removes: the box's aspect needs no further correction.
vec3 shade(vec3 colour, vec3 p, vec3 toEye, vec3 voxel)
{
    vec3 gradient = vec3(
        texture(sliceSampler, p + vec3(voxel.x, 0.0, 0.0)).r - texture(sliceSampler, p - vec3(voxel.x, 0.0, 0.0)).r,
        texture(sliceSampler, p + vec3(0.0, voxel.y, 0.0)).r - texture(sliceSampler, p - vec3(0.0, voxel.y, 0.0)).r,
        texture(sliceSampler, p + vec3(0.0, 0.0, voxel.z)).r - texture(sliceSampler, p - vec3(0.0, 0.0, voxel.z)).r);
    float magnitude = length(gradient);
    float facing = abs(dot(gradient, toEye)) / max(magnitude, 1.0e-20);
    vec3 lit = min(colour * (AMBIENT + DIFFUSE * facing) + SPECULAR * pow(facing, SHININESS), vec3(1.0));
    return magnitude > MIN_GRADIENT ? lit : colour;
}

void main()
{
    // The fragment's centre is the centre of its texel; the targets filter to the nearest texel.
    vec4 entry = texture2DRect(texEntry, gl_FragCoord.xy);
    if (entry.a == 0.0)
        discard; // not covered by the box
    vec3 exitPoint = texture2DRect(texExit, gl_FragCoord.xy).rgb;

    vec3 size = vec3(textureSize(sliceSampler, 0));
    vec3 extent = size / max(size.x, max(size.y, size.z));
    vec3 span = exitPoint - entry.rgb;
    float len = length(span * extent);
    steps = int(ceil(len / max(dz, MIN_STEP)));
    if (steps == 0)
        discard; // a box of zero thickness
    rayStart = entry.rgb;
    rayStep = span / float(steps);
    opacityExponent = len / float(steps) / REFERENCE_STEP;

    if (mode == 1) {
        float largest = 0.0;
        for (int i = 0; i < steps && largest < 1.0; ++i)
            largest = max(largest, texture(sliceSampler, samplePosition(i)).r);
        gl_FragColor = classify(largest);
    } else if (mode == 2) {
        float sum = 0.0;
        for (int i = 0; i < steps; ++i)
            sum += texture(sliceSampler, samplePosition(i)).r;
        gl_FragColor = classify(sum / float(steps));
    } else {
        // Premultiplied colour and opacity.
        vec3 colour = vec3(0.0);
        float opacity = 0.0;
        if (light == 1) {
            vec3 voxel = 1.0 / size;
            vec3 toEye = -normalize(span * extent);
            // A transparent sample needs no gradient: the inner loops pass over such samples at
            // the cost of one look-up each, and shade only where there is something to see.
            if (compMode == 1) {
                for (int i = 0; i < steps && opacity <= OPAQUE_ENOUGH; ++i) {
                    vec3 p = samplePosition(i);
                    vec4 c = classify(texture(sliceSampler, p).r);
                    while (c.a == 0.0 && i + 1 < steps) {
                        ++i;
                        p = samplePosition(i);
                        c = classify(texture(sliceSampler, p).r);
                    }
                    float a = (1.0 - opacity) * correctedOpacity(c.a);
                    colour += a * shade(c.rgb, p, toEye, voxel);
                    opacity += a;
                }
            } else {
                for (int i = steps - 1; i >= 0; --i) {
                    vec3 p = samplePosition(i);
                    vec4 c = classify(texture(sliceSampler, p).r);
                    while (c.a == 0.0 && i > 0) {
                        --i;
                        p = samplePosition(i);
                        c = classify(texture(sliceSampler, p).r);
                    }
                    float a = correctedOpacity(c.a);
                    colour = a * shade(c.rgb, p, toEye, voxel) + (1.0 - a) * colour;
                    opacity = a + (1.0 - a) * opacity;
                }
            }
        } else {
            if (compMode == 1) {
                for (int i = 0; i < steps && opacity <= OPAQUE_ENOUGH; ++i) {
                    vec4 c = classify(texture(sliceSampler, samplePosition(i)).r);
                    float a = (1.0 - opacity) * correctedOpacity(c.a);
                    colour += a * c.rgb;
                    opacity += a;
                }
            } else {
                for (int i = steps - 1; i >= 0; --i) {
                    vec4 c = classify(texture(sliceSampler, samplePosition(i)).r);
                    float a = correctedOpacity(c.a);
                    colour = a * c.rgb + (1.0 - a) * colour;
                    opacity = a + (1.0 - a) * opacity;
                }
            }
        }
        // The frame blends with (source alpha, one minus source alpha) over black, which multiplies
        // by the opacity once more: hand over the colour itself, not its premultiplied form. A ray
        // that is practically opaque counts as opaque, in both orders alike, so that what front to
        // back left out is filled with the colour seen so far rather than with black.
        vec3 seen = opacity > 0.0 ? colour / opacity : vec3(0.0);
        gl_FragColor = vec4(seen, opacity > OPAQUE_ENOUGH ? 1.0 : opacity);
    }
}
