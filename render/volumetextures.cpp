// GL_* names come from GLEW, which must be included before any other GL header.
#include <GL/glew.h>

#include "render/volumetextures.h"

#include "io/volume.h"
#include "render/normalvolume.h"

#include <GL/glu.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <iostream>

namespace {

// The bound 3D texture filtered by `filter`, clamped at its edges. The brick textures are read texel
// by texel (GL_NEAREST: no filter may mix in a neighbour), the volume and its normals in between.
void setClamped3D(GLint filter)
{
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

} // namespace

void UploadChecks::clearErrors()
{
    while (glGetError() != GL_NO_ERROR) {
    }
}

bool UploadChecks::failed(UploadKind kind, std::string &reason)
{
    GLenum error = glGetError();
    // Only the first error is reported; the rest would only repeat what went wrong.
    while (glGetError() != GL_NO_ERROR) {
    }
    unsigned int &pending = injected[int(kind)];
    if (error == GL_NO_ERROR)
        error = pending;
    pending = 0;
    if (error == GL_NO_ERROR)
        return false;
    char code[16];
    std::snprintf(code, sizeof code, "0x%04X", error);
    reason = std::string(reinterpret_cast<const char *>(gluErrorString(error))) + ", GL error " + code;
    return true;
}

bool VolumeTextures::uploadVolume(const Volume &volume, uint16_t dimX, uint16_t dimY, uint16_t dimZ, std::string &reason)
{
    // A side beyond GL_MAX_3D_TEXTURE_SIZE (possible only for a volume read before the first
    // show) is refused by the GL, which the error check below reports like any other failure.
    const size_t sliceLength = size_t(dimX) * dimY;
    const size_t count = sliceLength * dimZ;
    const bool twelveBit = volume.twelveBit;
    std::string error;
    // The normals of the volume before are stale; their memory goes back at once.
    ++volumeGeneration;
    dropNormals();
    UploadChecks::clearErrors();

    glBindTexture(GL_TEXTURE_3D, volumeTexture);
    // 16 bits per voxel: raw x 16 for 12-bit data keeps every raw value's transfer entry (see
    // volumeTextureValue), at half the memory of floats.
    glTexImage3DEXT(GL_TEXTURE_3D, 0, GL_R16, dimX, dimY, dimZ, 0, GL_RED, GL_UNSIGNED_SHORT, nullptr);
    bool failed = checks.failed(UploadKind::Volume, error);
    if (!failed && count > 0 && volume.voxels.size() >= count) {
        // Through a small buffer of whole rows (whole slices where they fit), so that beside the
        // floats and the texture itself next to nothing is held while the volume is uploaded.
        glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 2); // rows of an odd width end on a 2-byte boundary
        constexpr size_t slabVoxels = size_t(1) << 15; // 64 KiB
        const size_t rows = std::clamp<size_t>(slabVoxels / dimX, 1, dimY);
        const size_t slices = rows == dimY ? std::clamp<size_t>(slabVoxels / sliceLength, 1, dimZ) : 1;
        std::vector<uint16_t> slab(slices * rows * dimX);
        const float *voxels = volume.voxels.data();
        for (size_t z = 0; z < dimZ; z += slices) {
            const size_t sz = std::min<size_t>(slices, dimZ - z);
            // Several slices only when every piece is whole slices, so each piece is contiguous.
            for (size_t y = 0; y < dimY; y += rows) {
                const size_t sy = std::min<size_t>(rows, dimY - y);
                volumeTextureValues(voxels + z * sliceLength + y * dimX, sz * sy * dimX, twelveBit, slab.data());
                glTexSubImage3DEXT(GL_TEXTURE_3D, 0, 0, GLint(y), GLint(z), dimX, GLsizei(sy), GLsizei(sz), GL_RED,
                                   GL_UNSIGNED_SHORT, slab.data());
            }
        }
        glPopClientAttrib();
        failed = checks.failed(UploadKind::Volume, error);
    }
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    setClamped3D(GL_LINEAR);
    if (failed) {
        reason = "the GL could not store the volume texture (" + std::to_string(dimX) + " x " + std::to_string(dimY)
                 + " x " + std::to_string(dimZ) + ", 16 bits per voxel): " + error + ".";
        return false;
    }
    return true;
}

