// Walks the tiles of an image that meet a rectangle, and releases the tiles a view keeps.
// ns_image_for_each_tile turns pixel bounds into column and row ranges and passes one reused
// record to the callback for each tile. The grid functions own an array that must come from the C
// allocator: its records are destructed one by one before the array is freed.
#define NS_MODULE "ns/src/image/nsimagetiles"
#include "neuron/ns/src/image/nsimagetiles.h"

#include <algorithm>
#include <cstdlib>

void ns_render_tile_destruct(NsImageTile* tile)
{
    if (tile->release)
        tile->release(tile->user_data);
    tile->release = nullptr;
    tile->user_data = nullptr;
    ns_image_clear(&tile->image);
    ns_image_destruct(&tile->image);
    ns_mutex_destruct(&tile->mutex);
}

void ns_image_tiles_construct(NsImageTiles* grid)
{
    grid->tiles = nullptr;
    grid->num_tiles = 0;
}

void ns_image_tiles_clear(NsImageTiles* grid)
{
    for (nssize i = 0; i < grid->num_tiles; ++i)
        ns_render_tile_destruct(grid->tiles + i);
    std::free(grid->tiles);
    // Back to null and 0, so a second clear, or a destruct after a clear, frees nothing twice.
    ns_image_tiles_construct(grid);
}

void ns_image_tiles_destruct(NsImageTiles* grid)
{
    ns_image_tiles_clear(grid);
}

void ns_image_for_each_tile(NsImageTile* tile, const NsImage* image, nsint tw, nsint th, nsint x0, nsint y0,
                            nsint x1, nsint y1, NsImageTileFunc func, nspointer user_data)
{
    // A rectangle wholly left of or above the image meets no tile (also when
    // its end divides to column or row 0).
    if (tw <= 0 || th <= 0 || x1 < 0 || y1 < 0)
        return;
    const nsint64 W = nsint64(ns_image_width(image)), H = nsint64(ns_image_height(image));
    // Integer division that drops the fraction, as the tile numbers are counted.
    const nsint64 c0 = x0 / tw, c1 = x1 / tw, r0 = y0 / th, r1 = y1 / th;
    // Last column: W 1000 with tw 256 gives 3, W 512 gives 1, and an empty image gives -1, so no
    // column is walked.
    const nsint64 cl = W % tw == 0 ? W / tw - 1 : W / tw;
    const nsint64 rows = H / th + (H % th ? 1 : 0);
    const nsint64 rl = rows - 1;
    if (c1 < 0 || c0 > cl || r1 < 0 || r0 >= rows)
        return;
    const nsint64 firstRow = std::max<nsint64>(r0, 0), lastRow = std::min(r1, rl);
    const nsint64 firstCol = std::max<nsint64>(c0, 0), lastCol = std::min(c1, cl);
    for (nsint64 r = firstRow; r <= lastRow; ++r)
        for (nsint64 c = firstCol; c <= lastCol; ++c) {
            tile->x = nssize(c * tw);
            tile->y = nssize(r * th);
            // Tiles at the right and bottom edges keep only the remainder: with W 1000 and tw 256,
            // column 3 starts at 768 and is 232 wide.
            tile->image.width = nssize(c == W / tw && W % tw ? W % tw : tw);
            tile->image.height = nssize(r == rl && H % th ? H % th : th);
            func(image, tile, user_data);
        }
}
