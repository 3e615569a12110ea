// GLEW before any GL header.
#include <GL/glew.h>

#include "render/rayprograms.h"

#include "render/viewsettings.h"

#include "render/diagnostics.h"
#include "render/tilespread.h"

#include <QDir>
#include <QFileInfo>
#include <QGLShaderProgram>
#include <QSet>

#include <iostream>

namespace {

// The files of the programs that are built on first use, beside the general one.
const char *const pictureFiles[] = {"rayvariant.frag", "refined.frag", "turning.frag"};

// The part name of a line `#include "name"`; empty for any other line. ok is false for an
// #include line without a quoted name.
QByteArray includedName(const QByteArray &line, bool &ok)
{
    // An #include line that is not well formed comes back as an empty name like an ordinary line,
    // so callers have to look at ok before they look at the name.
    ok = true;
    const QByteArray trimmed = line.trimmed();
    if (!trimmed.startsWith("#include"))
        return QByteArray();
    const int open = trimmed.indexOf('"');
    const int close = open < 0 ? -1 : trimmed.indexOf('"', open + 1);
    // The name has to hold at least one character, and only blanks may stand between #include (8
    // characters) and the opening quote or after the closing one. For `#include "a.glsl"` the
    // quotes sit at 9 and 16, which leaves the 6 characters from 10. A trailing remark or an
    // angle-bracket name is refused; with no quote at all, close is -1 and the first test fails
    // before mid is reached.
    ok = close > open + 1 && trimmed.mid(close + 1).trimmed().isEmpty()
         && trimmed.mid(8, open - 8).trimmed().isEmpty();
    return ok ? trimmed.mid(open + 1, close - open - 1) : QByteArray();
}

// Copies the source line by line, putting each part's text in place of its #include line and
// resolving file parts recursively. The set is shared by all levels, so a part appears once in the
// whole result. The source is replaced only on success; on failure it keeps its text and error
// says why.
bool resolveParts(QByteArray &source, const QString &folder, const QString &from, QSet<QByteArray> &included,
                  QString &error)
{
    QByteArray result;
    result.reserve(source.size());
    for (const QByteArray &line : source.split('\n')) {
        bool ok = true;
        const QByteArray name = includedName(line, ok);
        if (!ok) {
            error = QStringLiteral("'%1' has an #include line without a quoted name: %2")
                        .arg(from, QString::fromUtf8(line.trimmed()));
            return false;
        }
        if (name.isEmpty()) {
            result += line + '\n';
            continue;
        }
        // A part included before is there already; a part that includes itself ends here too.
        if (included.contains(name)) {
            result += '\n';
            continue;
        }
        // Entered before the part is read: a part that names itself, directly or through another,
        // then finds itself in the set and the recursion ends.
        included.insert(name);
        QByteArray part;
        // These two names are answered from the program's own constants and code before the folder
        // is looked at, so a file of the same name there is not read. Their text goes in as it is,
        // without a search for further #include lines.
        if (name == "tilespread.glsl") {
            part = QByteArray::fromStdString(tileSpreadShaderSource());
        } else if (name == "viewdefaults.glsl") {
            // The step the table's opacities are meant for is the view's start step, written once.
            part = "const float REFERENCE_STEP = " + QByteArray::number(RaySettings::defaultStepSize, 'g', 9) + ";";
        } else {
            const QString path = QDir(folder).filePath(QString::fromUtf8(name));
            if (!QFileInfo(path).isFile()) {
                error = QStringLiteral("the part '%1' that '%2' includes is not in '%3'")
                            .arg(QString::fromUtf8(name), from, folder);
                return false;
            }
            if (!readShaderSource(path, part, error))
                return false;
            // Parts within parts are looked up in the same folder as the outermost source, not
            // relative to the part that names them.
            if (!resolveParts(part, folder, QString::fromUtf8(name), included, error))
                return false;
        }
        if (!part.endsWith('\n'))
            part += '\n';
        result += part;
    }
    // Splitting "a\nb" gives two lines and the loop writes "a\nb\n"; dropping one character
    // restores the original ending, also for a source that ended with a line break.
    result.chop(1); // the line end added after the last line
    source = result;
    return true;
}

} // namespace

