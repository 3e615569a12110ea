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
    // Saves the frame as the next free "%04d.png" in the working directory. A failed screenshot
    // leaves no file behind and names the file and the reason on standard error.
    bool writeScreenshot();
    // After writeScreenshot: the saved file's absolute path, or the line that says why it failed.
    const std::string &screenshotMessage() const { return lastScreenshotMessage; }

    // Draws the current frame into the back buffer and reads it back from there, before any swap,
    // as RGBA bytes, bottom row first. Returns the GL error of the read (0 when it worked).
    unsigned int drawAndReadFrame(std::vector<unsigned char> &pixels);
    // The same frame as a top-down image, as the window shows it.
    QImage grabFrame();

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
    void renderVolume();
    void drawColourCube();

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
    std::string lastLoadError;
    std::string lastScreenshotMessage;
};

#endif
