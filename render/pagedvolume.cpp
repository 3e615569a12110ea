// GLEW before any GL header.
#include <GL/glew.h>

#include "render/pagedvolume.h"

#include "io/brickreader.h"
#include "io/memorybudget.h"
#include "io/parallelfor.h"
#include "io/volume.h"
#include "render/brickgrid.h"
#include "render/rayprograms.h"

#include <QGLShaderProgram>
#include <QVector3D>

#include <algorithm>
#include <iostream>
#include <string>

namespace {

uint64_t budgetLimit = uint64_t(1) << 30;
uint64_t batchLimit = PagedVolume::defaultBatchBytes;

// Every second pixel per axis casts a ray for the estimate: a brick covers several pixels even
// where the data has many more voxels than the view pixels.
constexpr int kRayStride = 2;

} // namespace

void PagedVolume::setBatchBytes(uint64_t bytes)
{
    batchLimit = bytes;
}

void PagedVolume::setBudgetBytes(uint64_t bytes)
{
    budgetLimit = bytes;
}

uint64_t PagedVolume::budgetBytes()
{
    return std::min(budgetLimit, availableMemoryBytes() / 4);
}

PagedVolume::~PagedVolume() = default;

void PagedVolume::attach(const std::shared_ptr<const Volume> &shown, int maxSide)
{
    detach();
    if (!shown || shown->level <= 0 || !shown->fullBricks || shown->voxels.empty())
        return;
    uint64_t side[3];
    shown->fullBricks->sides(side);
    for (int a = 0; a < 3; ++a)
        if (side[a] == 0 || int64_t(side[a]) != shown->fullSize[a])
            return;
    grid = PagedGrid(side, PagedGrid::kDefaultBrick);
    // The page table is itself a texture of one texel per brick, and its slot coordinates are bytes.
    for (int a = 0; a < 3; ++a)
        if (grid.count[a] > maxSide)
            return;
    const int levelSide[3] = {shown->width, shown->height, shown->depth};
    demand.prepare(grid, shown->voxels.data(), levelSide);
    demand.classify(nullptr);

    glGenTextures(1, &atlasTexture);
    glGenTextures(1, &pageTableTexture);
    GLint active = GL_TEXTURE0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0 + RayUnits::pagedAtlas);
    glBindTexture(GL_TEXTURE_3D, atlasTexture);
    // A budget the GL cannot hold is halved until it can.
    const int slotLimit = std::min(maxSide, 255 * grid.slotSide());
    for (uint64_t budget = budgetBytes(); budget > 0; budget /= 2) {
        atlasSlots(budget, slotLimit, grid.slotSide(), 2, grid.brickCount(), slotsPerAxis);
        if (slotsPerAxis[0] == 0)
            break;
        while (glGetError() != GL_NO_ERROR) {
        }
        glTexImage3D(GL_TEXTURE_3D, 0, GL_R16, slotsPerAxis[0] * grid.slotSide(), slotsPerAxis[1] * grid.slotSide(),
                     slotsPerAxis[2] * grid.slotSide(), 0, GL_RED, GL_UNSIGNED_SHORT, nullptr);
        if (glGetError() == GL_NO_ERROR) {
            on = true;
            break;
        }
    }
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);

    glActiveTexture(GL_TEXTURE0 + RayUnits::pageTable);
    glBindTexture(GL_TEXTURE_3D, pageTableTexture);
    pageTable.assign(grid.brickCount() * 4, 0);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, grid.count[0], grid.count[1], grid.count[2], 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 pageTable.data());
    glPopClientAttrib();
    on = on && glGetError() == GL_NO_ERROR;
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glActiveTexture(GLenum(active));
    if (!on) {
        detach();
        return;
    }
    volume = shown;
    reader = shown->fullBricks;
    atlasScale = volumeValueScale(reader->twelveBit());
    cache.reset(slotsPerAxis[0] * slotsPerAxis[1] * slotsPerAxis[2]);
    failureSaid = false;
    ++tableVersion;
}

void PagedVolume::detach()
{
    if (atlasTexture)
        glDeleteTextures(1, &atlasTexture);
    if (pageTableTexture)
        glDeleteTextures(1, &pageTableTexture);
    atlasTexture = pageTableTexture = 0;
    on = false;
    volume.reset();
    reader.reset();
    cache.reset(0);
    pageTable.clear();
    needed.clear();
    missingCount = 0;
    ++tableVersion;
}

void PagedVolume::setTable(const float *table)
{
    demand.classify(table);
}