// The slot of a variant in the program cache. Variants with the same index share one program, so
// settings that make no difference are folded together here: exactGradients without lit, for
// example, changes nothing.
int RayVariant::index() const
{
    if (picture == Refined)
        return 6;
    if (picture == Turning)
        return 7;
    // Rays through a brick cache have kinds of their own, after all others; they neither pair
    // cells nor read the normal volume.
    const int pagedShift = paged ? 16 : 0;
    // Modes 1 and 2 take slots 4 and 5, or 20 and 21 when paged, whatever lit and frontToBack say.
    // Any other mode counts as compositing.
    if (mode == 1 || mode == 2)
        return 3 + mode + pagedShift;
    if (paged)
        return (lit ? 2 : 0) + (frontToBack ? 1 : 0) + pagedShift;
    if (lit && exactGradients)
        return 12 + (pairs ? 2 : 0) + (frontToBack ? 1 : 0);
    // Slots 0 to 3 and 8 to 11: lit, paired and front to back gives 8 + 2 + 1 = 11. The same
    // variant with exact gradients gets 12 + 2 + 1 = 15 above. A new kind needs a slot outside
    // these ranges and a count that covers it.
    return (pairs ? 8 : 0) + (lit ? 2 : 0) + (frontToBack ? 1 : 0);
}

bool resolveShaderIncludes(QByteArray &source, const QString &name, const QString &folder, QString &error)
{
    QSet<QByteArray> included;
    return resolveParts(source, folder, name, included, error);
}

RayPrograms::~RayPrograms()
{
    clear();
}

bool RayPrograms::addFragmentFile(QGLShaderProgram *program, const QString &path)
{
    if (path.isEmpty())
        return false;
    QByteArray source;
    QString reason;
    if (!readShaderSource(path, source, reason)) {
        shaderError(reason);
        return false;
    }
    if (!resolveShaderIncludes(source, QFileInfo(path).fileName(), QFileInfo(path).path(), reason)) {
        shaderError(QStringLiteral("'%1' is incomplete: %2").arg(path, reason));
        return false;
    }
    return addShaderSource(program, QGLShader::Fragment, path, source);
}

void RayPrograms::adopt(QGLShaderProgram *program, const QString &rayFile)
{
    // Has to come first, since clear also resets general and the sources. If the new program is
    // not linked, vertexSource stays empty and program() hands out the general program for every
    // variant.
    clear();
    general = program;
    setSamplerUnits(program);
    if (!program->isLinked())
        return;
    // The variants are built only beside sources that made a whole program.
    QByteArray vertex;
    bool fragment = false;
    for (QGLShader *shader : program->shaders()) {
        if (shader->shaderType() == QGLShader::Vertex)
            vertex = shader->sourceCode();
        else
            fragment = true;
    }
    if (fragment && !vertex.isEmpty()) {
        vertexSource = vertex;
        folder = QFileInfo(rayFile).path();
    }
}

QGLShaderProgram *RayPrograms::program(const RayVariant &variant)
{
    if (vertexSource.isEmpty())
        return general;
    const int index = variant.index();
    // Marked before building, so a variant that fails is not built and reported again with every
    // frame; only clear allows another try.
    if (!tried[index]) {
        tried[index] = true;
        variants[index] = build(variant);
    }
    return variants[index] ? variants[index] : general;
}

// Deletes the variants but merely forgets the general program, which belongs to the caller.
void RayPrograms::clear()
{
    for (int i = 0; i < RayVariant::count; ++i) {
        delete variants[i];
        variants[i] = nullptr;
        tried[i] = false;
    }
    general = nullptr;
    vertexSource.clear();
    folder.clear();
}

