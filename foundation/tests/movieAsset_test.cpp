/*
 * Tests movie assets on small movies that it writes itself with the FFmpeg libraries, and on
 * movies from outside when the test data is there. Every second of a generated movie has its own
 * grey level, so the grey at a picture's centre tells which second of which source it came from.
 * This is how trimming, joining and the player's current time are checked. Exports are read back
 * as new assets, and failed ones must leave the target as it was.
 */
#include "foundation/movieAsset.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <regex>
#include <string>

#include "platform/url.h"
#include "platform/testing/kdtest.h"

namespace fs = std::filesystem;

namespace {

// A folder of the running test's own, removed when the test ends.
fs::path scratch()
{
    fs::path p = kdtest::testPath("movies");
    fs::create_directories(p);
    return p;
}

// The grey level (luma) of the frames of second s of a test movie.
int lumaOfSecond(int s) { return 16 + 40 * s; }

// Writes a small QuickTime movie with the FFmpeg libraries: 64 x 48 MPEG-4 video
// at 10 frames a second whose frames are grey, a level per second, and/or 8 kHz
// mono 16-bit sound in packets of 0.1 s.
bool writeTestMovie(const fs::path& path, int seconds, bool withVideo, bool withSound, bool portrait = false)
{
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, "mov", path.c_str()) < 0)
        return false;
    AVCodecContext* enc = nullptr;
    AVStream* vs = nullptr;
    AVStream* as = nullptr;
    if (withVideo) {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
        if (!codec)
            return false;
        enc = avcodec_alloc_context3(codec);
        enc->width = 64;
        enc->height = 48;
        enc->pix_fmt = AV_PIX_FMT_YUV420P;
        enc->time_base = {1, 10};
        enc->framerate = {10, 1};
        // At 10 frames a second this asks for a key frame at least every half second.
        enc->gop_size = 5;
        // Without B-frames, packets leave the encoder in display order.
        enc->max_b_frames = 0;
        // QuickTime files keep the codec's headers in the file header, not in the packets. The
        // flag has to be set before the encoder is opened.
        if (out->oformat->flags & AVFMT_GLOBALHEADER)
            enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(enc, codec, nullptr) < 0)
            return false;
        vs = avformat_new_stream(out, nullptr);
        avcodec_parameters_from_context(vs->codecpar, enc);
        vs->time_base = enc->time_base;
        if (portrait) {
            // Recorded turned by 90 degrees: the player shows it upright by the display matrix.
            auto* matrix = reinterpret_cast<std::int32_t*>(av_stream_new_side_data(vs, AV_PKT_DATA_DISPLAYMATRIX, 36));
            if (!matrix)
                return false;
            // The matrix is 3 x 3 with 32-bit entries, hence the 36 bytes requested above.
            av_display_rotation_set(matrix, 90);
        }
    }
    if (withSound) {
        as = avformat_new_stream(out, nullptr);
        as->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        // Uncompressed samples need no encoder: the loop below fills the packets directly.
        as->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
        as->codecpar->sample_rate = 8000;
        av_channel_layout_default(&as->codecpar->ch_layout, 1);
        as->codecpar->bits_per_coded_sample = 16;
        as->codecpar->block_align = 2;
        as->time_base = {1, 8000};
    }
    // The streams have to be complete before the header is written. Writing it may also change
    // their time bases, so packets are rescaled later.
    if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(out, nullptr) < 0)
        return false;
    AVPacket* pkt = av_packet_alloc();
    // Writes the packets the encoder has ready. It stops when the encoder wants another frame or,
    // after the flush, has no more to give.
    auto drain = [&] {
        while (avcodec_receive_packet(enc, pkt) == 0) {
            pkt->duration = 1;
            // Turns encoder ticks of 1/10 s into the time base the stream ended up with.
            av_packet_rescale_ts(pkt, enc->time_base, vs->time_base);
            pkt->stream_index = vs->index;
            av_interleaved_write_frame(out, pkt);
        }
    };
    AVFrame* frame = av_frame_alloc();
    if (enc) {
        frame->format = enc->pix_fmt;
        frame->width = enc->width;
        frame->height = enc->height;
        av_frame_get_buffer(frame, 0);
    }
    for (int tenth = 0; tenth < seconds * 10; ++tenth) {
        if (enc) {
            // The encoder may still hold the buffer of the frame before, so the frame gets its own
            // copy before it is painted over.
            av_frame_make_writable(frame);
            // Filled row by row, because linesize may be larger than the 64 visible pixels.
            for (int y = 0; y < 48; ++y)
                std::memset(frame->data[0] + y * frame->linesize[0], lumaOfSecond(tenth / 10), 64);
            // The two colour planes have half the width and height, 32 x 24. A value of 128 means
            // no colour, so the picture is pure grey.
            for (int y = 0; y < 24; ++y) {
                std::memset(frame->data[1] + y * frame->linesize[1], 128, 32);
                std::memset(frame->data[2] + y * frame->linesize[2], 128, 32);
            }
            frame->pts = tenth;
            avcodec_send_frame(enc, frame);
            drain();
        }
        if (as) {
            // 800 samples at 8000 a second last 0.1 s, as long as one video frame, so both tracks
            // end together.
            std::vector<std::int16_t> samples(800);
            // A sawtooth repeating every 40 samples. Its peak is 39 * 500 = 19500, within 16 bits.
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = static_cast<std::int16_t>((i % 40) * 500);
            AVPacket* a = av_packet_alloc();
            av_new_packet(a, static_cast<int>(samples.size() * 2));
            std::memcpy(a->data, samples.data(), samples.size() * 2);
            a->pts = a->dts = tenth * 800;
            a->duration = 800;
            a->flags |= AV_PKT_FLAG_KEY;
            av_packet_rescale_ts(a, AVRational{1, 8000}, as->time_base);
            a->stream_index = as->index;
            // Takes over the packet's data and leaves the packet blank; av_packet_free then
            // releases only the empty packet.
            av_interleaved_write_frame(out, a);
            av_packet_free(&a);
        }
    }
    if (enc) {
        // A null frame tells the encoder that no more are coming. The packets it held back must be
        // written before the trailer.
        avcodec_send_frame(enc, nullptr);
        drain();
    }
    const bool ok = av_write_trailer(out) == 0;
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&enc);
    // Closes the file through out->pb, so it has to come before out itself is freed.
    avio_closep(&out->pb);
    avformat_free_context(out);
    return ok;
}

