#ifndef QUARNEL_RENDER_GLWIDGET_H
#define QUARNEL_RENDER_GLWIDGET_H

#include <QGLWidget>
#include <QImage>
#include <QPoint>

#include <cstdint>
#include <string>
#include <vector>

class QGLShaderProgram;
class Volume;

// The rendering view: owns the volume, the view settings and every GL resource, and draws either
// one axis-aligned slice or a ray-cast image of the whole volume.
class GLWidget : public QGLWidget
{
    Q_OBJECT

public:
    explicit GLWidget(QWidget *parent = nullptr);
    ~GLWidget() override;

    // Returns true when the new volume is loaded and shown; otherwise loadError() says why.
    bool loadVolume(const std::string &path);
    const std::string &loadError() const { return lastLoadError; }
    // Takes ownership of a table of 4096 RGBA entries (16384 floats) and uploads it.
    void setTransferFunction(float *table);
    void writeScreenshot();

    // Draws the current frame into the back buffer and reads it back from there, before any swap,
    // as RGBA bytes, bottom row first. Returns the GL error of the read (0 when it worked).
    unsigned int drawAndReadFrame(std::vector<unsigned char> &pixels);
    // The same frame as a top-down image, as the window shows it.
    QImage grabFrame();

    // Progressive refinement of a still ray-cast view: while nothing changes, each repaint adds one
    // more frame with other sample offsets to the picture's running mean, up to this many; then
    // the view rests and asks for no further repaint. Any change starts again from one frame.
    static constexpr int refinementFrameCount = 16;
    // Frames in the picture the view shows now (0 when the next frame must start afresh).
    int refinedFrames() const;
    // Adds up to `frames` refinement frames at once, without waiting for repaints, and returns
    // refinedFrames(). drawAndReadFrame and grabFrame never refine on their own: they show the
    // picture as it stands, or its first frame after a change.
    int refineStill(int frames);
    // Sets the three rotation angles (sixteenths of a degree, wrapped as a drag wraps them) and
    // requests a repaint.
    void setRotation(int _xRot, int _yRot, int _zRot);

    // Read-only access for the main window and the tests.
    const Volume &currentVolume() const { return *volume; }
    uint16_t sliceNumber() const { return sliceIndex; }
    int currentSliceDirection() const { return sliceDirection; }
    int currentRenderMode() const { return renderMode; }
    int currentVolumeRenderMode() const { return volumeRenderMode; }
    float currentStepSize() const { return stepSize; }
    bool lightOn() const { return light; }
    bool isFrontToBack() const { return frontToBack; }
    bool isPerspective() const { return perspective; }
    float xClipPlane() const { return xPlane; }
    float yClipPlane() const { return yPlane; }
    float zClipPlane() const { return zPlane; }
    int xRotation() const { return xRot; }
    int yRotation() const { return yRot; }
    int zRotation() const { return zRot; }
    const float *transferTable() const { return transferData; }
    unsigned int volumeTextureId() const { return volumeTexture; }
    unsigned int transferTextureId() const { return transferTexture; }
    unsigned int entryTextureId() const { return entryTexture; }
    unsigned int exitTextureId() const { return exitTexture; }

    // The view's size in device pixels (the logical size times the device-pixel ratio): what
    // viewports, render targets and read-backs must use.
    int pixelWidth() const;
    int pixelHeight() const;

    // Keeps an angle in sixteenths of a degree within 0..5760 (5760 itself stays).
    static int wrapAngle(int angle);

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

signals:
    void rangeChanged(int _min, int _max);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void initializeGL() override;
    void resizeGL(int width, int height) override;
    void paintGL() override;

private:
    void uploadTransferTexture();
    void createRenderTargets();
    void uploadVolumeTexture();
    void renderSlice();
    void paintFrame(bool refine);
    void renderVolume(bool refine);
    void drawColourCube();

    // Everything a ray-cast picture depends on: a refined picture stays valid while this stays equal.
    struct RefinementKey {
        unsigned int volumeVersion, transferVersion;
        int xRot, yRot, zRot;
        float xPlane, yPlane, zPlane, stepSize;
        int volumeRenderMode;
        bool light, frontToBack, perspective;
        int width, height;
        bool operator==(const RefinementKey &o) const;
    };
    RefinementKey refinementKey() const;
    bool refineOnce();
    void castRays(int frame, bool intoTarget);
    void presentRefinement();

    Volume *volume = nullptr;
    uint16_t sliceIndex = 0;
    uint16_t dimX = 1;
    uint16_t dimY = 1;
    uint16_t dimZ = 1;
    int sliceDirection = 2;
    float *transferData = nullptr;
    unsigned int transferTexture = 0;
    unsigned int volumeTexture = 0;
    unsigned int entryTexture = 0;
    unsigned int exitTexture = 0;
    unsigned int entryFramebuffer = 0;
    unsigned int exitFramebuffer = 0;
    QGLShaderProgram *sliceProgram = nullptr;
    QGLShaderProgram *rayProgram = nullptr;
    float stepSize = 0.005f;
    int volumeRenderMode = 0;
    bool light = false;
    bool frontToBack = true;
    bool perspective = true;
    float xPlane = 0.0f;
    float yPlane = 0.0f;
    float zPlane = 0.0f;
    uint8_t renderMode = 0;
    int xRot = 0;
    int yRot = 0;
    int zRot = 0;
    QPoint lastPos{0, 0};

    // Size of the entry and exit render targets, so a resize can tell when to reallocate them.
    int targetWidth = 0;
    int targetHeight = 0;
    bool glReady = false;

    // The refinement target: float RGBA, the running mean of the premultiplied colours of
    // refinedFrameCount frames cast for refinedKey, in device pixels.
    unsigned int refinementTexture = 0;
    unsigned int refinementFramebuffer = 0;
    int refinementWidth = 0;
    int refinementHeight = 0;
    int refinedFrameCount = 0;
    RefinementKey refinedKey{};
    // Counted up by every upload, so that the key sees a new volume or table.
    unsigned int volumeVersion = 0;
    unsigned int transferVersion = 0;
    std::string lastLoadError;
};

#endif