QGLShaderProgram *RayPrograms::build(const RayVariant &variant)
{
    // The picture's value is the index into pictureFiles, so the two orders must agree.
    const QString path = QDir(folder).filePath(QLatin1String(pictureFiles[variant.picture]));
    QString description = "'" + path + "'";
    QByteArray source;
    QString reason;
    bool built = readShaderSource(path, source, reason);
    if (built)
        built = resolveShaderIncludes(source, QFileInfo(path).fileName(), folder, reason);
    // Done even when reading failed, because the description in the error message names these
    // constants.
    if (variant.picture == RayVariant::Cast) {
        // Shading and order matter to compositing only.
        const int mode = variant.mode == 1 || variant.mode == 2 ? variant.mode : 0;
        const auto truth = [](bool b) { return QByteArray(b ? "true" : "false"); };
        // For modes 1 and 2 lit is written as false and front to back as true whatever the variant
        // holds, matching the single slot index() gives each of them.
        QByteArray constants = "#define RAY_MODE " + QByteArray::number(mode) + "\n#define RAY_LIT "
                                     + truth(mode == 0 && variant.lit) + "\n#define RAY_FRONT_TO_BACK "
                                     + truth(mode != 0 || variant.frontToBack) + "\n";
        if (mode == 0 && variant.lit && variant.exactGradients)
            constants += "#define RAY_EXACT_GRADIENTS true\n";
        if (mode == 0 && variant.pairs)
            constants += "#define RAY_PAIRS true\n";
        if (variant.paged)
            constants += "#define PAGED_VOLUME 1\n";
        // Turns the lines into a readable list, such as "with RAY_MODE 0, RAY_LIT true,
        // RAY_FRONT_TO_BACK false".
        description += " with " + QString::fromLatin1(constants).trimmed().replace("#define ", "").replace('\n', ", ");
        // After the first line, the #version the stages share.
        const int lineEnd = source.indexOf('\n');
        // The parts are already in place by now, so the constants stand ahead of their text too
        // and can steer it.
        source.insert(lineEnd < 0 ? source.size() : lineEnd + 1, constants);
    }
    auto *program = new QGLShaderProgram;
    if (built) {
        QtShaderWarningsMuted muted;
        built = program->addShaderFromSourceCode(QGLShader::Vertex, vertexSource)
                && program->addShaderFromSourceCode(QGLShader::Fragment, source) && program->link();
        if (!built)
            reason = program->log().trimmed();
    }
    if (built) {
        setSamplerUnits(program);
        return program;
    }
    shaderError(QStringLiteral("the ray program of %1 does not build: %2").arg(description, reason));
    std::cerr << "+ Error: the ray program of " << description.toLocal8Bit().constData()
              << " does not build: " << reason.toLocal8Bit().constData()
              << (variant.picture == RayVariant::Cast ? "; the general ray program draws instead."
                                                      : "; an empty program draws instead.")
              << std::endl;
    // Null makes program() fall back to the general program for this variant.
    if (variant.picture == RayVariant::Cast) {
        delete program;
        return nullptr;
    }
    // Nothing else can show the picture; the quad is drawn through the fixed-function pipeline.
    program->removeAllShaders();
    program->link();
    return program;
}

// The units are program state and survive until the next link, so setting them once is enough.
// Names a program does not use are ignored, which lets one list serve every program. It ends with
// no program bound: since program() may build on first use, fetch the variant before binding
// anything for a draw.
void RayPrograms::setSamplerUnits(QGLShaderProgram *program)
{
    // Samplers of different kinds left on one unit would make every draw with the program fail.
    if (!program->isLinked() || !program->bind())
        return;
    program->setUniformValue("texEntry", RayUnits::entry);
    program->setUniformValue("texExit", RayUnits::exit);
    program->setUniformValue("sliceSampler", RayUnits::volume);
    program->setUniformValue("transferSampler", RayUnits::transfer);
    program->setUniformValue("brickRange", RayUnits::brickRange);
    program->setUniformValue("brickOccupancy", RayUnits::brickOccupancy);
    program->setUniformValue("refinedPicture", RayUnits::refinedPicture);
    program->setUniformValue("turningPicture", RayUnits::turningPicture);
    program->setUniformValue("normalSampler", RayUnits::normals);
    program->setUniformValue("brickFlat", RayUnits::brickFlat);
    program->setUniformValue("pagedAtlas", RayUnits::pagedAtlas);
    program->setUniformValue("pageTable", RayUnits::pageTable);
    program->setUniformValue("brickLeap", RayUnits::brickLeap);
    program->release();
}

// The program must be bound already, as these calls write to the current one.
void RayPrograms::setSpreadUniforms(QGLShaderProgram *program, const TileSpread &spread)
{
    program->setUniformValue("spreadTiles", spread.tiles);
    program->setUniformValue("spreadTilesPerRow", spread.tilesPerRow);
    // An ivec2 takes integers: the toolkit's two-value setters send floats, which the GL refuses.
    glUniform2i(program->uniformLocation("spreadPicture"), spread.width, spread.height);
}
