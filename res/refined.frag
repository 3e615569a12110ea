#version 130
#extension GL_ARB_texture_rectangle : enable
// Shows the refinement target over the view, one texel per pixel. It holds the mean of a still
// view's frames so far, premultiplied, which over the black frame is exactly the colour the view
// shows.

uniform sampler2DRect refinedPicture; // unit 6

void main()
{
    gl_FragColor = vec4(texture2DRect(refinedPicture, gl_FragCoord.xy).rgb, 1.0);
}
