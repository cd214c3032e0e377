#include "image/document/BioImageUtilDlg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/DistributedNotification.h"
#include "foundation/messageT.h"
#include "image/document/BioImage.h"
#include "platform/dispatch.h"

BioImageUtilDlg& BioImageUtilDlg::shared()
{
    static BioImageUtilDlg panel;
    return panel;
}

BioImageUtilDlg::BioImageUtilDlg() = default;
BioImageUtilDlg::~BioImageUtilDlg() = default;

BioImage* BioImageUtilDlg::subject() const
{
    return applicationTerminating.load() ? nullptr : subject_;
}

void BioImageUtilDlg::connectInstances(std::string_view name)
{
    messenger_ = std::make_unique<DistributedNotification>(this, name);
}

void BioImageUtilDlg::setVisible(bool show)
{
    if (show && messenger_)
        messenger_->postMessage("windowShown");
    kv::dispatch::async([this, show] {
        if (host_)
            host_->setPanelVisible(show);
    });
}

void BioImageUtilDlg::setUtilPanelImage(BioImage* image, bool forceRefresh)
{
    if (messenger_)
        messenger_->postMessage("windowShown");
    kv::dispatch::async([this] {
        if (host_)
            host_->setPanelVisible(true);
    });
    if (image != subject_) {
        subject_ = image;
        if (!image)
            kv::dispatch::async([this] {
                if (!subject_ && host_)
                    host_->setPanelVisible(false);
            });
        invalidate(nullptr);
    } else if (forceRefresh) {
        invalidate(nullptr);
    }
}

void BioImageUtilDlg::dropImage(BioImage* image)
{
    if (!image || image != subject_)
        return;
    subject_ = nullptr;
    kv::dispatch::async([this] {
        if (!subject_ && host_)
            host_->setPanelVisible(false);
    });
}

void BioImageUtilDlg::requestRefresh()
{
    if (!kv::dispatch::isMainThread()) {
        kv::dispatch::async([this] { requestRefresh(); });
        return;
    }
    if (refreshCount_++ == 0)
        kv::dispatch::async([this] { runRefresh(); });
}

void BioImageUtilDlg::runRefresh()
{
    refreshCount_ = 0;
    if (BioImage* image = subject())
        updateUtilPanel(*image);
}

void BioImageUtilDlg::invalidate(const windowRect*)
{
    if (!kv::dispatch::isMainThread()) {
        kv::dispatch::async([this] { invalidate(nullptr); });
        return;
    }
    requestRefresh();
    if (host_)
        host_->redraw();
}

bool BioImageUtilDlg::doCommand(long tag)
{
    BioImage* image = subject();
    return image && image->doUtilDialogEvent(int(tag)) == 1;
}

int BioImageUtilDlg::message(messageT* m)
{
    switch (m->code) {
    case 30065:
    case 31043:
        return 270;
    case 30068: {
        const kv::Value* name = m->object.find("message");
        const std::string* text = name ? name->asString() : nullptr;
        auto* agent = static_cast<DistributedNotification*>(m->objectRef);
        if (text && *text == "windowShown" && host_ && host_->panelVisible()) {
            // The copy that shows its panel now takes this panel's place.
            const vec2<double> p = host_->origin();
            char point[64];
            std::snprintf(point, sizeof point, "{%g, %g}", p.x, p.y);
            kv::Value info = kv::Value::dictionary();
            info.set("origin", std::string(point));
            const kv::Value* from = m->object.find("from");
            const std::string* to = from ? from->asString() : nullptr;
            if (agent && to)
                agent->postMessage("moveWindowOrigin", *to, info);
            host_->setPanelVisible(false);
        } else if (text && *text == "moveWindowOrigin" && host_) {
            const kv::Value* origin = m->object.find("origin");
            const std::string* s = origin ? origin->asString() : nullptr;
            double x = 0, y = 0;
            if (s && std::sscanf(s->c_str(), "{%lf, %lf}", &x, &y) == 2)
                host_->moveOrigin({x, y});
        }
        return 0;
    }
    default:
        break;
    }
    BioImage* image = subject();
    return image ? image->handleMessage(m) : 256;
}

void updateUtilPanel(BioImage& image)
{
    BioImageUtilDlg::Host* host = BioImageUtilDlg::shared().host();
    if (host && host->update(image) == 0)
        host->hideSequenceControls();
}

UtilPanelLayout layoutUtilPanelBoxes(const std::array<vec2<double>, utilPanelBoxCount>& framePos,
                                     double contentHeight, bool segment, bool frame, bool zstack, bool flim,
                                     double flimHeight)
{
    UtilPanelLayout out;
    int slot = 0;
    const bool wanted[3] = {segment, frame, zstack};
    for (int box = boxSegment; box <= boxZstack; ++box) {
        if (!wanted[box])
            continue;
        out.shown[box] = true;
        out.originY[box] = contentHeight - framePos[slot].y;
        ++slot;
    }
    int flimSlot = 0;
    if (flim) {
        flimSlot = slot >= 3 ? 3 : 2;
        out.shown[boxFlim] = true;
        out.originY[boxFlim] = std::trunc(contentHeight - framePos[flimSlot].x - flimHeight);
    }
    if (flim)
        out.contentHeight = framePos[flimSlot].x + flimHeight + 1;
    else if (slot > 2)
        out.contentHeight = framePos[boxZstack].y + 1;
    else
        out.contentHeight = framePos[boxZstack].x - 1;
    return out;
}

int elementNavigation(BioImage& image)
{
    if (image.sourceFormat == 0)
        return image.currentElementIndex() >= 0 ? 257 : 0;
    const std::int64_t count = image.elementCount();
    if (count < 2)
        return count < 0 ? 257 : 0;
    const std::int64_t current = image.currentElementIndex();
    return (current > 0 ? 1 : 0) | (current < count - 1 ? 256 : 0);
}

std::string clippedComment(std::string_view utf8)
{
    std::size_t n = std::min<std::size_t>(utf8.size(), 127);
    if (n < utf8.size()) {
        // Step back over continuation bytes to the start of the cut character.
        std::size_t start = n;
        while (start > 0 && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80)
            --start;
        n = start;
    }
    return std::string(utf8.substr(0, n));
}

bool storedWindowCorner(std::string_view text, vec2<double>& corner)
{
    double x = 0, y = 0, w = 0, h = 0;
    const std::string s(text);
    if (std::sscanf(s.c_str(), " {{%lf , %lf} , {%lf , %lf}}", &x, &y, &w, &h) != 4 &&
        std::sscanf(s.c_str(), "%lf %lf %lf %lf", &x, &y, &w, &h) != 4)
        return false;
    corner = {std::min(x, x + w), std::max(y, y + h)};
    return true;
}
