// The layout that spreads a turning frame's small picture over the rasteriser's tiles: every
// pixel has exactly one place, the tiles get equal shares, and there are as many as the threads
// can take at once.
#include "render/tilespread.h"

#include <QtTest>

#include <algorithm>
#include <vector>

class TestTileSpread : public QObject
{
    Q_OBJECT
private slots:
    void layout_data();
    void layout();
    void emptyPicture();
};

void TestTileSpread::layout_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("tiles");

    // 175 x 175: 44 x 44 blocks of 16 pixels need 8 tiles of 256 blocks, rounded up to 15.
    QTest::newRow("a quarter of 700 x 700, 15 threads") << 175 << 175 << 15 << 15;
    QTest::newRow("a third of 700 x 700, 15 threads") << 234 << 234 << 15 << 15;
    // 120 x 68 blocks need 32 tiles: three rounds of 15.
    QTest::newRow("a quarter of 1920 x 1080, 15 threads") << 480 << 270 << 15 << 45;
    QTest::newRow("more threads than the picture needs tiles") << 100 << 60 << 32 << 32;
    QTest::newRow("one thread") << 130 << 70 << 1 << 3;
    QTest::newRow("one pixel") << 1 << 1 << 4 << 4;
    QTest::newRow("a row of pixels, not a whole block") << 333 << 1 << 15 << 15;
    QTest::newRow("a column of pixels") << 3 << 999 << 2 << 2;
}

void TestTileSpread::layout()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, threads);
    QFETCH(int, tiles);
    const TileSpread spread = spreadOverTiles(width, height, threads);
    QCOMPARE(spread.width, width);
    QCOMPARE(spread.height, height);
    QCOMPARE(spread.tiles, tiles);
    QVERIFY(spread.tilesPerRow * (spread.targetHeight() / TileSpread::tileSide) >= spread.tiles);
    // Nearly square: no more tile rows than tiles per row.
    QVERIFY(spread.targetHeight() <= spread.targetWidth());

    // Every pixel has a place of its own in the target, which leads back to it; the blocks of
    // 4 x 4 pixels stay whole, so neighbouring rays are still cast together.
    std::vector<int> holder(size_t(spread.targetWidth()) * spread.targetHeight(), -1);
    std::vector<int> perTile(size_t(spread.tiles), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int tx = -1, ty = -1;
            spread.targetOf(x, y, tx, ty);
            QVERIFY(tx >= 0 && ty >= 0 && tx < spread.targetWidth() && ty < spread.targetHeight());
            QCOMPARE(tx % TileSpread::blockSide, x % TileSpread::blockSide);
            QCOMPARE(ty % TileSpread::blockSide, y % TileSpread::blockSide);
            int &h = holder[size_t(ty) * spread.targetWidth() + tx];
            QCOMPARE(h, -1);
            h = y * width + x;
            int bx = -1, by = -1;
            QVERIFY(spread.pictureOf(tx, ty, bx, by));
            QCOMPARE(bx, x);
            QCOMPARE(by, y);
            const int tile = ty / TileSpread::tileSide * spread.tilesPerRow + tx / TileSpread::tileSide;
            QVERIFY(tile < spread.tiles);
            if (x % TileSpread::blockSide == 0 && y % TileSpread::blockSide == 0)
                ++perTile[size_t(tile)]; // a block's first pixel

        }
    // The places that hold no pixel say so.
    for (int ty = 0; ty < spread.targetHeight(); ++ty)
        for (int tx = 0; tx < spread.targetWidth(); ++tx) {
            int x = -1, y = -1;
            const bool holds = spread.pictureOf(tx, ty, x, y);
            QCOMPARE(holds, holder[size_t(ty) * spread.targetWidth() + tx] >= 0);
        }
    // Equal shares: the tiles hold whole blocks, and differ by one block at most.
    const auto [least, most] = std::minmax_element(perTile.begin(), perTile.end());
    QVERIFY2(*most - *least <= 1, qPrintable(QString("tiles hold %1 to %2 blocks").arg(*least).arg(*most)));
}

void TestTileSpread::emptyPicture()
{
    const TileSpread spread = spreadOverTiles(0, 10, 15);
    QCOMPARE(spread.tiles, 0);
    QCOMPARE(spread.targetWidth(), 0);
    QCOMPARE(spread.targetHeight(), 0);
    int x = 0, y = 0;
    QVERIFY(!spread.pictureOf(0, 0, x, y));
}

QTEST_APPLESS_MAIN(TestTileSpread)
#include "tst_tilespread.moc"