void VolumeTextures::uploadBricks(const Volume &volume, uint16_t dimX, uint16_t dimY, uint16_t dimZ,
                                  const TransferTable *table)
{
    bricks.build(volume.voxels.data(), dimX, dimY, dimZ, volume.twelveBit);
    uploadBrickTextures(table);
}

void VolumeTextures::clearVolume(const TransferTable *table)
{
    glBindTexture(GL_TEXTURE_3D, volumeTexture);
    glTexImage3DEXT(GL_TEXTURE_3D, 0, GL_R16, 0, 0, 0, 0, GL_RED, GL_UNSIGNED_SHORT, nullptr);
    ++volumeGeneration;
    dropNormals();
    bricks.clear();
    uploadBrickTextures(table);
}

void VolumeTextures::uploadBrickTextures(const TransferTable *table)
{
    extremeLeaps.clear(); // new bricks
    UploadChecks::clearErrors();
    GLint active = GL_TEXTURE0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0 + brickRangeUnit);
    glBindTexture(GL_TEXTURE_3D, brickRangeTexture);
    // Texels of two 16-bit values keep every row 4-byte aligned, as the unpacking expects.
    glTexImage3DEXT(GL_TEXTURE_3D, 0, GL_RG16, bricks.countX(), bricks.countY(), bricks.countZ(), 0, GL_RG,
                    GL_UNSIGNED_SHORT, bricks.brickCount() ? bricks.ranges().data() : nullptr);
    setClamped3D(GL_NEAREST);
    std::string error;
    brickRangesStored = !checks.failed(UploadKind::Bricks, error);
    if (!brickRangesStored) {
        // Without an image the texture reads as empty, which leaps over nothing stale.
        glTexImage3DEXT(GL_TEXTURE_3D, 0, GL_RG16, 0, 0, 0, 0, GL_RG, GL_UNSIGNED_SHORT, nullptr);
        std::cerr << "+ Error: the GL could not store the brick ranges (" << bricks.countX() << " x "
                  << bricks.countY() << " x " << bricks.countZ() << ", " << error
                  << "); rays cannot leap over empty space in this volume." << std::endl;
    }
    glActiveTexture(GLenum(active));
    uploadOccupancy(table);
}

void VolumeTextures::uploadOccupancy(const TransferTable *table)
{
    // Before the first table nothing is known to be transparent.
    if (table)
        bricks.occupancy(table->data(), brickOccupancy);
    else
        brickOccupancy.assign(bricks.brickCount(), 255);
    UploadChecks::clearErrors();
    GLint active = GL_TEXTURE0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0 + brickOccupancyUnit);
    glBindTexture(GL_TEXTURE_3D, brickOccupancyTexture);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1); // one byte per texel, rows of any length
    glTexImage3DEXT(GL_TEXTURE_3D, 0, GL_R8, bricks.countX(), bricks.countY(), bricks.countZ(), 0, GL_RED,
                    GL_UNSIGNED_BYTE, brickOccupancy.empty() ? nullptr : brickOccupancy.data());
    glPopClientAttrib();
    setClamped3D(GL_NEAREST);
    std::string error;
    brickOccupancyStored = !checks.failed(UploadKind::Bricks, error);
    if (!brickOccupancyStored) {
        glTexImage3DEXT(GL_TEXTURE_3D, 0, GL_R8, 0, 0, 0, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
        std::cerr << "+ Error: the GL could not store which bricks the transfer table shows (" << error
                  << "); rays cannot leap over empty space with this table." << std::endl;
    }

    // Where the table is flat: without a table, or when the GL refuses it, the texture stays empty
    // and reads as 0, so every cell keeps its own sample.
    if (table)
        bricks.flatness(table->data(), brickFlat);
    else
        brickFlat.clear();
    size_t shown = 0, flat = 0;
    const uint8_t flatFrom = uint8_t(std::ceil((1.0f - BrickGrid::kFlatSpread) * 255.0f));
    for (size_t b = 0; b < brickFlat.size() && b < brickOccupancy.size(); ++b)
        if (brickOccupancy[b]) {
            ++shown;
            flat += brickFlat[b] >= flatFrom;
        }
    worthPairing = shown > 0 && 2 * flat >= shown;
    storeBrickBytes(brickFlatTexture, brickFlatUnit, GL_R8, GL_RED, brickFlat);
    uploadLeaps();
    glActiveTexture(GLenum(active));
}

