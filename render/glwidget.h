#ifndef QUARNEL_RENDER_GLWIDGET_H
#define QUARNEL_RENDER_GLWIDGET_H

#include <QGLWidget>
#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QString>
#include <QPointer>

#include "render/offscreentarget.h"
#include "render/pagedvolume.h"
#include "render/raycaster.h"
#include "render/slicerenderer.h"
#include "render/viewsettings.h"
#include "render/volumetextures.h"
#include "render/windowlevel.h"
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
    // A further view of the volume on `textureSource`: its GL context shares that view's, and it
    // draws from that view's volume, transfer and brick textures, so a volume shown by several
    // views is stored on the GL once. The source uploads; this view's loadVolume and
    // setTransferFunction, given the same volume and table after the source, only take them over.
    GLWidget(QWidget *parent, GLWidget *textureSource);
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

    // Pictures of a size of their own, drawn into an offscreen target instead of the window, whose
    // picture stays as it is: the view as it would show at width x height device pixels (up to
    // maxOffscreenSide per axis), zoom and pan growing with its square, a still ray-cast picture
    // refined until complete. At the window's own size it is the window's picture.
    static constexpr int maxOffscreenSide = 4096;
    // With other settings than the view's own (the turned frames of a film), as RGBA bytes, bottom
    // row first; false with the reason when the GL could not draw it.
    bool drawOffscreen(int width, int height, const ViewSettings &shown, std::vector<unsigned char> &pixels,
                       std::string &reason);
    // With the view's settings, as a top-down image; null with the reason when it failed.
    QImage grabOffscreen(int width, int height, std::string *reason = nullptr);
    // Saves such a picture as the next free "%04d.png" in folder, otherwise as writeScreenshot;
    // screenshotMessage() then tells where it went or why it failed.
    bool writeScreenshot(const QString &folder, int width, int height);
    // Gives the offscreen target's memory back (it stays until then, for the next picture).
    void releaseOffscreen();
    // What the view shows now.
    const ViewSettings &viewSettings() const { return settings; }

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
    // For a volume kept at a coarser level: up to `rounds` frames of the still view, each followed
    // by a round of the brick cache; stops at a round that stores nothing. Returns the rounds that
    // stored bricks.
    int pageStill(int rounds);
    // Bricks in the cache, and those the last round needed but could not store (both 0 without one).
    int pagedResident() const { return cache().active() ? cache().resident() : 0; }
    int pagedMissing() const { return cache().active() ? cache().missing() : 0; }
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

    // The grey window of the slice (data units) and how the slice is coloured.
    WindowLevel windowLevel() const { return window; }
    SliceColouring sliceColouring() const { return colouring; }
    // How many slices the current direction has (as the slice range counts them).
    int sliceCount() const;
    // 700 x 700 is where a view starts; a bare view is never smaller, a window may let it shrink.
    QSize sizeHint() const override { return QSize(700, 700); }
    // The line under the slice view: the slice and its count, and what the probe says about the
    // voxel under the mouse; empty in the ray-cast view.
    QString readout() const { return readoutText; }
    // The mouse and keys of a slice view in a window: in the slice view a left drag no longer
    // turns the (hidden) volume, a right or Ctrl+left drag sets the grey window, and the mouse is
    // followed for the probe. Off for a bare view, whose mouse turns the volume in either mode.
    void setSliceMouseTools(bool on);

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
    // Shading takes its differences from the volume (six look-ups a sample) instead of the normal
    // volume: the reference the normals are measured against.
    void setExactGradients(bool exact);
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
    // 0 through the transfer function, 1 in grey through the window.
    void setSliceColouring(int _colouring);
    void setWindowLevel(double _centre, double _width);