class Movies : public ::testing::Test {
protected:
    // The movies are made once for the suite, in a folder that lasts as long as it.
    static void SetUpTestSuite()
    {
        folder = std::make_unique<kdtest::TempFolder>("Movies");
        dir = folder->dir();
        ok = writeTestMovie(dir / "sound3.mov", 3, true, true) && writeTestMovie(dir / "silent2.mov", 2, true, false) &&
             writeTestMovie(dir / "sound5.mov", 5, true, true) && writeTestMovie(dir / "soundOnly.mov", 1, false, true) &&
             writeTestMovie(dir / "portrait.mov", 1, true, false, true);
    }
    static void TearDownTestSuite() { folder.reset(); }
    // SetUpTestSuite only records whether the movies were written. Asserting it here stops each
    // test with a clear message before it opens a missing file.
    void SetUp() override { ASSERT_TRUE(ok) << "the test movies could not be written"; }
    // A failure to open is reported here but does not end the test, so callers still have to check
    // the result for null.
    static MovieAssetRef open(const std::string& name)
    {
        MovieAssetRef a = MovieAsset::assetWithURL(kv::fileUrl((dir / name).string()));
        EXPECT_NE(a, nullptr) << name << ": " << lastErrorMessage();
        return a;
    }
    // The grey of the picture's centre.
    static int centreGrey(const kv::host::Image& image)
    {
        // Four bytes a pixel, rows without padding. For 64 x 48 this is (24 * 64 + 32) * 4 = 6272,
        // the red value, which is enough for a grey picture.
        const std::size_t at = (std::size_t(image.height / 2) * image.width + image.width / 2) * 4;
        return image.rgba[at];
    }
    // Video luma runs from 16 to 235 and is stretched to 0 to 255. Second 2 has luma 96, which
    // gives 80 * 255 / 219, rounded to 93.
    static int greyOfLuma(int y) { return int(std::lround((y - 16) * 255.0 / 219.0)); }
    static inline std::unique_ptr<kdtest::TempFolder> folder;
    static inline fs::path dir;
    static inline bool ok = false;
};

