// The trajectory file of a QDot tracker result: a MAT-file (".traj") whose
// variables follow the layout of the trajectory tools (French field names):
// source, cropping, information, parameters, fitted and unfitted spots and
// the background.
#include <ctime>
#include <vector>

#include "analysis/tracking/qdot/MatFile.h"
#include "analysis/tracking/qdot/QDotEngine.h"
#include "analysis/tracking/qdot/QDotTracker.h"
#include "foundation/cstring.h"
#include "image/sequence/SeqImageTracker.h"

namespace {

// The caller has opened a struct array with the fields nb_points, nb_segments and segment; one
// call fills one element, with three values in just that order. The point total is summed over the
// chunks first because it has to precede them in the file.
void writeSpot(MatFileT& m, const spotT& s)
{
    std::int32_t points = 0;
    for (auto* c = s.chunks.head; c; c = c->next)
        points += std::int32_t(c->value.points.count());
    m.writeInt32(points);
    m.writeInt32(std::int32_t(s.chunks.count()));
    m.beginStruct({"length", "coordinates"}, "", 1, std::int32_t(s.chunks.count()));
    for (auto* c = s.chunks.head; c; c = c->next) {
        const listT<CoordT>& pts = c->value.points;
        const std::int32_t L = std::int32_t(pts.count());
        m.writeInt32(L);
        // The matrix is L x 3 in column order, as MATLAB stores it: all x, then all y, then all
        // frames, each raised by 1 for one-based counting. Two points (4, 5) in frame 0 and (6, 7)
        // in frame 1 give 5, 7, 6, 8, 1, 2.
        std::vector<double> xyz(std::size_t(3 * L));
        for (std::int32_t i = 0; i < L; ++i) {
            const CoordT& q = *pts.at(i);
            xyz[std::size_t(i)] = double(q.x) + 1;
            xyz[std::size_t(L + i)] = double(q.y) + 1;
            xyz[std::size_t(2 * L + i)] = double(q.frame) + 1;
        }
        m.writeDouble(xyz.data(), L, 3, "coordinates");
    }
    m.endElement();
}

void writeSpotArray(MatFileT& m, const std::vector<const spotT*>& spots)
{
    m.beginStruct({"nb_points", "nb_segments", "segment"}, "", 1, std::int32_t(spots.size()));
    for (const spotT* s : spots)
        writeSpot(m, *s);
    m.endElement();
}

void writeFit(MatFileT& m, QDotTrackerT& t, const std::string& name)
{
    // Both vectors hold pointers into the tracker's list, so that list must not change until the
    // two spot arrays are written.
    std::vector<const spotT*> all, verified;
    for (auto* n = t.spots.head; n; n = n->next) {
        all.push_back(&n->value);
        if (n->value.verified)
            verified.push_back(&n->value);
    }
    // Without a verified track the first track stands for them; a result
    // without tracks writes an empty spot array.
    if (verified.empty() && !all.empty())
        verified.push_back(all.front());
    // The values below follow this field list one for one; new_spot is a struct of its own and has
    // to be closed before methode is written.
    m.beginStruct({"nb_spots", "spot", "new_spot", "methode", "fit_sz", "mode"}, name, 1, 1);
    m.writeInt32(std::int32_t(all.size()));
    writeSpotArray(m, all);
    m.beginStruct({"nb_spots", "spot"}, "new_spot", 1, 1);
    m.writeInt32(std::int32_t(verified.size()));
    writeSpotArray(m, verified);
    m.endElement();
    m.writeText("gauss_kelv", "");
    const std::int32_t size[2] = {t.param.fitPoints, t.param.fitPoints};
    m.writeInt32(size, 1, 2, "");
    m.writeText("square", "");
    m.endElement();
}

std::string exportDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm lt{};
    localtime_r(&now, &lt);
    const std::string clock = stringf("%02d%s%02d%s%02d%@", lt.tm_hour, ":", lt.tm_min, ":", lt.tm_sec, "");
    // tm_mon counts from 0 and tm_year from 1900, hence the two offsets: a tm_mon of 2 prints as
    // 03. The month comes before the day.
    return stringf("%02d%s%02d%s%04d %@", lt.tm_mon + 1, "/", lt.tm_mday, "/", lt.tm_year + 1900, clock);
}

}  // namespace

// Returns the status of writeHeader when that is not 0, otherwise the status of writeTo, where
// path is first used. Without an image the file is still written, with an empty file name, zero
// sizes and an empty background.
int writeTrajectoryFile(QDotTrackerT& t, const std::string& path)
{
    SeqImageQdotTracker* image = t.image;
    const QdotTrackerParamT& p = t.param;
    MatFileT m;
    if (int s = m.writeHeader())
        return s;
    m.beginStruct({"disque", "chemin", "fichier"}, "source", 1, 1);
    m.writeText("C:\\", "");
    m.writeText("kelv\\", "");
    m.writeText(image ? image->fileName() : std::string(), "");
    m.endElement();

    const vec2<std::int32_t> size = image ? qdotFrameSize(*image, 0) : vec2<std::int32_t>{0, 0};
    m.beginStruct({"bool", "x_ini", "y_ini", "z_ini", "Nx", "Ny", "Nz"}, "recadrage", 1, 1);
    for (std::int32_t v : {0, 1, 1, 1})
        m.writeInt32(v);
    m.writeInt32(std::abs(size.x));
    m.writeInt32(std::abs(size.y));
    const std::int64_t F = image ? image->frameCount() : 0;
    m.writeInt32(std::int32_t(F));
    m.endElement();

    m.beginStruct({"Te", "dateanalyse", "commentires", "champ01", "champ02"}, "information", 1, 1);
    m.writeDouble(p.frameInterval);
    m.writeText(exportDate(), "");
    m.writeText("", "");
    m.writeText("champ01", "");
    m.writeText("champ02", "");
    m.endElement();

    m.beginStruct({"physiques", "detection", "reconstruction"}, "parametres", 1, 1);
    m.beginStruct({"NA", "lambda", "a"}, "", 1, 1);
    m.writeDouble(p.numericalAperture);
    m.writeDouble(p.wavelength);
    m.writeDouble(p.pixelWidth);
    m.endElement();
    m.beginStruct({"methode", "k"}, "", 1, 1);
    m.writeText("model ----", "");
    m.writeDouble(p.thresholdUsed);
    m.endElement();
    m.beginStruct({"methode", "mode", "Dini", "persistance"}, "", 1, 1);
    m.writeText("", "");
    m.writeText("", "");
    m.writeDouble(p.initialD);
    m.writeDouble(double(p.maxFrameGap));
    m.endElement();
    m.endElement();

    // Both variables get the same tracks and settings; the name alone sets them apart.
    writeFit(m, t, "fit");
    writeFit(m, t, "nofit");
    m.writeDouble(1.0, "nb_fits");
    // Three rows and one column per frame: the frame number from 1, then the constants 100 and
    // 800, which are not measured from the image. Two frames give 1, 100, 800, 2, 100, 800. The
    // max keeps a negative frame count from turning into a huge size.
    std::vector<double> fond(std::size_t(3 * std::max<std::int64_t>(F, 0)));
    for (std::int64_t k = 0; k < F; ++k) {
        fond[std::size_t(3 * k)] = double(k + 1);
        fond[std::size_t(3 * k + 1)] = 100.0;
        fond[std::size_t(3 * k + 2)] = 800.0;
    }
    m.writeDouble(fond.data(), 3, std::int32_t(F), "fond");
    return m.writeTo(path);
}
