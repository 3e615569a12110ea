#ifndef QUARNEL_RENDER_SLICERENDERER_H
#define QUARNEL_RENDER_SLICERENDERER_H

#include "io/patientframe.h"
#include "render/viewsettings.h"
#include "render/windowlevel.h"

#include <QString>

#include <cstdint>

class QGLShaderProgram;
class SliceSource;
class VolumeTextures;

// Everything one slice frame is drawn from, handed over whole for each frame.
struct SliceFrame {
    // The volume's dimensions as the textures hold them (0 after a refused upload), and the size
    // of its voxels.
    uint16_t dimX = 0, dimY = 0, dimZ = 0;
    const double *spacing = nullptr;
    const VolumeTextures &textures;
    SliceAxis axis = SliceAxis::Z;
    uint16_t index = 0;
    // The volume's patient axes, or null for a volume without a patient frame (drawn as stored).
    const PatientAxes *patient = nullptr;
    Framing framing;
    // The view's size in device pixels, and device pixels per logical pixel (the pan is logical).
    int width = 0, height = 0;
    double pixelRatio = 1.0;
    // Through the transfer table, or in grey through the window (its ends on the texture's
    // normalised value axis).
    SliceColouring colouring = SliceColouring::Transfer;
    NormalisedWindow window;
    // A volume kept at a coarser level: the dimensions above are those of the data as stored, and
    // its slices are read from here at full resolution (null: the volume texture is sampled).
    // versions tells one volume from the next; twelveBit is the volume texture's kind of value.
    const SliceSource *fullSlices = nullptr;
    unsigned int volumeVersion = 0;
    bool twelveBit = true;
};

// The slice view: one axis-aligned slice of the volume texture, coloured by the transfer table or
// shown in grey through a window, drawn by the slice program (res/vis.vert and res/vis.frag) over the square viewport.
class SliceRenderer
{
public:
    SliceRenderer() = default;
    ~SliceRenderer();
    SliceRenderer(const SliceRenderer &) = delete;
    SliceRenderer &operator=(const SliceRenderer &) = delete;

    // Makes a new slice program from both files; true when the vertex source compiled (the ray
    // program shares it). link() follows once the other programs have their sources.
    bool addShaders(const QString &vertexFile, const QString &fragmentFile);
    // Links the program; description names its files.
    void link(const QString &description);
    // The volume's "valueScale", kept by the program between binds (left bound; the caller
    // releases it).
    void setValueScale(float scale);
    // Unbinds the program (before the context goes).
    void release();

    void draw(const SliceFrame &frame);

private:
    // Makes the full-resolution slice of the quad's plane current; false when it cannot be had
    // (then the volume texture is drawn).
    bool bindFullSlice(const SliceFrame &frame, const float texCoord[4][3]);

    QGLShaderProgram *program = nullptr;
    // The full-resolution slice on its texture, and which one it is.
    unsigned int fullSliceTexture = 0;
    bool fullSliceValid = false;
    unsigned int fullSliceVersion = 0;
    int fullSliceAxis = -1;
    uint64_t fullSliceIndex = 0;
};

#endif
