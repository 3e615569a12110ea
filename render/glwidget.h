#ifndef QUARNEL_RENDER_GLWIDGET_H
#define QUARNEL_RENDER_GLWIDGET_H

#include <QGLWidget>
#include <QImage>
#include <QPoint>

#include "render/rayprograms.h"
#include "render/raytargets.h"
#include "render/tilespread.h"
#include "render/viewsettings.h"
#include "render/volumetextures.h"
#include "transfer/transfertable.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QGLShaderProgram;
class Volume;
struct ViewInspection;

// The rendering view: shows a volume it shares with the document, keeps its view settings and its
// GL resources (the textures, the ray targets, the programs), and draws either one axis-aligned
// slice or a ray-cast image of the whole volume.
class GLWidget : public QGLWidget
{
    Q_OBJECT

public:
    explicit GLWidget(QWidget *parent = nullptr);
    ~GLWidget() override;

    // Shows a volume (shared with whoever else holds it, never copied) and uploads it; false when
    // the GL refused it, with the reason in `reason`, and the view then empty. A fresh view starts
    // unzoomed and unpanned; otherwise the view stays where the user put it.
    bool loadVolume(std::shared_ptr<const Volume> volume, std::string *reason = nullptr, bool freshView = true);
    // Uploads the volume on view once more, the view left where the user put it (after a refused
    // file, as the view has always done).
    void showVolumeAgain() { loadVolume(volume, nullptr, false); }
    // The longest side of a volume this view can show (0 until the GL is initialised).
    int maxTextureSide() const { return maxSide; }
    // Keeps a copy of the table and uploads it.
    void setTransferFunction(const TransferTable &table);
    // Saves the frame as the next free "%04d.png" in the working directory. A failed screenshot
    // leaves no file behind and names the file and the reason on standard error.
    bool writeScreenshot();
    // After writeScreenshot: the saved file's absolute path, or the line that says why it failed.
    const std::string &screenshotMessage() const { return lastScreenshotMessage; }

    // Draws the current frame into the back buffer and reads it back from there, before any swap,
    // as RGBA bytes, bottom row first, pixelWidth() x pixelHeight() pixels. Returns the GL error of
    // the read (0 when it worked).
    unsigned int drawAndReadFrame(std::vector<unsigned char> &pixels);
    // The same frame as a top-down image, as the window shows it. Its size is in device pixels,
    // pixelWidth() x pixelHeight(): twice the widget's size at a device-pixel ratio of 2.
    QImage grabFrame();

    // Progressive refinement of a still ray-cast view: while nothing changes, each repaint adds one
    // more frame with other sample offsets to the picture's running mean, up to this many; then
    // the view rests and asks for no further repaint. Any change starts again from one frame.
    static constexpr int refinementFrameCount = 16;
    // The refinement frames after the first march at this fraction of the step: averaging shifted
    // samples of one step removes the noise but keeps the step's own error at sharp edges.
    static constexpr int refinementStepDivisor = 3;
    // Adds up to `frames` refinement frames at once, without waiting for repaints, and returns the
    // frames in the picture the view then shows. drawAndReadFrame and grabFrame never refine on their own: they show the
    // picture as it stands, or its first frame after a change.
    int refineStill(int frames);
    // Sets the three rotation angles (sixteenths of a degree, wrapped as a drag wraps them) and
    // requests a repaint.
    void setRotation(int _xRot, int _yRot, int _zRot);
    // Brings back the start orientation, zoom and pan, and nothing else (the settings the window's
    // controls hold they reset themselves).
    void resetPlacement();

    // The units of the brick textures (render/volumetextures.h), read in the units of the volume
    // texture (times "valueScale" like a volume sample, or both unscaled: a MIP ray leaps over a
    // brick whose largest value cannot raise its maximum). The volume's "valueScale" is set on
    // both programs.
    static constexpr int kBrickRangeUnit = VolumeTextures::brickRangeUnit;
    static constexpr int kBrickOccupancyUnit = VolumeTextures::brickOccupancyUnit;
    static_assert(kBrickRangeUnit == RayUnits::brickRange && kBrickOccupancyUnit == RayUnits::brickOccupancy,
                  "the ray programs read the brick textures on these units");
    // The refined picture of a still view, shown by its own program (res/refined.frag).
    static constexpr int kRefinedPictureUnit = RayUnits::refinedPicture;
    // The small picture of a turning frame, stretched over the view by res/turning.frag.
    static constexpr int kTurningPictureUnit = RayUnits::turningPicture;

    // The uploads that can fail (render/viewinspection.h can make one fail on purpose).
    using Upload = UploadKind;

    // The view's size in device pixels (the logical size times the device-pixel ratio): what
    // viewports, render targets and read-backs must use.
    int pixelWidth() const;
    int pixelHeight() const;

    // Keeps an angle in sixteenths of a degree within 0..5760 (5760 itself stays).
    static int wrapAngle(int angle);

    // While a left or right drag turns the volume, rays are cast for a picture this many times
    // smaller per axis, stretched over the view with linear filtering, and with a step this many
    // times longer (opacities corrected to it), so each frame costs at most about a third of a full
    // one; the release of the button brings the full picture back. On llvmpipe (700 x 700 view, 15
    // cores) a frame has about 5 ms of passes whatever its size (the cube passes, the stretch, the
    // read-back, each ray's set-up): a quarter of the resolution brings a turning frame to about
    // 0.3 of a full one, a third only to about 0.35, and a longer step saves little, since
    // compositing rays mostly end early.
    static constexpr int turningDivisor = 4;
    static constexpr int turningStepFactor = 2;