bool PagedVolume::refine(unsigned int entryFramebuffer, unsigned int exitFramebuffer, int width, int height,
                         const double boxExtent[3], double referenceStep, int mode)
{
    if (!on || width <= 0 || height <= 0)
        return false;
    // The entry and exit points of the frame just cast, as the targets hold them (16 bits per channel).
    const size_t texels = size_t(width) * height * 4;
    entryTexels.resize(texels);
    exitTexels.resize(texels);
    GLint framebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &framebuffer);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, entryFramebuffer);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_SHORT, entryTexels.data());
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, exitFramebuffer);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_SHORT, exitTexels.data());
    glPopClientAttrib();
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, GLuint(framebuffer));

    rays.clear();
    for (int y = kRayStride / 2; y < height; y += kRayStride)
        for (int x = kRayStride / 2; x < width; x += kRayStride) {
            const size_t at = (size_t(y) * width + x) * 4;
            if (entryTexels[at + 3] == 0)
                continue; // not covered by the box
            for (int c = 0; c < 3; ++c)
                rays.push_back(entryTexels[at + c] / 65535.0f);
            for (int c = 0; c < 3; ++c)
                rays.push_back(exitTexels[at + c] / 65535.0f);
        }
    BrickDemand::View view;
    view.rays = rays.data();
    view.rayCount = rays.size() / 6;
    std::copy(boxExtent, boxExtent + 3, view.boxExtent);
    view.referenceStep = referenceStep;
    view.mode = mode;
    needed = demand.needed(view);
    return storeNeeded();
}

bool PagedVolume::refineSameView()
{
    return on && storeNeeded();
}

bool PagedVolume::storeNeeded()
{
    // Everything needed is touched first, so none of it makes room for the rest; then the
    // missing bricks, first along the rays first, take free slots or those of bricks not needed.
    cache.beginRound();
    std::vector<uint32_t> missingBricks;
    for (uint32_t b : needed)
        if (cache.touch(b) < 0)
            missingBricks.push_back(b);
    const uint64_t slotBytes = uint64_t(grid.slotSide()) * grid.slotSide() * grid.slotSide() * 2;
    const size_t batch = size_t(std::max<uint64_t>(1, batchLimit / slotBytes));
    std::vector<uint32_t> storing;
    std::vector<int> slotsFor;
    for (uint32_t b : missingBricks) {
        if (storing.size() == batch)
            break;
        int64_t evicted = -1;
        const int slot = cache.place(b, evicted);
        if (slot < 0)
            break; // the atlas is full of bricks this view needs
        if (evicted >= 0)
            std::fill_n(pageTable.begin() + 4 * size_t(evicted), 4, 0);
        storing.push_back(b);
        slotsFor.push_back(slot);
    }
    missingCount = int(missingBricks.size() - storing.size());
    if (storing.empty())
        return false;
    // Read in the file's order: bricks side by side along x share the pages of their rows, which
    // are then read while they are still in the page cache.
    std::vector<size_t> order(storing.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return storing[a] < storing[b]; });
    std::vector<uint32_t> sortedBricks(order.size());
    std::vector<int> sortedSlots(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        sortedBricks[i] = storing[order[i]];
        sortedSlots[i] = slotsFor[order[i]];
    }
    storeBatch(sortedBricks, sortedSlots);
    ++tableVersion;
    return true;
}