void VolumeTextures::uploadLeaps()
{
    // Leaps follow the occupancy the rays read: where it could not be stored, nothing is leapt.
    std::vector<uint8_t> leaps;
    if (brickOccupancyStored && brickRangesStored && bricks.brickCount() > 0) {
        // The leaps of the maximum and the mean depend on the volume alone: made once for it.
        if (extremeLeaps.size() != bricks.brickCount()) {
            std::vector<uint8_t> nonZero;
            bricks.nonZero(nonZero);
            leapDistances(nonZero, bricks.countX(), bricks.countY(), bricks.countZ(), extremeLeaps);
        }
        std::vector<uint8_t> composite;
        leapDistances(brickOccupancy, bricks.countX(), bricks.countY(), bricks.countZ(), composite);
        leaps.resize(2 * composite.size());
        for (size_t b = 0; b < composite.size(); ++b) {
            leaps[2 * b] = composite[b];
            leaps[2 * b + 1] = extremeLeaps[b];
        }
    }
    storeBrickBytes(brickLeapTexture, brickLeapUnit, GL_RG8, GL_RG, leaps);
}

void VolumeTextures::storeBrickBytes(unsigned int &texture, int unit, int internalFormat, unsigned int format,
                                     const std::vector<uint8_t> &bytes)
{
    // Made at its first upload, after the view's other names. Empty, or refused by the GL, it
    // reads 0 everywhere.
    if (texture == 0)
        glGenTextures(1, &texture);
    UploadChecks::clearErrors();
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_3D, texture);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1); // texels of one or two bytes, rows of any length
    if (bytes.empty())
        glTexImage3DEXT(GL_TEXTURE_3D, 0, internalFormat, 0, 0, 0, 0, format, GL_UNSIGNED_BYTE, nullptr);
    else
        glTexImage3DEXT(GL_TEXTURE_3D, 0, internalFormat, bricks.countX(), bricks.countY(), bricks.countZ(), 0, format,
                        GL_UNSIGNED_BYTE, bytes.data());
    glPopClientAttrib();
    setClamped3D(GL_NEAREST);
    if (glGetError() != GL_NO_ERROR)
        glTexImage3DEXT(GL_TEXTURE_3D, 0, internalFormat, 0, 0, 0, 0, format, GL_UNSIGNED_BYTE, nullptr);
}

void VolumeTextures::bindBricks() const
{
    GLint active = GL_TEXTURE0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0 + brickRangeUnit);
    glBindTexture(GL_TEXTURE_3D, brickRangeTexture);
    glActiveTexture(GL_TEXTURE0 + brickOccupancyUnit);
    glBindTexture(GL_TEXTURE_3D, brickOccupancyTexture);
    glActiveTexture(GL_TEXTURE0 + brickFlatUnit);
    glBindTexture(GL_TEXTURE_3D, brickFlatTexture);
    glActiveTexture(GL_TEXTURE0 + brickLeapUnit);
    glBindTexture(GL_TEXTURE_3D, brickLeapTexture);
    glActiveTexture(GLenum(active));
}

