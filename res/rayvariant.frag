#version 130
#extension GL_ARB_texture_rectangle : enable
// The ray program built for one kind of picture: the view defines RAY_MODE (0 compositing, 1
// maximum intensity projection, 2 averaging), RAY_LIT and RAY_FRONT_TO_BACK (true or false)
// right after the first line, so on llvmpipe, where every branch not taken still costs its setup
// per pixel, a frame runs only its own loop.
#include "raypass.glsl"

void main()
{
    gl_FragColor = castRay(RAY_MODE, RAY_LIT, RAY_FRONT_TO_BACK);
}