TEST_F(Movies, TracksSizeAndPicturesOfAMovie)
{
    MovieAssetRef m = open("sound3.mov");
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->hasVideoTrack());
    EXPECT_TRUE(m->hasAudioTrack());
    EXPECT_EQ(m->movieDimension(), (vec2<double>{64, 48}));
    EXPECT_NEAR(m->durationSeconds(), 3.0, 0.05);
    ASSERT_TRUE(m->url());
    EXPECT_EQ(kv::filePathOfUrl(*m->url()).value_or(""), (dir / "sound3.mov").string());

    // The times lie in three different seconds. The last falls into the final frame, which starts
    // at 2.9 s.
    for (double t : {0.25, 1.55, 2.95}) {
        CMTime actual;
        auto picture = m->makeImageAtTime(CMTime::fromSeconds(t, 600), &actual);
        ASSERT_TRUE(picture) << t;
        EXPECT_EQ(picture->width, 64);
        EXPECT_EQ(picture->pointWidth, 64);
        EXPECT_EQ(picture->pointHeight, 48);
        EXPECT_NEAR(centreGrey(*picture), greyOfLuma(lumaOfSecond(int(t))), 8) << t;
        // The reported time is that of the frame on screen: not after the time asked for, and less
        // than one frame of 0.1 s before it.
        EXPECT_LE(actual.seconds(), t + 1e-9);
        EXPECT_GT(actual.seconds(), t - 0.1 - 1e-9) << "the frame shown at the time";
    }
    EXPECT_FALSE(m->makeImageAtTime(CMTime::fromSeconds(3.5, 600), nullptr)) << "after the end";

    MovieAssetRef sound = open("soundOnly.mov");
    ASSERT_NE(sound, nullptr);
    EXPECT_FALSE(sound->hasVideoTrack());
    EXPECT_TRUE(sound->hasAudioTrack());
    EXPECT_EQ(sound->movieDimension(), (vec2<double>{0, 0}));
    EXPECT_FALSE(sound->makeImageAtTime(CMTime::fromSeconds(0.5, 600), nullptr));

    MovieAssetRef portrait = open("portrait.mov");
    ASSERT_NE(portrait, nullptr);
    EXPECT_EQ(portrait->movieDimension(), (vec2<double>{64, 48})) << "the natural size, not turned";
    {
        AVFormatContext* c = nullptr;
        // Reads the file with FFmpeg directly, to show that the rotation is really stored and the
        // unturned size above is not due to a missing matrix.
        ASSERT_EQ(avformat_open_input(&c, (dir / "portrait.mov").c_str(), nullptr, nullptr), 0);
        avformat_find_stream_info(c, nullptr);
        const auto* matrix =
            reinterpret_cast<const std::int32_t*>(av_stream_get_side_data(c->streams[0], AV_PKT_DATA_DISPLAYMATRIX, nullptr));
        ASSERT_NE(matrix, nullptr) << "the test movie carries its rotation";
        EXPECT_NEAR(std::abs(av_display_rotation_get(matrix)), 90, 0.01);
        avformat_close_input(&c);
    }

    fs::path junk = dir / "junk.mov";
    std::ofstream(junk) << "not a movie";
    EXPECT_EQ(MovieAsset::assetWithURL(kv::fileUrl(junk.string())), nullptr);
    EXPECT_NE(lastErrorMessage().find("cannot be read"), std::string::npos);
}