bool PagedVolume::storeBatch(const std::vector<uint32_t> &bricks, const std::vector<int> &slotsFor)
{
    const int s = grid.slotSide();
    const size_t slotVoxels = size_t(s) * s * s;
    // Read in groups, in parallel; each group's slots go up before the next is read.
    constexpr size_t group = 64;
    std::vector<uint16_t> texels(group * slotVoxels);
    bool allRead = true;
    GLint active = GL_TEXTURE0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0 + RayUnits::pagedAtlas);
    glBindTexture(GL_TEXTURE_3D, atlasTexture);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    for (size_t start = 0; start < bricks.size(); start += group) {
        const size_t count = std::min(group, bricks.size() - start);
        std::vector<char> ok(count, 1);
        std::vector<std::string> reasons(count);
        parallelFor(count, [&](uint64_t first, uint64_t last) {
            std::vector<float> box;
            std::string reason;
            for (uint64_t n = first; n < last; ++n) {
                int b[3];
                grid.coordinates(bricks[start + n], b);
                // The brick's voxels and one more on each side, where the data has them.
                uint64_t low[3], size[3];
                int64_t origin[3];
                for (int a = 0; a < 3; ++a) {
                    origin[a] = int64_t(b[a]) * grid.brick - 1;
                    const int64_t lo = std::max<int64_t>(0, origin[a]);
                    const int64_t hi = std::min<int64_t>(int64_t(grid.side[a]) - 1, origin[a] + s - 1);
                    low[a] = uint64_t(lo);
                    size[a] = uint64_t(hi - lo + 1);
                }
                box.resize(size[0] * size[1] * size[2]);
                uint16_t *slot = texels.data() + n * slotVoxels;
                bool read = reader->readBox(low, size, box.data(), reason);
                if (!read) {
                    // Perhaps only the voxels around it cannot be read (a damaged chunk beside
                    // it): the brick's own then, with its edge repeated around it.
                    for (int a = 0; a < 3; ++a) {
                        low[a] = uint64_t(origin[a] + 1);
                        size[a] = std::min<uint64_t>(uint64_t(grid.brick), grid.side[a] - low[a]);
                    }
                    box.resize(size[0] * size[1] * size[2]);
                    std::string inner;
                    read = reader->readBox(low, size, box.data(), inner);
                }
                if (!read) {
                    ok[n] = 0;
                    reasons[n] = reason;
                    std::fill_n(slot, slotVoxels, 0);
                    continue;
                }
                // Beyond the data's edge the edge voxel repeats, as clamping to the edge samples it.
                std::vector<float> row(static_cast<size_t>(s));
                for (int z = 0; z < s; ++z)
                    for (int y = 0; y < s; ++y) {
                        auto clampTo = [&](int a, int v) {
                            return uint64_t(std::clamp<int64_t>(origin[a] + v, int64_t(low[a]),
                                                                int64_t(low[a] + size[a] - 1))
                                            - int64_t(low[a]));
                        };
                        const uint64_t zy = (clampTo(2, z) * size[1] + clampTo(1, y)) * size[0];
                        for (int x = 0; x < s; ++x)
                            row[size_t(x)] = box[zy + clampTo(0, x)];
                        volumeTextureValues(row.data(), size_t(s), reader->twelveBit(),
                                            slot + (size_t(z) * s + y) * s);
                    }
            }
        }, ParallelLimits{.inlineBelow = 2});
        for (size_t n = 0; n < count; ++n) {
            const uint32_t brick = bricks[start + n];
            const int slot = slotsFor[start + n];
            const int sx = slot % slotsPerAxis[0];
            const int sy = slot / slotsPerAxis[0] % slotsPerAxis[1];
            const int sz = slot / (slotsPerAxis[0] * slotsPerAxis[1]);
            glTexSubImage3D(GL_TEXTURE_3D, 0, sx * s, sy * s, sz * s, s, s, s, GL_RED, GL_UNSIGNED_SHORT,
                            texels.data() + n * slotVoxels);
            // A brick that could not be read stays at the level.
            uint8_t *entry = pageTable.data() + 4 * size_t(brick);
            entry[0] = uint8_t(sx);
            entry[1] = uint8_t(sy);
            entry[2] = uint8_t(sz);
            entry[3] = ok[n] ? 255 : 0;
            allRead = allRead && ok[n];
            // It stays in its slot, so it is not asked for again each round; said once per volume.
            if (!ok[n] && !failureSaid) {
                std::cerr << "+ Warning: the ray-cast view keeps the level where a brick cannot be read: " << reasons[n]
                          << std::endl;
                failureSaid = true;
            }
        }
    }
    glPopClientAttrib();
    glActiveTexture(GL_TEXTURE0 + RayUnits::pageTable);
    glBindTexture(GL_TEXTURE_3D, pageTableTexture);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 0, grid.count[0], grid.count[1], grid.count[2], GL_RGBA, GL_UNSIGNED_BYTE,
                    pageTable.data());
    glPopClientAttrib();
    glActiveTexture(GLenum(active));
    return allRead;
}

void PagedVolume::bind(QGLShaderProgram *program) const
{
    GLint active = GL_TEXTURE0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0 + RayUnits::pagedAtlas);
    glBindTexture(GL_TEXTURE_3D, atlasTexture);
    glActiveTexture(GL_TEXTURE0 + RayUnits::pageTable);
    glBindTexture(GL_TEXTURE_3D, pageTableTexture);
    glActiveTexture(GLenum(active));
    program->setUniformValue("pagedSide", QVector3D(float(grid.side[0]), float(grid.side[1]), float(grid.side[2])));
    program->setUniformValue("pagedBrick", float(grid.brick));
    program->setUniformValue("pagedScale", atlasScale);
}
