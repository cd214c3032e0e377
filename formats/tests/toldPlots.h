#pragma once
// Plots that count the data-change messages (31260) their image sends them,
// for tests of loaders that tell an image's plots after a load.
#include <cstdint>
#include <memory>

#include "foundation/messageT.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqPlot.h"
#include "platform/testing/kdtest.h"

struct ToldPlot : SeqPlot {
    using SeqPlot::SeqPlot;
    int message(messageT& m) override
    {
        redraws += m.code == 31260;
        return SeqPlot::message(m);
    }
    int redraws = 0;
};

// While it lives, the plots every image makes are ToldPlots.
class ToldPlots {
public:
    ToldPlots() : kept_(SeqPlot::maker)
    {
        SeqPlot::maker = [](SeqImage& s, SeqPlot::Kind k, std::int32_t id, const char* n, double x, double y) {
            return std::unique_ptr<SeqPlot>(new ToldPlot(&s, k, id, n, x, y));
        };
    }
    // How many messages the image's plots were sent in all.
    static int told(SeqImage& image)
    {
        int n = 0;
        for (std::int64_t i = 0; i < image.plots.count(); ++i)
            n += static_cast<ToldPlot*>(*image.plots.at(i))->redraws;
        return n;
    }

private:
    kdtest::KeptValue<SeqPlot::Maker> kept_;
};