TEST_F(Movies, TrimmingAndJoiningMakeCompositions)
{
    MovieAssetRef five = open("sound5.mov");
    ASSERT_NE(five, nullptr);
    // The two numbers are start and end, not start and length: 2.5 to 4.0 leaves 1.5 s.
    MovieAssetRef cut = five->mutableCompositionByTrimming({2.5, 4.0});
    ASSERT_EQ(cut->tracks().size(), 2u);
    for (const MovieTrack& t : cut->tracks()) {
        EXPECT_NEAR(t.durationSeconds(), 1.5, 1e-6);
        ASSERT_FALSE(t.segments.empty());
        // Segments are moved so that the composition starts at 0.
        EXPECT_EQ(t.segments.front().at.value, 0);
    }
    EXPECT_EQ(cut->tracks()[0].trackID, five->tracks()[0].trackID);
    EXPECT_FALSE(cut->url()) << "a composition has no file";
    auto picture = cut->makeImageAtTime(CMTime::fromSeconds(1.0, 600), nullptr);  // 3.5 s of the source
    ASSERT_TRUE(picture);
    // Second 3 has luma 136, a grey of about 140.
    EXPECT_NEAR(centreGrey(*picture), greyOfLuma(lumaOfSecond(3)), 8);

    MovieAssetRef sound = open("sound3.mov"), silent = open("silent2.mov");
    ASSERT_TRUE(sound && silent);
    MovieAssetRef joined = MovieAsset::mutableCompositionByConcat({sound, silent});
    ASSERT_EQ(joined->videoTracks().size(), 1u);
    ASSERT_EQ(joined->audioTracks().size(), 1u);
    EXPECT_NEAR(joined->videoTracks()[0]->durationSeconds(), 5.0, 0.05);
    // The second movie has no sound, so the sound track ends after 3 s, while the pictures and the
    // composition last 3 + 2 = 5 s.
    EXPECT_NEAR(joined->audioTracks()[0]->durationSeconds(), 3.0, 0.05);
    EXPECT_NEAR(joined->durationSeconds(), 5.0, 0.05);
    // A player tells the file of a movie, not of a composition.
    MoviePlayer player;
    // A player without an item gives neither a URL nor a picture.
    EXPECT_FALSE(player.url());
    EXPECT_FALSE(player.makeImage());
    player.currentItem = sound;
    // makeImage depends on both fields: the item supplies the movie and currentTime the moment,
    // here in second 2.
    player.currentTime = CMTime::fromSeconds(2.5, 600);
    EXPECT_EQ(player.url().value_or(kv::Url()), *sound->url());
    ASSERT_TRUE(player.makeImage());
    EXPECT_NEAR(centreGrey(*player.makeImage()), greyOfLuma(lumaOfSecond(2)), 8);
    player.currentItem = joined;
    EXPECT_FALSE(player.url());

    // 4.0 s into the join is 1.0 s into the silent movie.
    picture = joined->makeImageAtTime(CMTime::fromSeconds(4.05, 600), nullptr);
    ASSERT_TRUE(picture);
    // 4.05 s less the 3 s of the first movie is 1.05 s, so the grey is that of second 1, about 47.
    EXPECT_NEAR(centreGrey(*picture), greyOfLuma(lumaOfSecond(1)), 8);

    // Two movies with sound: their sound follows on in one track, as their pictures do.
    MovieAssetRef both = MovieAsset::mutableCompositionByConcat({sound, five});
    ASSERT_EQ(both->videoTracks().size(), 1u);
    ASSERT_EQ(both->audioTracks().size(), 1u);
    EXPECT_NEAR(both->audioTracks()[0]->durationSeconds(), 8.0, 0.05);
    EXPECT_NEAR(both->videoTracks()[0]->durationSeconds(), 8.0, 0.05);
}

