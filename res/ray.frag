#version 130
#extension GL_ARB_texture_rectangle : enable
// The ray program with its switches as uniforms: one program for every kind of picture. The view
// draws with a variant built for the kind at hand (rayvariant.frag), where the code of the other
// kinds falls away; this one is linked at start-up and draws when no variant can be had.
#include "raypass.glsl"

uniform int mode;     // 0 compositing, 1 maximum intensity projection, 2 averaging
uniform int light;    // 1: Blinn-Phong shading of compositing samples
uniform int compMode; // 1: front to back, 0: back to front

// The rotation in degrees. Shading works in box space with the light at the eye, where the ray
// direction already is the direction to the eye, so the angles are not needed here.
uniform float angleX;
uniform float angleY;
uniform float angleZ;

void main()
{
    gl_FragColor = castRay(mode, light == 1, compMode == 1);
}
