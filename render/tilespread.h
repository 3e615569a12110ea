#ifndef QUARNEL_RENDER_TILESPREAD_H
#define QUARNEL_RENDER_TILESPREAD_H

#include <string>

// Where the pixels of a small picture lie in a target that spreads them evenly over a software
// rasteriser's tiles. llvmpipe hands each 64 x 64 tile of a pass to one of its threads; a picture
// a quarter of the view's size has few tiles, and the few in its middle hold nearly all the long
// rays, so most threads wait for them. Spread out, every tile holds an equal share of the whole
// picture, and there are as many tiles as the threads can take at once (a multiple of their
// number). The picture moves in blocks of 4 x 4 pixels, so neighbouring rays still run together.
//
// Picture block b (row by row, ceil(width / 4) blocks per row) goes to tile b % tiles, into its
// slot b / tiles (row by row, 16 slots per tile row); tile t lies in row t / tilesPerRow, column
// t % tilesPerRow of the target.
struct TileSpread {
    static constexpr int tileSide = 64;
    static constexpr int blockSide = 4;
    static constexpr int slotsPerRow = tileSide / blockSide;

    int width = 0;       // the picture
    int height = 0;
    int tiles = 0;       // tiles that hold pixels
    int tilesPerRow = 0; // of the target

    int blocksPerRow() const;
    int targetWidth() const { return tilesPerRow * tileSide; }
    int targetHeight() const { return tilesPerRow > 0 ? (tiles + tilesPerRow - 1) / tilesPerRow * tileSide : 0; }

    // The target pixel that holds picture pixel (x, y).
    void targetOf(int x, int y, int &tx, int &ty) const;
    // The picture pixel target pixel (tx, ty) holds; false where it holds none.
    bool pictureOf(int tx, int ty, int &x, int &y) const;
};

// The spread of a width x height picture for a rasteriser of `threads` threads: the fewest tiles
// that hold it, rounded up to a multiple of the threads, in a target as nearly square as a
// whole number of tiles per row allows.
TileSpread spreadOverTiles(int width, int height, int threads);

// The layout's arithmetic as GLSL 1.30 functions for the programs that cast into a spread target
// or read one: the very text TileSpread's functions are compiled from (tilespread.cpp), with the
// sides above as constants.
std::string tileSpreadShaderSource();

#endif
