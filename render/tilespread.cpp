/*
 * Maps each pixel of a small picture to its place in a tiled target and back, and gives shaders
 * the same mapping as source text. spreadOverTiles() sizes a spread from the picture and the
 * thread count; targetOf() and pictureOf() then work from its fields alone and undo each other for
 * pixels inside the picture. The arithmetic sits in one macro that is expanded twice, so an edit
 * there changes the C++ and the shader side together. Both expansions need the SPREAD_ constants
 * and spreadQuotient() declared ahead of them.
 */
#include "render/tilespread.h"

#include <algorithm>
#include <cmath>

// The layout written once, in the part of C++ that GLSL 1.30 shares (ints, functions, no
// references): compiled here for TileSpread, and handed to the shaders as text. Each language
// brings its own spreadQuotient(a, b), a / b for 0 <= a and 0 < b.
#define QUARNEL_TILE_SPREAD_LAYOUT(AS)                                                             \
    AS(                                                                                            \
    int spreadBlocksPerRow(int width) {                                                            \
        return (width + SPREAD_BLOCK_SIDE - 1) / SPREAD_BLOCK_SIDE;                                \
    }                                                                                              \
                                                                                                   \
    /* picture -> target */                                                                        \
    int spreadBlockOf(int x, int y, int blocksPerRow) {                                            \
        return y / SPREAD_BLOCK_SIDE * blocksPerRow + x / SPREAD_BLOCK_SIDE;                       \
    }                                                                                              \
    int spreadTargetX(int block, int tiles, int tilesPerRow, int x) {                              \
        int slot = spreadQuotient(block, tiles);                                                   \
        int tile = block - slot * tiles;                                                           \
        return (tile - spreadQuotient(tile, tilesPerRow) * tilesPerRow) * SPREAD_TILE_SIDE         \
               + slot % SPREAD_SLOTS_PER_ROW * SPREAD_BLOCK_SIDE + x % SPREAD_BLOCK_SIDE;          \
    }                                                                                              \
    int spreadTargetY(int block, int tiles, int tilesPerRow, int y) {                              \
        int slot = spreadQuotient(block, tiles);                                                   \
        int tile = block - slot * tiles;                                                           \
        return spreadQuotient(tile, tilesPerRow) * SPREAD_TILE_SIDE                                \
               + slot / SPREAD_SLOTS_PER_ROW * SPREAD_BLOCK_SIDE + y % SPREAD_BLOCK_SIDE;          \
    }                                                                                              \
                                                                                                   \
    /* target -> picture */                                                                        \
    int spreadTileAt(int tx, int ty, int tilesPerRow) {                                            \
        return ty / SPREAD_TILE_SIDE * tilesPerRow + tx / SPREAD_TILE_SIDE;                        \
    }                                                                                              \
    int spreadBlockAt(int tx, int ty, int tiles, int tilesPerRow) {                                \
        int slot = ty % SPREAD_TILE_SIDE / SPREAD_BLOCK_SIDE * SPREAD_SLOTS_PER_ROW                \
                   + tx % SPREAD_TILE_SIDE / SPREAD_BLOCK_SIDE;                                    \
        return slot * tiles + spreadTileAt(tx, ty, tilesPerRow);                                   \
    }                                                                                              \
    int spreadPictureX(int block, int blocksPerRow, int tx) {                                      \
        return (block - spreadQuotient(block, blocksPerRow) * blocksPerRow) * SPREAD_BLOCK_SIDE    \
               + tx % SPREAD_BLOCK_SIDE;                                                           \
    }                                                                                              \
    int spreadPictureY(int block, int blocksPerRow, int ty) {                                      \
        return spreadQuotient(block, blocksPerRow) * SPREAD_BLOCK_SIDE + ty % SPREAD_BLOCK_SIDE;   \
    }                                                                                              \
    bool spreadHolds(int tile, int tiles, int x, int y, int width, int height) {                   \
        return tile < tiles && x < width && y < height;                                            \
    })

// Variadic, so a comma outside parentheses in the layout would not split it into several
// arguments.
#define QUARNEL_AS_CODE(...) __VA_ARGS__
// Turns the layout into a string literal without expanding names in it. Line breaks become spaces
// and comments vanish, so the shader gets it as one long line. Comments in the layout must be of
// the block kind: its lines are spliced, and a line comment would swallow the rest.
#define QUARNEL_AS_TEXT(...) #__VA_ARGS__