    // Zoom limits, and the factor of one wheel notch (four notches double the size).
    static constexpr double minZoom = 0.25;
    static constexpr double maxZoom = 16.0;
    static constexpr double wheelNotchFactor = 1.189207115002721; // 2^(1/4)

public slots:
    void updateSlice(int _value);
    void setSliceDirection(int _dir);
    void setRenderMode(int _mode);
    void setVolumeRenderMode(int _mode);
    void setLight(int _state);
    void setStepSize(double _stepSize);
    void setCompositingMode(bool _f2b);
    void setProjection(int _proj);
    void setXPlane(int _xPlane);
    void setYPlane(int _yPlane);
    void setZPlane(int _zPlane);
    void resetSettings();
    // Both views are scaled by the zoom about the centre of their square, then moved by the pan,
    // in the widget's own (logical) pixels, x to the right and y downwards as the mouse moves.
    void setZoom(double _zoom);
    void setPan(const QPoint &_pan);
    void setEmptySpaceSkipping(bool _skip);

signals:
    void rangeChanged(int _min, int _max);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void initializeGL() override;
    void resizeGL(int width, int height) override;
    void paintGL() override;

private:
    friend ViewInspection inspect(const GLWidget &view);
    friend void failNextUpload(GLWidget &view, Upload kind, unsigned int glError);
    // False when the brick textures do not describe the current volume and table.
    bool bricksReady() const { return textures.bricksReady(); }
    // Frames in the picture the view shows now (0 when the next frame must start afresh).
    int refinedFrames() const;
    void uploadTransferTexture();
    void createRenderTargets();
    bool uploadVolumeTexture(std::string &reason);
    // Takes over the loaded volume's dimensions and uploads it; false when the GL refused it.
    bool showVolume(std::string &reason);
    void zoomOffset(double &dx, double &dy) const;
    void dropVolume(const std::string &reason);
    void renderSlice();
    void paintFrame(bool refine);
    void renderVolume(bool refine);
    void renderTurningVolume();
    void drawColourCube();

    // Everything a ray-cast picture depends on: a refined picture stays valid while this stays equal.
    // Compared as a whole, so a setting added to RaySettings or Framing is part of it at once.
    struct RefinementKey {
        RaySettings ray;
        // Zoom and pan move the cube on screen, so a refined picture of another zoom is stale.
        Framing framing;
        unsigned int volumeVersion = 0, transferVersion = 0;
        bool skipping = false;
        int width = 0, height = 0;
        bool operator==(const RefinementKey &) const = default;
    };
    RefinementKey refinementKey() const;
    bool refineOnce();
    // Where castRays puts its picture: straight into the view's frame, into the refinement target,
    // or (small) into the turning target.
    enum class CastTarget { View, Refinement, Turning };
    void castRays(int frame, CastTarget target);
    // Makes the entry and exit targets the view's size when `width` x `height` is that size.
    void matchRenderTargets(int width, int height);
    // The square viewport and the projection (zoomed and panned) for a picture of that size.
    void applyProjection(int width, int height);
    void presentRefinement();

    std::shared_ptr<const Volume> volume;
    int maxSide = 0;
    uint16_t dimX = 1;
    uint16_t dimY = 1;
    uint16_t dimZ = 1;
    // Null until the first table arrives.
    std::unique_ptr<TransferTable> transferData;
    QGLShaderProgram *sliceProgram = nullptr;
    QGLShaderProgram *rayProgram = nullptr;
    // The variants of the ray program, one for each kind of picture (render/rayprograms.h).
    RayPrograms rayPrograms;
    QGLShaderProgram *rayProgramFor(const RayVariant &variant) { return rayPrograms.program(variant); }
    void drawViewQuad();
    void setSpreadUniforms(QGLShaderProgram *program, const TileSpread &spread) { RayPrograms::setSpreadUniforms(program, spread); }
    float rayValueScale = 1.0f;
    ViewSettings settings;
    QPoint lastPos{0, 0};
    // Where the last press or pan step was; kept apart from lastPos, whose rules the pan must not
    // change.
    QPoint panFrom{0, 0};

    bool glReady = false;

    // The refinement target holds the running mean of the premultiplied colours of
    // refinedFrameCount frames cast for refinedKey, in device pixels.
    int refinedFrameCount = 0;
    RefinementKey refinedKey{};
    // Counted up by every upload, so that the key sees a new volume or table.
    unsigned int volumeVersion = 0;
    unsigned int transferVersion = 0;
    std::string lastLoadError;
    std::string lastScreenshotMessage;

    UploadChecks uploadChecks;
    VolumeTextures textures{uploadChecks};
    bool skipEmptySpace = true;
    // A failed upload leaves the GL with an older table or without render targets; nothing is
    // drawn from them until an upload succeeds.
    bool transferStale = false;

    // A left or right drag is turning the volume: frames are cast at reduced size into the turning
    // target (8-bit RGBA, as the frame itself) and stretched over the view.
    bool turning = false;
    RayTargets targets{uploadChecks};
};

#endif
