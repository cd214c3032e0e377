/*
 * Finds the first video listed in an XML index beside a recording and decodes still frames from
 * it. setupWithEEGfile() only reads the index, through readVideoIndex(), where IndexWalk builds
 * the entries and confinedVideoPath() resolves the file names. No movie is opened until picture()
 * runs; it keeps the opened movie in asset_ and takes the middle frame. pictureAt() therefore goes
 * through picture() first, then maps the recording time with videoSecondsAt() and keeps one more
 * frame together with its time.
 */
#include "eeg/EEGVideoView.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <pugixml.hpp>

#include "foundation/movieAsset.h"
#include "platform/url.h"

namespace fs = std::filesystem;

double CN3Info::diffSec(const CN3Info& other) const
{
    // mktime() normalises the structure it is given, so it works on copies and both stamps stay
    // unchanged.
    std::tm a = datetime, b = other.datetime;
    return std::difftime(std::mktime(&a), std::mktime(&b)) + double(usec - other.usec) * 1e-7;
}

std::string videoIndexPathFor(const std::string& eegPath)
{
    fs::path p(eegPath);
    p.replace_extension("VF2.xml");
    return p.string();
}

std::tm videoTimeFromText(const std::string& text)
{
    // Each pair of the first twelve characters read as a decimal number (its
    // leading digits); a pair beyond the text is missing.
    auto pair = [&text](int i) -> std::optional<int> {
        const std::size_t at = std::size_t(2 * i);
        if (at >= std::min<std::size_t>(text.size(), 12))
            return std::nullopt;
        return std::atoi(text.substr(at, 2).c_str());
    };
    std::tm t{};
    // "230405101530" gives tm_year 123 (2023), tm_mon 3 (April, counted from 0), day 5 and
    // 10:15:30. A missing month becomes -1, which videoSecondsAt() takes as "no start time".
    t.tm_year = 100 + pair(0).value_or(0);
    t.tm_mon = pair(1) ? *pair(1) - 1 : -1;
    t.tm_mday = pair(2).value_or(0);
    t.tm_hour = pair(3).value_or(0);
    t.tm_min = pair(4).value_or(0);
    t.tm_sec = pair(5).value_or(0);
    return t;
}

std::optional<std::string> confinedVideoPath(const std::string& folder, const std::string& text)
{
    std::string rel = text;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    std::error_code ec;
    const fs::path base = fs::canonical(folder, ec);
    if (ec)
        return std::nullopt;
    // Joining an absolute path would replace the folder altogether, so it is refused before the
    // join.
    if (rel.empty() || fs::path(rel).is_absolute())
        return std::nullopt;
    // canonical() resolves ".." and links and fails for a file that does not exist, so the
    // comparison below works on the real location.
    const fs::path file = fs::canonical(base / rel, ec);
    if (ec)
        return std::nullopt;
    // inside the folder: the folder's path is a whole-component prefix of the file's
    auto b = base.begin(), f = file.begin();
    // Comparing components, not characters, keeps /data/rec10/a.avi out of /data/rec1.
    for (; b != base.end(); ++b, ++f)
        if (f == file.end() || *f != *b)
            return std::nullopt;
    if (f == file.end() || !fs::is_regular_file(file, ec))
        return std::nullopt;
    return file.string();
}

namespace {

// Walks the document in order as an event-driven parser reports it: element
// starts, then the texts inside elements (white space between elements is not
// text); a text belongs to the element started last.
struct IndexWalk {
    std::string folder;
    std::string elementName;
    std::optional<std::vector<EEGVideoInfo>> entries;

    void walk(const pugi::xml_node& node)
    {
        for (const pugi::xml_node& n : node.children()) {
            if (n.type() == pugi::node_element) {
                elementName = n.name();
                if (elementName == "VideoElement") {
                    // Created at the first VideoElement, so an index without one yields none
                    // instead of an empty list.
                    if (!entries)
                        entries.emplace();
                    entries->emplace_back();
                }
                walk(n);
            } else if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
                characters(n.value());
            }
        }
    }
    void characters(const std::string& text)
    {
        if (!entries || entries->empty())
            return;
        EEGVideoInfo& e = entries->back();
        if (elementName == "VideoFile")
            e.url = confinedVideoPath(folder, text);
        else if (elementName == "StartTime")
            e.startTime = videoTimeFromText(text);
        else if (elementName == "EndTime")
            e.endTime = videoTimeFromText(text);
    }
};

} // namespace

