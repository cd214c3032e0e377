// Tiles of an image met by a rectangle, tile grids, and the library's start.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "neuron/ns/src/image/nsimagetiles.h"
#include "neuron/ns/src/image/nslibrary.h"
#include "neuron/tests/nsTestSupport.h"

namespace {

// Checks which tiles of 512 by 512 a rectangle selects, how a tile grid is released, and that the
// library can be started again after a stop. tilesMet builds an image, lets the library visit the
// tiles and returns the width, height, x and y of each in visiting order, as copies, because one
// tile object serves the whole walk. The grid test counts release callbacks in a global, since its
// callbacks are plain functions without captures. The library test works on the program-wide
// registry and has to leave it running.
std::vector<std::array<nssize, 4>> tilesMet(nssize w, nssize h, nsint x0, nsint y0, nsint x1, nsint y1)
{
    NsImage image;
    ns_image_construct(&image);
    ns_image_create(&image, NS_PIXEL_LUM_U8, w, h, 1, 1);
    NsImageTile tile{};
    ns_image_construct(&tile.image);
    std::vector<std::array<nssize, 4>> seen;
    ns_image_for_each_tile(&tile, &image, 512, 512, x0, y0, x1, y1, [](const NsImage*, NsImageTile* t, nspointer u) {
        static_cast<std::vector<std::array<nssize, 4>>*>(u)->push_back({t->image.width, t->image.height, t->x, t->y});
    }, &seen);
    ns_image_destruct(&tile.image);
    ns_image_destruct(&image);
    return seen;
}

TEST(NsImageTiles, TheTilesARectangleMeets)
{
    // Tiles at the right and bottom edges are cut to the image: 1000 - 512 = 488 and 600 - 512 =
    // 88. The walk goes along a row before moving down.
    EXPECT_EQ(tilesMet(1000, 600, 0, 0, 999, 599),
              (std::vector<std::array<nssize, 4>>{{512, 512, 0, 0}, {488, 512, 512, 0}, {512, 88, 0, 512},
                                                   {488, 88, 512, 512}}));
    // A rectangle wholly outside meets nothing, while one that is partly outside is limited to the
    // image.
    EXPECT_TRUE(tilesMet(1000, 600, -900, 0, -1, 100).empty());
    EXPECT_EQ(tilesMet(1000, 600, -100, 0, 100, 100), (std::vector<std::array<nssize, 4>>{{512, 512, 0, 0}}));
    // The width is exactly two tiles, so reaching out to 2000 must not produce a third.
    EXPECT_EQ(tilesMet(1024, 512, 600, 0, 2000, 10), (std::vector<std::array<nssize, 4>>{{512, 512, 512, 0}}));
    EXPECT_TRUE(tilesMet(1000, 600, 0, 1100, 100, 1200).empty());
}

int released = 0;

TEST(NsImageTiles, GridsReleaseEveryTileOnce)
{
    NsImageTiles grid;
    ns_image_tiles_construct(&grid);
    ns_image_tiles_clear(&grid); // empty: nothing to free
    EXPECT_EQ(grid.num_tiles, 0u);
    // Zeroed memory leaves release null until it is set, and the grid takes over the array.
    grid.tiles = static_cast<NsImageTile*>(std::calloc(3, sizeof(NsImageTile)));
    grid.num_tiles = 3;
    for (nssize i = 0; i < 3; ++i) {
        ns_image_construct(&grid.tiles[i].image);
        ns_mutex_construct(&grid.tiles[i].mutex);
        ns_mutex_create(&grid.tiles[i].mutex);
        // The middle tile has no callback and must be passed over, so three tiles give two
        // releases.
        if (i != 1)
            grid.tiles[i].release = [](nspointer) { ++released; };
    }
    released = 0;
    ns_image_tiles_destruct(&grid);
    EXPECT_EQ(released, 2);
    EXPECT_EQ(grid.tiles, nullptr);
}

TEST(NsLibrary, StartsAndStopsTheRegistry)
{
    // The test program's registry is running: stop it, start it the library's
    // way, and leave it running as it was.
    ns_value_db_finalize();
    // The mutex is taken down along with the registry, so that the library start below begins from
    // nothing.
    ns_mutex_destruct(ns_value_db_mutex());
    ASSERT_EQ(ns_library_init(nullptr, nullptr), NS_NO_ERROR);
    EXPECT_TRUE(ns_value_is_registered("nschar[]"));
    ns_library_finalize();
    // A second start shows that finalizing leaves a state that can be started again.
    ASSERT_EQ(ns_library_init(nullptr, nullptr), NS_NO_ERROR);
    // Pixel types are registered in a step of their own, after the registry is up.
    ASSERT_EQ(ns_pixel_register_value_types(), NS_NO_ERROR);
}

} // namespace