signals:
    void rangeChanged(int _min, int _max);
    // The view moved its own slice (a key); the slider follows.
    void sliceStepped(int _slice);
    // A drag changed the window (data units), or switched the slice to grey for it.
    void windowLevelDragged(double _centre, double _width);
    void sliceColouringChanged(int _colouring);
    void readoutChanged(const QString &_text);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    // Nothing in the picture shows the focus, so taking or losing it draws nothing again (Qt's own
    // handlers repaint, which costs a ray cast, and in the four-view layout a click in one view
    // would redraw the view that had the focus).
    void focusInEvent(QFocusEvent *) override {}
    void focusOutEvent(QFocusEvent *) override {}
    void keyPressEvent(QKeyEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void enterEvent(QEvent *event) override;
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
    // Makes the normal volume when shaded compositing (of `ray`) needs it.
    void prepareNormals(const RaySettings &ray);
    bool exactGradients = false;
    // What the units draw this frame from.
    RayFrame rayFrame() const;
    SliceFrame sliceFrame() const;
    // Recomputes the readout and reports it when it changed.
    void refreshReadout();
    // Steps the slice by `by`, within the slices of the current direction.
    void stepSlice(int by);
    bool readingSlice() const { return sliceTools && settings.renderMode == RenderMode::Slice; }
    // The slice view's own use of the mouse (render/slicereading.cpp); true when it took the event.
    bool slicePress(QMouseEvent *event);
    bool sliceMove(QMouseEvent *event);

    std::shared_ptr<const Volume> volume;
    int maxSide = 0;
    uint16_t dimX = 1;
    uint16_t dimY = 1;
    uint16_t dimZ = 1;
    // What the slice view cuts: the data's own sides and voxel size, also for a volume kept at a
    // coarser level (io/levels.h).
    uint16_t sliceDims[3] = {1, 1, 1};
    double sliceSpacing[3] = {1.0, 1.0, 1.0};
    bool slicesOfTheData = false;
    void matchSliceDims();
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
    // The view whose textures this one draws from (see the constructor), and whether it has one.
    QPointer<GLWidget> textureSource;
    bool sharesTextures = false;
    // The textures drawn from: the source's, or this view's own (also once the source is gone,
    // which leaves them empty).
    VolumeTextures &tex() { return textureSource ? textureSource->textures : textures; }
    const VolumeTextures &tex() const { return textureSource ? textureSource->textures : textures; }
    // The brick cache the rays read: a view drawing from another's textures uses that view's too,
    // whose atlas and page table are textures as well.
    PagedVolume &cache() { return textureSource ? textureSource->paged : paged; }
    const PagedVolume &cache() const { return textureSource ? textureSource->paged : paged; }
    bool skipEmptySpace = true;
    // A failed upload leaves the GL with an older table or without render targets; nothing is
    // drawn from them until an upload succeeds.
    bool transferStale = false;

    // A left or right drag is turning the volume: the ray caster casts small frames and stretches
    // them over the view.
    bool turning = false;

    SliceColouring colouring = SliceColouring::Transfer;
    WindowLevel window;
    bool sliceTools = false;
    // A right or Ctrl+left drag is setting the window, from `windowAtPress` at `lastPos`.
    bool windowing = false;
    WindowLevel windowAtPress;
    QPoint windowFrom{0, 0};
    // Where the mouse is over the view (logical pixels), while it is.
    bool mouseOver = false;
    QPointF mousePos;
    QString readoutText;
    RayCaster caster{uploadChecks};
    SliceRenderer slices;
    PagedVolume paged;
    // One round of the brick cache after a still frame; true when the page table changed.
    bool pageBricks();
    // The view a round found nothing to store for: no round again until it changes.
    struct PagingQuiet {
        RaySettings ray;
        Framing framing;
        int width = 0, height = 0;
        unsigned int transferVersion = 0, pageVersion = 0;
        bool operator==(const PagingQuiet &) const = default;
    };
    PagingQuiet pagingQuiet;
    // The view the cache last estimated the rays' bricks for.
    PagingQuiet pagingEstimated;
    OffscreenTarget offscreen;
};

#endif
