#ifndef QUARNEL_RENDER_PAGEDVOLUME_H
#define QUARNEL_RENDER_PAGEDVOLUME_H

#include "render/brickcache.h"
#include "render/brickdemand.h"

#include <cstdint>
#include <memory>
#include <vector>

class BrickReader;
class QGLShaderProgram;
class Volume;

// The ray-cast view of a volume kept at a coarser level refines toward the data's own resolution
// where the rays reach: a cache of full-resolution bricks in GPU memory (the atlas, 16 bits per
// voxel, bounded in bytes) and a page table, a 3D texture of one RGBA8 texel per brick of the
// data's grid, that says where a brick lies in the atlas or that it is not there (the level is
// sampled instead; res/pagedvolume.glsl). After each frame of a still view, which bricks the
// rays reach is estimated on the CPU from the view's entry and exit points and the level
// (render/brickdemand.h), and a batch of the missing ones, first those first along the rays, is
// read from the file and stored, evicting the bricks used least recently.
class PagedVolume
{
public:
    PagedVolume() = default;
    ~PagedVolume();
    PagedVolume(const PagedVolume &) = delete;
    PagedVolume &operator=(const PagedVolume &) = delete;

    // The atlas's budget in bytes: the smaller of this and a quarter of the memory budget. A test
    // lowers it to show a cache too small for everything the view needs.
    static void setBudgetBytes(uint64_t bytes);
    static uint64_t budgetBytes();
    // Bytes read and stored per refinement frame at most; a test lowers it to show the rounds.
    static constexpr uint64_t defaultBatchBytes = uint64_t(64) << 20;
    static void setBatchBytes(uint64_t bytes);

    // Takes a volume kept at a level whose data can be read by boxes; anything else (or an atlas
    // the GL refuses) leaves the cache off, and the level alone is drawn. Needs the view's
    // context current; maxSide is the GL's largest 3D texture side.
    void attach(const std::shared_ptr<const Volume> &volume, int maxSide);
    // Gives the textures back (with the view's context current).
    void detach();
    bool active() const { return on; }

    // Which bricks the table shows something of.
    void setTable(const float *table);
    // One refinement round after a frame of a still view: reads the entry and exit points back
    // from the targets (entryFramebuffer / exitFramebuffer, width x height), decides what the
    // rays of render mode `mode` need, and stores a batch of it. True when the page table changed.
    bool refine(unsigned int entryFramebuffer, unsigned int exitFramebuffer, int width, int height,
                const double boxExtent[3], double referenceStep, int mode);
    // The next round for the view the last one estimated: the bricks it found are stored on, as
    // residency does not change which bricks the rays reach.
    bool refineSameView();
    // Bricks the last round found needed and not stored (too many for the atlas, or for the batch).
    int missing() const { return missingCount; }
    int resident() const { return cache.residentCount(); }
    int slotCount() const { return cache.slotCount(); }
    // Counted up with every change of the page table, so a refined picture starts afresh.
    unsigned int version() const { return tableVersion; }

    // Binds the atlas and the page table on their units and sets the program's uniforms.
    void bind(QGLShaderProgram *program) const;

private:
    bool storeBatch(const std::vector<uint32_t> &bricks, const std::vector<int> &slotsFor);

    bool on = false;
    std::shared_ptr<const Volume> volume;
    std::shared_ptr<const BrickReader> reader;
    PagedGrid grid;
    BrickDemand demand;
    BrickCache cache;
    int slotsPerAxis[3] = {0, 0, 0};
    unsigned int atlasTexture = 0;
    unsigned int pageTableTexture = 0;
    std::vector<uint8_t> pageTable; // RGBA per brick
    bool storeNeeded();

    std::vector<float> rays;
    std::vector<uint32_t> needed;
    std::vector<uint16_t> entryTexels, exitTexels;
    unsigned int tableVersion = 0;
    int missingCount = 0;
    float atlasScale = 1.0f;
    // Whether a brick that could not be read was reported.
    bool failureSaid = false;
};

#endif
