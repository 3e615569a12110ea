#ifndef QUARNEL_RENDER_VIEWSETTINGS_H
#define QUARNEL_RENDER_VIEWSETTINGS_H

#include <cstdint>

// What the user chose for a view, each default written here once. Values outside an enum's
// names (a slot given an unexpected int) are kept as they came, as the slots always did.
enum class RenderMode : int { Slice = 0, Volume = 1 };
enum class SliceAxis : int { X = 0, Y = 1, Z = 2 };
enum class VolumeMode : int { Compositing = 0, MaximumIntensity = 1, Averaging = 2 };
enum class Compositing : int { BackToFront = 0, FrontToBack = 1 };
enum class Projection : int { Orthographic = 0, Perspective = 1 };

// Everything a ray-cast picture depends on among the settings (zoom and pan apart).
struct RaySettings {
    static constexpr double defaultStepSize = 0.005;

    // The rotation angles in sixteenths of a degree (0..5760).
    int xRot = 0;
    int yRot = 0;
    int zRot = 0;
    // The clip planes as fractions of their axis (0.2 cuts away the lowest fifth, -0.2 the highest).
    float xPlane = 0.0f;
    float yPlane = 0.0f;
    float zPlane = 0.0f;
    float stepSize = float(defaultStepSize);
    VolumeMode mode = VolumeMode::Compositing;
    bool light = false;
    Compositing order = Compositing::FrontToBack;
    Projection projection = Projection::Perspective;

    bool frontToBack() const { return order == Compositing::FrontToBack; }
    bool perspective() const { return projection == Projection::Perspective; }
    bool operator==(const RaySettings &) const = default;
};

// Both views are scaled by the zoom about the centre of their square, then moved by the pan, in
// the widget's own (logical) pixels, x to the right and y downwards.
struct Framing {
    double zoom = 1.0;
    int panX = 0;
    int panY = 0;

    bool operator==(const Framing &) const = default;
};

struct ViewSettings {
    RenderMode renderMode = RenderMode::Slice;
    SliceAxis sliceAxis = SliceAxis::Z;
    uint16_t sliceIndex = 0;
    RaySettings ray;
    Framing framing;

    bool operator==(const ViewSettings &) const = default;
};

#endif