TEST_F(Movies, ExportWritesOnlyMp4AndM4aAndReplacesATargetOnlyWhenComplete)
{
    MovieAssetRef silent = open("silent2.mov"), sound = open("sound3.mov");
    ASSERT_TRUE(silent && sound);
    const fs::path upper = dir / "upper.MP4";
    // The extension is compared with its case: ".MP4" is refused although ".mp4" is accepted.
    EXPECT_EQ(silent->exportToURL(kv::fileUrl(upper.string()), nullptr, nullptr), kStatusNotSupported);
    // A refused type must not touch the disk.
    EXPECT_FALSE(fs::exists(upper));
    EXPECT_EQ(silent->exportToURL(kv::fileUrl((dir / "x.mov").string()), nullptr, nullptr), kStatusNotSupported);

    MovieExportSession s;
    // ".m4a" is a type of its own on both roads (sound alone); only the
    // failure of this sound to go into MPEG-4 unchanged answers, not its name.
    const fs::path m4a = dir / "sound.m4a";
    s = sound->exportSynchronously(kv::fileUrl(m4a.string()));
    EXPECT_NE(s.error, "The file type is not supported.");
    // exportToURL returns 0 once the export is accepted; the outcome comes through the callback.
    // The promise lets the test wait for it, which also keeps the captured variable alive until
    // the callback has run.
    std::promise<MovieExportSession> m4aDone;
    ASSERT_EQ(sound->exportToURL(kv::fileUrl(m4a.string()), nullptr,
                                 [&](const MovieExportSession& r) { m4aDone.set_value(r); }),
              0);
    EXPECT_NE(m4aDone.get_future().get().error, "The file type is not supported.");
    EXPECT_EQ(silent->exportSynchronously(kv::fileUrl((dir / "x.mov").string())).error,
              "The file type is not supported.");

    const fs::path target = dir / "out.mp4";
    // Puts a file in the way, so that a successful export has to replace it.
    std::ofstream(target) << "an older file";
    std::promise<MovieExportSession> done;
    ASSERT_EQ(silent->mutableCompositionByTrimming({0.5, 1.5})->exportToURL(
                  kv::fileUrl(target.string()), nullptr, [&](const MovieExportSession& s) { done.set_value(s); }),
              0);
    s = done.get_future().get();
    ASSERT_EQ(s.status, MovieExportSession::Completed) << s.error;
    MovieAssetRef back = MovieAsset::assetWithURL(kv::fileUrl(target.string()));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->hasVideoTrack());
    EXPECT_FALSE(back->hasAudioTrack());
    EXPECT_NEAR(back->durationSeconds(), 1.0, 0.25);
    // The exported movie is opened as a new asset, so its size comes from the written file and not
    // from the composition.
    EXPECT_EQ(back->movieDimension(), (vec2<double>{64, 48}));

    // 16-bit sound cannot go into an MPEG-4 file unchanged: the export fails and
    // the file already there stays as it was, with no temporary file left behind.
    const auto before = fs::file_size(target);
    s = sound->exportSynchronously(kv::fileUrl(target.string()));
    EXPECT_EQ(s.status, MovieExportSession::Failed);
    EXPECT_FALSE(s.error.empty());
    EXPECT_EQ(fs::file_size(target), before);
    // Temporary files would carry the target's name followed by a dot and more, so names are
    // searched for "out.mp4.".
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find("out.mp4."), std::string::npos) << e.path();
}

