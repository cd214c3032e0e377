#pragma once
// The reshape of an image into new volumes: from the reshape dialog's
// settings, one output per ROI of the image (or one of the whole frame),
// each the plane range and the ROI's bounding rectangle cut out, resampled
// (reshapeResample.h) and mirrored and turned (containers/cubeResample.h)
// into a new image window (every time point and selected channel) or into
// files beside the location: one ".nii.gz" or ".nrrd" file per selected
// channel, or one of the selected channels summed.
//
// File names: the location's name without its last extension, "_roi<i>" for
// ROI outputs, "_merge_ch<a>_<b>..." when merging or "_ch<c>" for an image
// of two or more channels, then the extension. A name that is the image's
// own file gets "_reshaped" before its extension: the file being read is
// never replaced; files of an earlier export are replaced only when the user
// answers the replace question so (Cancel ends the command with 257 before
// any file is written), and each file written is named in the log. Every
// file is written under a temporary name and renamed
// when complete; a failure leaves none of it, writes no further file and
// ends the command with the reason stored (266). A bin factor below 1 or a
// target voxel size of 0 or below is refused (266) before anything is made.
//
// Merged channels are added channel after channel in the list's order, so a
// merged volume is the same whatever the number of cores.
#include <cstdint>
#include <string>
#include <vector>

#include "formats/reshape/reshapeGeometry.h"
#include "platform/status.h"
#include "platform/value.h"

class BioImage;

// The request of the dialog's dictionary for the image.
ReshapeRequest reshapeRequestFromDictionary(BioImage& image, const kv::Value& settings);

// The file paths of output i (0-based) for a location path: one per file in
// order (the merged file, or one per selected channel).
std::vector<std::string> reshapeFilePaths(const BioImage& image, const ReshapeRequest& request,
                                          const std::string& location, std::int32_t output);

// Runs the reshape: 0, 257 when the user kept the files it would replace, or
// 266 with the reason stored.
kvStatus reshapeOperation(BioImage& image, const kv::Value& settings, const std::string& location);
