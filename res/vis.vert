#version 130
// Shared vertex stage of the slice and ray programs: both draw a quad whose corners already lie in
// normalised device coordinates (projection and modelview are identity) and pass their texture
// coordinate through unchanged.

void main()
{
    gl_TexCoord[0] = gl_MultiTexCoord0;
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}