bool VolumeTextures::uploadTransfer(const TransferTable *table)
{
    UploadChecks::clearErrors();
    glBindTexture(GL_TEXTURE_1D, transferTexture);
    // A float format keeps all entries distinct; an unsized GL_RGBA is stored with 8 bits.
    glTexImage1D(GL_TEXTURE_1D, 0, GL_RGBA32F, TransferTable::entries, 0, GL_RGBA, GL_FLOAT,
                 table ? table->data() : nullptr);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // Clamped, so a value of exactly 1 finds the last entry instead of wrapping round to the first.
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    std::string reason;
    const bool stale = checks.failed(UploadKind::Transfer, reason);
    if (stale)
        std::cerr << "+ Error: the GL could not store the transfer table (" << reason
                  << "); nothing is drawn until a table can be stored." << std::endl;
    return stale;
}

bool VolumeTextures::prepareNormals(const Volume &volume, uint16_t dimX, uint16_t dimY, uint16_t dimZ)
{
    if (normalsReady())
        return true;
    if (normalsRefused && normalsGeneration == volumeGeneration)
        return false;
    const size_t count = size_t(dimX) * dimY * dimZ;
    if (normalTexture == 0 || count == 0 || volume.voxels.size() < count)
        return false;
    normalsGeneration = volumeGeneration;
    normalsRefused = false;
    UploadChecks::clearErrors();
    GLint active = GL_TEXTURE0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0 + normalUnit);
    glBindTexture(GL_TEXTURE_3D, normalTexture);
    glTexImage3DEXT(GL_TEXTURE_3D, 0, GL_RGB10_A2, dimX, dimY, dimZ, 0, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, nullptr);
    std::string error;
    bool failed = checks.failed(UploadKind::Normals, error);
    if (!failed) {
        // Slabs of whole slices of about 4 MiB: the build runs on all cores within a slab.
        const NormalVolume::Builder builder(volume.voxels.data(), dimX, dimY, dimZ, volume.twelveBit);
        const int slices = builder.slicesPerSlab(size_t(4) << 20);
        std::vector<uint32_t> slab(size_t(dimX) * dimY * size_t(slices));
        glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        for (int z = 0; z < dimZ; z += slices) {
            const int n = std::min<int>(slices, dimZ - z);
            builder.buildSlices(z, n, slab.data());
            glTexSubImage3DEXT(GL_TEXTURE_3D, 0, 0, 0, z, dimX, dimY, n, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV,
                               slab.data());
        }
        glPopClientAttrib();
        failed = checks.failed(UploadKind::Normals, error);
    }
    setClamped3D(GL_LINEAR);
    if (failed) {
        glTexImage3DEXT(GL_TEXTURE_3D, 0, GL_RGB10_A2, 0, 0, 0, 0, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, nullptr);
        std::cerr << "+ Error: the GL could not store the shading normals (" << dimX << " x " << dimY << " x "
                  << dimZ << ", " << error << "); shading takes its differences from the volume." << std::endl;
        normalsRefused = true;
    }
    normalsStored = !failed;
    glActiveTexture(GLenum(active));
    return normalsStored;
}

void VolumeTextures::dropNormals()
{
    if (normalTexture == 0 || !normalsStored)
        return;
    GLint active = GL_TEXTURE0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0 + normalUnit);
    glBindTexture(GL_TEXTURE_3D, normalTexture);
    glTexImage3DEXT(GL_TEXTURE_3D, 0, GL_RGB10_A2, 0, 0, 0, 0, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, nullptr);
    glActiveTexture(GLenum(active));
    normalsStored = false;
}

void VolumeTextures::bindNormals() const
{
    GLint active = GL_TEXTURE0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0 + normalUnit);
    glBindTexture(GL_TEXTURE_3D, normalTexture);
    glActiveTexture(GLenum(active));
}