std::optional<std::vector<EEGVideoInfo>> readVideoIndex(const std::string& eegPath)
{
    const std::string index = videoIndexPathFor(eegPath);
    std::error_code ec;
    // A failing file_size() returns the largest possible value, so it is refused just like an
    // index over 16 MiB.
    if (!fs::is_regular_file(index, ec) || fs::file_size(index, ec) > (16u << 20))
        return std::nullopt;
    pugi::xml_document doc;
    // The default parsing drops text that is only white space; otherwise the line break after a
    // closed StartTime would overwrite the time just read.
    if (!doc.load_file(index.c_str()))
        return std::nullopt;
    IndexWalk w;
    w.folder = fs::path(eegPath).parent_path().string();
    // A bare file name has an empty parent path, which canonical() could not resolve.
    if (w.folder.empty())
        w.folder = ".";
    w.walk(doc);
    return w.entries;
}

void EEGVideoView::setupWithEEGfile(const std::string& eegPath)
{
    eegURL_ = eegPath;
    videoInfo_ = readVideoIndex(eegPath);
    tried_ = false;
    imageRef_.reset();
}

const kv::host::Image* EEGVideoView::picture()
{
    if (!videoInfo_ || videoInfo_->empty())
        return nullptr;
    if (!tried_) {
        // Set before the attempt, so that a video that fails to open is not tried again on every
        // drawing.
        tried_ = true;
        const std::optional<std::string>& file = videoInfo_->front().url;
        std::error_code ec;
        if (file && fs::is_regular_file(*file, ec)) {
            MovieAssetRef asset = MovieAsset::assetWithURL(kv::fileUrl(*file), MovieAsset::OpenLimits::localMovieFiles);
            if (asset && asset->hasVideoTrack()) {
                const CMTime middle = CMTime::fromSeconds(asset->durationSeconds() * 0.5, 600);
                imageRef_ = asset->makeImageAtTime(middle, nullptr);
                asset_ = asset;
            }
        }
    }
    return imageRef_ && !imageRef_->empty() ? &*imageRef_ : nullptr;
}

double EEGVideoView::videoSecondsAt(double t, const std::optional<std::tm>& recordingStart) const
{
    if (videoInfo_ && !videoInfo_->empty() && recordingStart) {
        const std::tm& start = videoInfo_->front().startTime;
        if (start.tm_mon >= 0 && start.tm_mday > 0) {
            CN3Info video, recording;
            video.datetime = start;
            recording.datetime = *recordingStart;
            // With the video starting at 10:00:05 and the recording at 10:00:00, recording time 8
            // s becomes video time 3 s.
            t -= video.diffSec(recording);
        }
    }
    const double duration = asset_ ? asset_->durationSeconds() : 0;
    // A 10 s video is limited to 9.999 s, just before its end; with no movie open the result is 0.
    return std::clamp(t, 0.0, std::max(0.0, duration - 1e-3));
}

const kv::host::Image* EEGVideoView::pictureAt(double recordingSeconds, const std::optional<std::tm>& recordingStart)
{
    if (!picture() || !asset_)
        return nullptr;
    const double t = videoSecondsAt(recordingSeconds, recordingStart);
    if (!atSeconds_ || *atSeconds_ != t) {
        std::optional<kv::host::Image> image = asset_->makeImageAtTime(CMTime::fromSeconds(t, 600), nullptr);
        // On failure the middle frame stands in, and the kept frame and its time stay as they
        // were, so the same time is tried again on the next call.
        if (!image || image->empty())
            return picture();
        atImage_ = std::move(image);
        atSeconds_ = t;
    }
    // Points into atImage_, whose content is replaced when a later call asks for another time.
    return &*atImage_;
}
