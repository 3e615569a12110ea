#ifndef QUARNEL_RENDER_RAYPROGRAMS_H
#define QUARNEL_RENDER_RAYPROGRAMS_H

#include <QByteArray>
#include <QGLShader>
#include <QString>

class QGLShaderProgram;
struct TileSpread;

// The texture units the ray programs read.
struct RayUnits {
    static constexpr int entry = 0;
    static constexpr int exit = 1;
    static constexpr int volume = 2;
    static constexpr int transfer = 3;
    static constexpr int brickRange = 4;
    static constexpr int brickOccupancy = 5;
    static constexpr int refinedPicture = 6;
    static constexpr int turningPicture = 7;
    static constexpr int normals = 8;
    static constexpr int brickFlat = 9;
    static constexpr int pagedAtlas = 10;
    static constexpr int pageTable = 11;
    static constexpr int brickLeap = 12;
};

// One kind of ray picture: rays cast for a render mode, shading and order, or a picture shown
// (the refinement target, or the turning frame's small picture stretched over the view).
struct RayVariant {
    enum Picture { Cast, Refined, Turning };
    int mode = 0; // 0 compositing, 1 maximum intensity projection, 2 averaging
    bool lit = false;
    bool frontToBack = true;
    Picture picture = Cast;
    // Shading from the differences of the volume itself (six look-ups a sample) instead of the
    // normal volume (render/normalvolume.h): where the normals could not be stored, and as the
    // reference the normals are measured against.
    bool exactGradients = false;
    // Compositing samples two cells once where the table is flat (RAY_PAIRS): a kind of its own,
    // so that pictures of few flat bricks do not pay for looking for them.
    bool pairs = false;
    // Rays through a volume kept at a coarser level sample its brick cache (res/pagedvolume.glsl).
    bool paged = false;

    static RayVariant showing(Picture picture) { return {0, false, true, picture}; }
    // Kinds that draw alike share their index: shading and order matter to compositing only, and
    // showing a picture casts no rays at all.
    static constexpr int count = 22;
    int index() const;
};

// Replaces every line `#include "part"` in source, the file `name`, by that part, itself with
// its parts, each part once: tilespread.glsl is made from render/tilespread, viewdefaults.glsl
// from the view's defaults (render/viewsettings.h), any other is the file of that name in folder (where the including file lies). False, with error naming the
// missing part and the file that includes it, where one cannot be had.
bool resolveShaderIncludes(QByteArray &source, const QString &name, const QString &folder, QString &error);

// The ray programs of a view: the general one (res/ray.frag, switches as uniforms), linked at
// start-up by the view, and one built on first use for each kind of picture from the files
// beside it (rayvariant.frag with the switches as constants, refined.frag, turning.frag), so
// that a frame runs only its own code: on llvmpipe every branch not taken still costs its setup
// per pixel. A variant that does not build is reported once, on the shader channel and on
// standard error; a cast then draws with the general program, a picture shown with an empty
// program, so the quad is still drawn.
class RayPrograms
{
public:
    RayPrograms() = default;
    ~RayPrograms();
    RayPrograms(const RayPrograms &) = delete;
    RayPrograms &operator=(const RayPrograms &) = delete;

    // Adds the ray program's fragment file with its parts to program; a file that cannot be
    // read, a missing part or a source that does not compile is reported and adds nothing.
    static bool addFragmentFile(QGLShaderProgram *program, const QString &path);
    // Takes the linked general program (not owned), read from rayFile: it gets its sampler
    // units, and when it linked from both stages the variants are built from its vertex source
    // and the files beside rayFile. Otherwise it draws every kind of picture.
    void adopt(QGLShaderProgram *general, const QString &rayFile);
    // The program for a kind of picture, built on first use.
    QGLShaderProgram *program(const RayVariant &variant);
    // Drops the variants (the context that held them goes, or another comes).
    void clear();

    // Gives each sampler of a ray program its unit.
    static void setSamplerUnits(QGLShaderProgram *program);
    // Where a ray program finds the pixels of a spread picture (none: tiles 0).
    static void setSpreadUniforms(QGLShaderProgram *program, const TileSpread &spread);

private:
    QGLShaderProgram *build(const RayVariant &variant);

    QGLShaderProgram *general = nullptr;
    QByteArray vertexSource; // empty: no variants
    QString folder;
    QGLShaderProgram *variants[RayVariant::count] = {};
    bool tried[RayVariant::count] = {};
};

#endif
