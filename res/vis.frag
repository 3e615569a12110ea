#version 130
// Slice program: colours each fragment of the slice quad by looking the volume's value up in the
// transfer table, or, with "windowed" set, shows it in grey through the window windowLow..windowHigh
// (on the same normalised axis as the value).

uniform sampler3D slice_sampler;   // texture unit 2: 16-bit voxel values, linear filter
uniform sampler1D transfer_sampler; // texture unit 3: 4096 RGBA entries, nearest, clamped
uniform float valueScale = 1.0;     // turns a 16-bit texel into the normalised value
uniform int windowed = 0;
uniform float windowLow = 0.0;
uniform float windowHigh = 1.0;

void main()
{
    float value = texture3D(slice_sampler, gl_TexCoord[0].xyz).r * valueScale;
    if (windowed != 0) {
        float grey = clamp((value - windowLow) / (windowHigh - windowLow), 0.0, 1.0);
        gl_FragColor = vec4(grey, grey, grey, 1.0);
    } else {
        gl_FragColor = texture1D(transfer_sampler, value);
    }
}
