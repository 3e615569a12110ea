#version 130
// Slice program: colours each fragment of the slice quad by looking the volume's value up in the
// transfer table.

uniform sampler3D slice_sampler;   // texture unit 2: 16-bit voxel values, linear filter
uniform sampler1D transfer_sampler; // texture unit 3: 4096 RGBA entries, nearest, clamped
uniform float valueScale = 1.0;     // turns a 16-bit texel into the normalised value

void main()
{
    float value = texture3D(slice_sampler, gl_TexCoord[0].xyz).r * valueScale;
    gl_FragColor = texture1D(transfer_sampler, value);
}
