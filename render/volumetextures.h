#ifndef QUARNEL_RENDER_VOLUMETEXTURES_H
#define QUARNEL_RENDER_VOLUMETEXTURES_H

#include "render/brickgrid.h"
#include "transfer/transfertable.h"

#include <cstdint>
#include <string>
#include <vector>

class Volume;

// The uploads that can fail. A test can make the next one of a kind fail on purpose
// (render/viewsnapshot.h), so the handling is shown without exhausting the GL's memory.
enum class UploadKind { Volume, Bricks, Transfer, RenderTargets, Normals };

// Tells whether the upload just made failed, with the GL's words for it.
class UploadChecks
{
public:
    // Errors left by earlier calls are not the next upload's own.
    static void clearErrors();
    bool failed(UploadKind kind, std::string &reason);
    void inject(UploadKind kind, unsigned int glError) { injected[int(kind)] = glError; }

private:
    unsigned int injected[5] = {0, 0, 0, 0, 0};
};

// The textures a volume and its table are drawn from: the volume (16 bits per voxel), the transfer
// table (float RGBA), and the bricks for empty-space skipping, kept bound on their units for the
// ray program: on brickRangeUnit a GL_RG16 3D texture of one texel per brick, its (least, largest)
// value in the units of the volume texture; on brickOccupancyUnit a GL_R8 3D texture, 1 where the
// brick can contribute under the current table, else 0. Both nearest and clamped; the brick of a
// sample at texture coordinate p is floor(p * volume size / brickSize()), read with texelFetch.
class VolumeTextures
{
public:
    explicit VolumeTextures(UploadChecks &checks) : checks(checks) {}

    // Stores the volume's samples (dimensions already cut to 16 bits); false when the GL refused
    // them, with the reason. The bricks follow with uploadBricks.
    bool uploadVolume(const Volume &volume, uint16_t dimX, uint16_t dimY, uint16_t dimZ, std::string &reason);
    // The bricks of the volume just stored, with their occupancy under `table` (null: none yet).
    void uploadBricks(const Volume &volume, uint16_t dimX, uint16_t dimY, uint16_t dimZ, const TransferTable *table);
    // Empties the volume texture and the bricks (after a refused upload), giving the memory back.
    void clearVolume(const TransferTable *table);
    // Stores the table; true when the GL refused it (then nothing may be drawn from it).
    bool uploadTransfer(const TransferTable *table);
    // Which bricks the table shows.
    void uploadOccupancy(const TransferTable *table);

    // Binds the brick textures on their units again (the active unit stays): a view whose context
    // shares these textures has them bound only once it binds them itself, and sees an image
    // stored from another context only after binding it anew.
    void bindBricks() const;

    bool bricksReady() const { return brickRangesStored && brickOccupancyStored; }

    // The shading gradients (render/normalvolume.h) of the volume stored last, on normalUnit as a
    // GL_RGB10_A2 3D texture, linear and clamped: made on first use, built slab by slab through a
    // bounded buffer, so no whole copy is held beside the texture. False when the GL refused
    // them (shading then takes its differences from the volume itself).
    bool prepareNormals(const Volume &volume, uint16_t dimX, uint16_t dimY, uint16_t dimZ);
    // Gives the normals' memory back (shading switched off).
    void dropNormals();
    // The normals match the volume stored last.
    bool normalsReady() const { return normalsStored && normalsGeneration == volumeGeneration; }
    // Binds the normals on their unit again (the active unit stays), as bindBricks.
    void bindNormals() const;
    static constexpr int normalUnit = 8;
    unsigned int normalTexture = 0;
    // At least half of the bricks the table shows are flat enough to pair cells at the start step:
    // only then do rays look for pairs, which costs every cell a look-up.
    bool pairsWorthwhile() const { return worthPairing; }
    int brickSize() const { return bricks.brickSize(); }

    static constexpr int brickRangeUnit = 4;
    static constexpr int brickOccupancyUnit = 5;
    // A GL_R8 3D texture like the occupancy one: how flat the table is over the brick's values
    // (BrickGrid::flatness, 1 for an even table); made at its first upload (after the view's other
    // names), and empty, so that it reads 0 and nothing counts as flat, until a table is given.
    static constexpr int brickFlatUnit = 9;
    // A GL_RG8 3D texture of how far rays may leap from each brick (leapDistances / 255): red for
    // compositing under the table (from the occupancy), green for the maximum and the mean (from
    // the bricks above 0). Made like the flat one, and empty (no leaps) until the bricks are known.
    static constexpr int brickLeapUnit = 12;

    // Made and deleted by the view with its other GL names.
    unsigned int volumeTexture = 0;
    unsigned int transferTexture = 0;
    unsigned int brickRangeTexture = 0;
    unsigned int brickOccupancyTexture = 0;
    unsigned int brickFlatTexture = 0;
    unsigned int brickLeapTexture = 0;

private:
    void uploadBrickTextures(const TransferTable *table);
    void uploadLeaps();
    // A texture of one or two bytes per brick on `unit`, empty where `bytes` is.
    void storeBrickBytes(unsigned int &texture, int unit, int internalFormat, unsigned int format,
                         const std::vector<uint8_t> &bytes);
    std::vector<uint8_t> extremeLeaps; // leapDistances of the bricks above 0

    UploadChecks &checks;
    BrickGrid bricks;
    std::vector<uint8_t> brickOccupancy;
    std::vector<uint8_t> brickFlat;
    bool worthPairing = false;
    bool brickRangesStored = false;
    bool brickOccupancyStored = false;
    // Counted up by every volume stored or cleared; the normals are of the one they were built for.
    unsigned int volumeGeneration = 0;
    unsigned int normalsGeneration = 0;
    bool normalsStored = false;
    // A refusal is not retried for the same volume.
    bool normalsRefused = false;
};

#endif
