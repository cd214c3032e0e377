#pragma once
// Tiles of an image for views that draw large images piece by piece: the walk
// over the tiles that meet a rectangle, and a grid of tiles a view keeps.
#include "neuron/ns/src/image/nsimage.h"
#include "neuron/ns/src/std/nsthread.h"

struct NsImageTile {
    NsImage image; // the tile's header: its width and height are the tile's
    nssize x, y;   // its origin in the full image
    void (*release)(nspointer user_data);
    nspointer user_data;
    NsMutex mutex;
};

struct NsImageTiles {
    NsImageTile* tiles;
    nssize num_tiles;
};

// Calls the release function (once), forgets it, clears and destructs the
// tile's image and destroys its mutex.
void ns_render_tile_destruct(NsImageTile* tile);

void ns_image_tiles_construct(NsImageTiles* grid);
void ns_image_tiles_destruct(NsImageTiles* grid);
void ns_image_tiles_clear(NsImageTiles* grid);

typedef void (*NsImageTileFunc)(const NsImage* image, NsImageTile* tile, nspointer user_data);
// Calls func for every tile of tw x th pixels of the image that meets the
// rectangle (x0, y0)-(x1, y1), rows from the top, reusing the one tile record.
void ns_image_for_each_tile(NsImageTile* tile, const NsImage* image, nsint tw, nsint th, nsint x0, nsint y0,
                            nsint x1, nsint y1, NsImageTileFunc func, nspointer user_data);