// Movies written by other programs, with the sizes their manifest gives.
TEST(OutsideMovies, FrameSizeTracksAndPicturesMatchTheManifest)
{
    KD_REQUIRE_TESTDATA(root);
    const fs::path dir = fs::path(root) / "movies";
    std::ifstream manifest(dir / "MANIFEST.txt");
    if (!manifest)
        GTEST_SKIP() << "no outside movies at " << dir;
    std::string line;
    int checked = 0;
    const std::regex size(R"((\d+)x(\d+))");
    // A manifest line starts with the file name, up to a tab. Lines without a size such as 64x48
    // are passed over.
    while (std::getline(manifest, line)) {
        const std::string name = line.substr(0, line.find('\t'));
        std::smatch m;
        if (name.empty() || !std::regex_search(line, m, size))
            continue;
        SCOPED_TRACE(name);
        const vec2<double> dims{std::stod(m[1]), std::stod(m[2])};
        // The manifest tells of sound by this phrase; a line without it means that the movie must
        // have no audio track.
        const bool sound = line.find("has an audio track") != std::string::npos;
        MovieAssetRef movie = MovieAsset::assetWithURL(kv::fileUrl((dir / name).string()));
        ASSERT_NE(movie, nullptr) << lastErrorMessage();
        EXPECT_TRUE(movie->hasVideoTrack());
        EXPECT_EQ(movie->hasAudioTrack(), sound);
        EXPECT_EQ(movie->movieDimension(), dims);
        CMTime actual;
        auto picture = movie->makeImageAtTime(CMTime::fromSeconds(0.5, 600), &actual);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, int(dims.x));
        EXPECT_EQ(picture->height, int(dims.y));
        EXPECT_NEAR(actual.seconds(), 0.5, 0.1);
        // Not a blank picture.
        std::uint8_t lo = 255, hi = 0;
        // Looks at the green value of every pixel. A picture of one colour gives a spread of 0 and
        // fails the check below.
        for (std::size_t i = 0; i < picture->rgba.size(); i += 4)
            lo = std::min(lo, picture->rgba[i + 1]), hi = std::max(hi, picture->rgba[i + 1]);
        EXPECT_GT(hi - lo, 20);
        ++checked;

        // One movie also goes through trimming and export, written to the scratch folder so that
        // the test data stays unchanged.
        if (name == "realshort.mp4") {
            const fs::path out = scratch() / "realshort-cut.mp4";
            MovieExportSession s =
                movie->mutableCompositionByTrimming({0.2, 1.0})->exportSynchronously(kv::fileUrl(out.string()));
            ASSERT_EQ(s.status, MovieExportSession::Completed) << s.error;
            MovieAssetRef back = MovieAsset::assetWithURL(kv::fileUrl(out.string()));
            ASSERT_NE(back, nullptr);
            EXPECT_TRUE(back->hasVideoTrack());
            EXPECT_TRUE(back->hasAudioTrack());
            // The cut from 0.2 to 1.0 asks for 0.8 s.
            EXPECT_GT(back->durationSeconds(), 0.7);
            EXPECT_TRUE(back->makeImageAtTime(CMTime::fromSeconds(0.3, 600), nullptr));
            const fs::path m4a = scratch() / "realshort.m4a";
            s = movie->exportSynchronously(kv::fileUrl(m4a.string()));
            ASSERT_EQ(s.status, MovieExportSession::Completed) << s.error;
            back = MovieAsset::assetWithURL(kv::fileUrl(m4a.string()));
            ASSERT_NE(back, nullptr);
            // An ".m4a" export keeps the sound and leaves the pictures out.
            EXPECT_FALSE(back->hasVideoTrack());
            EXPECT_TRUE(back->hasAudioTrack());
        }
    }
    // Guards against a manifest without usable lines, with which the loop would check nothing and
    // still pass.
    EXPECT_GE(checked, 1);

    // Pictures coded differently (Motion JPEG, H.264) cannot be joined unchanged.
    MovieAssetRef jpeg = MovieAsset::assetWithURL(kv::fileUrl((dir / "anim-1.mov").string()));
    MovieAssetRef h264 = MovieAsset::assetWithURL(kv::fileUrl((dir / "mov.mov").string()));
    if (jpeg && h264) {
        const fs::path out = scratch() / "mixed.mp4";
        MovieExportSession s = MovieAsset::mutableCompositionByConcat({jpeg, h264})->exportSynchronously(
            kv::fileUrl(out.string()));
        // Joining the two succeeds; the difference in coding is reported only by the export, which
        // must leave no file behind.
        EXPECT_EQ(s.status, MovieExportSession::Failed);
        EXPECT_NE(s.error.find("coded differently"), std::string::npos) << s.error;
        EXPECT_FALSE(fs::exists(out));
    }
}

} // namespace
