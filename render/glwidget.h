#ifndef QUARNEL_RENDER_GLWIDGET_H
#define QUARNEL_RENDER_GLWIDGET_H

#include <QGLWidget>
#include <QImage>
#include <QPoint>

#include "render/raycaster.h"
#include "render/slicerenderer.h"
#include "render/viewsettings.h"
#include "render/volumetextures.h"
#include "transfer/transfertable.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Volume;
struct ViewSnapshot;

// The rendering view: shows a volume it shares with the document, keeps its view settings, turns
// the user's slots, mouse and wheel into them, and draws either one axis-aligned slice
// (SliceRenderer) or a ray-cast image of the whole volume (RayCaster) from its textures
// (VolumeTextures).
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
    // The patient-direction letters over slices of volumes with a patient frame, and the
    // orientation marker of their ray-cast view (on by default); off leaves the bare picture, for
    // comparing it with the voxels.
    void setOrientationLettersShown(bool shown);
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
    static constexpr int refinementFrameCount = RayCaster::refinementFrameCount;
    // The refinement frames after the first march at this fraction of the step: averaging shifted
    // samples of one step removes the noise but keeps the step's own error at sharp edges.
    static constexpr int refinementStepDivisor = RayCaster::refinementStepDivisor;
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

    // The uploads that can fail (render/viewsnapshot.h can make one fail on purpose).
    using Upload = UploadKind;

    // The view's size in device pixels (the logical size times the device-pixel ratio): what
    // viewports, render targets and read-backs must use.
    int pixelWidth() const;
    int pixelHeight() const;

    // Keeps an angle in sixteenths of a degree within 0..5760 (5760 itself stays).
    static int wrapAngle(int angle);

    // While a left or right drag turns the volume, rays are cast for a picture this many times
    // smaller per axis and with a step this many times longer (render/raycaster.h says why).
    static constexpr int turningDivisor = RayCaster::turningDivisor;
    static constexpr int turningStepFactor = RayCaster::turningStepFactor;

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
    friend ViewSnapshot snapshot(const GLWidget &view);
    friend void failNextUpload(GLWidget &view, Upload kind, unsigned int glError);
    void uploadTransferTexture();
    bool uploadVolumeTexture(std::string &reason);
    // Takes over the loaded volume's dimensions and uploads it; false when the GL refused it.
    bool showVolume(std::string &reason);
    void dropVolume(const std::string &reason);
    void paintFrame(bool refine);
    // What the units draw this frame from.
    RayFrame rayFrame() const;
    SliceFrame sliceFrame() const;

    std::shared_ptr<const Volume> volume;
    int maxSide = 0;
    uint16_t dimX = 1;
    uint16_t dimY = 1;
    uint16_t dimZ = 1;
    // The volume's voxel axes against the patient's (used only for a volume with a patient frame).
    PatientAxes patient;
    bool lettersShown = true;
    // Null until the first table arrives.
    std::unique_ptr<TransferTable> transferData;
    ViewSettings settings;
    QPoint lastPos{0, 0};
    // Where the last press or pan step was; kept apart from lastPos, whose rules the pan must not
    // change.
    QPoint panFrom{0, 0};

    bool glReady = false;

    // Counted up by every upload, so that the ray caster sees a new volume or table.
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

    // A left or right drag is turning the volume: the ray caster casts small frames and stretches
    // them over the view.
    bool turning = false;
    RayCaster caster{uploadChecks};
    SliceRenderer slices;
};

#endif