namespace {

// The layout's text names these constants, and the shader source declares the same names from the
// same TileSpread values.
constexpr int SPREAD_TILE_SIDE = TileSpread::tileSide;
constexpr int SPREAD_BLOCK_SIDE = TileSpread::blockSide;
constexpr int SPREAD_SLOTS_PER_ROW = TileSpread::slotsPerRow;

int spreadQuotient(int a, int b)
{
    return a / b;
}

QUARNEL_TILE_SPREAD_LAYOUT(QUARNEL_AS_CODE)

} // namespace

// Rounds up, so a partly filled block at the right edge counts: a width of 10 gives (10 + 3) / 4 =
// 3.
int TileSpread::blocksPerRow() const
{
    return spreadBlocksPerRow(width);
}

// For a 100 x 100 picture on 4 tiles, 2 per row, pixel (9, 5) is in block 1 * 25 + 2 = 27, which
// goes to tile 3, slot 6. That gives tx = 64 + 24 + 1 = 89 and ty = 64 + 0 + 1 = 65. The pixel
// must lie inside the picture, and the spread must not be empty, because tiles and tilesPerRow are
// divisors.
void TileSpread::targetOf(int x, int y, int &tx, int &ty) const
{
    const int block = spreadBlockOf(x, y, blocksPerRow());
    tx = spreadTargetX(block, tiles, tilesPerRow, x);
    ty = spreadTargetY(block, tiles, tilesPerRow, y);
}

bool TileSpread::pictureOf(int tx, int ty, int &x, int &y) const
{
    // An empty spread has a target of 0 x 0, so it ends here before any division by its zero
    // fields. x and y are left untouched.
    if (tx < 0 || ty < 0 || tx >= targetWidth() || ty >= targetHeight())
        return false;
    // The way back from (89, 65): tile 3, slot 6, block 6 * 4 + 3 = 27, hence pixel (9, 5).
    const int block = spreadBlockAt(tx, ty, tiles, tilesPerRow);
    x = spreadPictureX(block, blocksPerRow(), tx);
    y = spreadPictureY(block, blocksPerRow(), ty);
    // x and y are already written when this is false and then mean nothing. With a width of 10,
    // the third block covers 8 to 11, so 10 and 11 hold no pixel. The tile test is needed too:
    // with 3 tiles, 2 per row, the unused tile 3 in slot 0 would compute block 3, which belongs to
    // tile 0, slot 1.
    return spreadHolds(spreadTileAt(tx, ty, tilesPerRow), tiles, x, y, width, height);
}

// The text has no version directive, so it goes after the shader's own. The half keeps exact
// quotients off the edge: 12 / 4 becomes 3.125 and 11 / 4 becomes 2.875, cut to 3 and 2.
std::string tileSpreadShaderSource()
{
    // The shader divides through floats: llvmpipe divides vectors of integers one lane after the
    // other. (a + 0.5) / b lies at least 0.5 / b inside the right whole number, far more than the
    // division's rounding, for a below 2^22.
    return "const int SPREAD_TILE_SIDE = " + std::to_string(TileSpread::tileSide) + ";\n"
           + "const int SPREAD_BLOCK_SIDE = " + std::to_string(TileSpread::blockSide) + ";\n"
           + "const int SPREAD_SLOTS_PER_ROW = " + std::to_string(TileSpread::slotsPerRow) + ";\n"
           + "int spreadQuotient(int a, int b) { return int((float(a) + 0.5) / float(b)); }\n"
           + QUARNEL_TILE_SPREAD_LAYOUT(QUARNEL_AS_TEXT) + "\n";
}

TileSpread spreadOverTiles(int width, int height, int threads)
{
    TileSpread spread;
    // A picture without pixels keeps all fields at 0, which makes the target 0 x 0.
    if (width < 1 || height < 1)
        return spread;
    // The thread count is a divisor below, so 0 or less counts as 1.
    threads = std::max(1, threads);
    spread.width = width;
    spread.height = height;
    // blocksPerRow() reads spread.width, so the width is set before this. The product is formed in
    // 64 bits, as it can exceed an int for large sides.
    const long long blocks = (long long)spread.blocksPerRow() * ((height + TileSpread::blockSide - 1) / TileSpread::blockSide);
    const long long slots = TileSpread::slotsPerRow * TileSpread::slotsPerRow;
    // Two roundings up: to whole tiles, then to a multiple of the threads. A 640 x 360 picture has
    // 160 * 90 = 14400 blocks; at 256 slots a tile that needs 57 tiles, and 8 threads make it 64.
    const long long needed = (blocks + slots - 1) / slots;
    spread.tiles = int((needed + threads - 1) / threads * threads);
    // 64 tiles give 8 per row and a 512 x 512 target. 5 tiles give 3 per row in 2 rows, leaving
    // one tile of the target unused.
    spread.tilesPerRow = std::max(1, int(std::ceil(std::sqrt(double(spread.tiles)))));
    return spread;
}
