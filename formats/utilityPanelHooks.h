#pragma once
// Where the movie and Office document images reach the utility panel and the
// data browser: the calls are kept here so that the panel's and the browser's
// own interfaces are met in one place.
#include <functional>
#include <string>

class BioImage;

// Makes a movie that has become ready the utility panel's subject.
void showMovieInUtilityPanel(BioImage& image);
// A movie that cannot be played: the reason goes to the log.
void reportMovieProblem(BioImage& image, const std::string& reason);
// Rebuilds the utility panel's data browser when it shows the image (the
// hook can be replaced; without one nothing happens).
void rebuildDataBrowserFor(BioImage& image);
extern std::function<void(BioImage&)> dataBrowserRebuild;
