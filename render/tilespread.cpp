#include "render/tilespread.h"

#include <algorithm>
#include <cmath>

void TileSpread::targetOf(int x, int y, int &tx, int &ty) const
{
    const int block = y / blockSide * blocksPerRow() + x / blockSide;
    const int tile = block % tiles, slot = block / tiles;
    tx = tile % tilesPerRow * tileSide + slot % slotsPerRow * blockSide + x % blockSide;
    ty = tile / tilesPerRow * tileSide + slot / slotsPerRow * blockSide + y % blockSide;
}

bool TileSpread::pictureOf(int tx, int ty, int &x, int &y) const
{
    if (tx < 0 || ty < 0 || tx >= targetWidth() || ty >= targetHeight())
        return false;
    const int tile = ty / tileSide * tilesPerRow + tx / tileSide;
    const int slot = ty % tileSide / blockSide * slotsPerRow + tx % tileSide / blockSide;
    const int block = slot * tiles + tile;
    x = block % blocksPerRow() * blockSide + tx % blockSide;
    y = block / blocksPerRow() * blockSide + ty % blockSide;
    return tile < tiles && x < width && y < height;
}

TileSpread spreadOverTiles(int width, int height, int threads)
{
    TileSpread spread;
    if (width < 1 || height < 1)
        return spread;
    threads = std::max(1, threads);
    spread.width = width;
    spread.height = height;
    const long long blocks = (long long)spread.blocksPerRow() * ((height + TileSpread::blockSide - 1) / TileSpread::blockSide);
    const long long slots = TileSpread::slotsPerRow * TileSpread::slotsPerRow;
    const long long needed = (blocks + slots - 1) / slots;
    spread.tiles = int((needed + threads - 1) / threads * threads);
    spread.tilesPerRow = std::max(1, int(std::ceil(std::sqrt(double(spread.tiles)))));
    return spread;
}
