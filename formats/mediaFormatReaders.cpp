/*
 * Each dispatch row gets a callback that builds its reader, loads q.path and hands the object to
 * keepDispatchedImage. On failure it returns an error status instead, and the unique_ptr destroys
 * the object. The movie row has one more way out, where a window takes the object.
 */
#include "formats/mediaFormatReaders.h"

#include <memory>

#include "formats/BioImagePDF.h"
#include "formats/SeqImageMovie.h"
#include "formats/SeqImageOfficeFormat.h"
#include "formats/openFileDispatcher.h"
#include "formats/vendor/vendorReaders.h"

void installMediaFormatReaders()
{
    setDispatcherReader(DispatchRow::pdf, [](DispatchRequest& q) -> kvStatus {
        auto image = std::make_unique<BioImagePDF>();
        if (const int st = image->readFile(q.path))
            return kvStatus(st);
        return keepDispatchedImage(std::move(image), !q.noWindow, q.resultSlot);
    });
    setDispatcherReader(DispatchRow::office, [](DispatchRequest& q) -> kvStatus {
        auto image = std::make_unique<SeqImageOfficeFormat>();
        if (const int st = image->open(q.path))
            return kvStatus(st);
        return keepDispatchedImage(std::move(image), false, q.resultSlot);
    });
    setDispatcherReader(DispatchRow::movie, [](DispatchRequest& q) -> kvStatus {
        auto movie = std::make_unique<SeqImageMovie>();
        if (!q.noWindow) {
            movie->open(q.path);
            // With a result slot, or when open leaves no controller, the same object goes on to
            // the windowless steps below.
            if (movie->hasController() && !q.resultSlot) {
                movie.release();  // the window owns it; it gets ready once loaded
                return 0;
            }
        }
        // Without a window the movie is made ready here, before it is handed on.
        movie->setFilePath(q.path);
        // readyStep runs only after openPlayer succeeds; a nonzero result from it also refuses the
        // movie.
        if (!movie->openPlayer() || movie->readyStep() != 0)
            return errorf("The movie cannot be played.");
        return keepDispatchedImage(std::move(movie), false, q.resultSlot);
    });
}
