#include "ad/AdDialogOffline.h"

#include <cctype>
#include <cstring>

#include "ad/AdMeta.h"
#include "platform/dispatch.h"

AdDialogOffline::~AdDialogOffline()
{
    messageT m;
    m.code = 31061;
    broadcastMessageRecord(&m);
}

AdDialogOffline* AdDialogOffline::openItem(const std::string& path, std::int64_t position, int& status)
{
    auto* w = new AdDialogOffline(true, true);
    w->setFilePath(path);
    int st;
    if (position >= 0) {
        w->fpos = position;
        st = w->showRecord(1, 0, false);
    } else {
        st = w->showRecord(0, 0, false);
    }
    if (st == 0 && w->hasController())
        w->setVisible(true);
    status = st != 0 ? st : (w->hasController() ? 0 : kStatusError);
    if (status != 0) {
        w->deleteOnClose = false;
        delete w;
        return nullptr;
    }
    return w;
}

void AdDialogOffline::close()
{
    if (deleteOnClose) {
        windowT::close();
        kv::dispatch::async([this] { delete this; });
    } else {
        setVisible(false);
    }
}

void AdDialogOffline::requestClose()
{
    close();
}

int AdDialogOffline::message(messageT* m)
{
    if (m && m->code == 30065 && !isListed) {
        if (m->resultPtr)
            *m->resultPtr = 0;
        return kStatusNotSupported;
    }
    if (m && m->code == msgMenuQuery && m->param1 == 30043)
        return isRecordCurrent() ? 0 : 1;
    if (m && m->code == 30043)
        return duplicate();
    return AdDialog::message(m);
}

int AdDialogOffline::duplicate()
{
    saveBackHeader(false);
    auto* w = new AdDialogOffline(true, true);
    w->setFile(datafile);
    w->fpos = fpos;
    if (const int st = w->showRecord(1, 0, false)) {
        w->deleteOnClose = false;
        delete w;
        return st;
    }
    if (hasController() && w->hasController()) {
        // moveTo places the frame's left edge and the content's top.
        const windowRect r = contentRectTopLeft();
        const kv::host::Rect f = window() ? window()->frame() : kv::host::Rect{};
        w->moveTo((f.w < 0 ? f.x + f.w : f.x) + 20, (r.s.y < 0 ? r.o.y + r.s.y : r.o.y) + 20);
        w->setVisible(true);
    }
    return 0;
}

namespace {

std::string upper(std::string s)
{
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

AdDialogOffline* AdDialogOffline::findByDataID(const std::string& wanted, bool load)
{
    const std::string id = wanted.substr(0, std::min<std::size_t>(wanted.size(), dataIdLength));
    if (id.empty())
        return nullptr;
    const std::size_t p = id.size() > 4 ? id.size() - 4 : 0;
    const std::string prefix = upper(id.substr(0, p));
    const listT<windowT*> all = windowT::allWindows();
    for (std::int64_t i = 0; i < all.count(); ++i) {
        auto* w = dynamic_cast<AdDialogOffline*>(*all.at(i));
        if (!w || !w->hasController())
            continue;
        const std::string own(w->data_id, strnlen(w->data_id, dataIdLength));
        // The series prefix, compared as upper case up to where either text ends.
        const std::string ownPrefix = upper(own.substr(0, std::min(p, own.size())));
        if (ownPrefix != prefix.substr(0, ownPrefix.size()))
            continue;
        if (upper(own) == upper(id))
            return w;
        AdConv probe(w->boardType);
        probe.setFile(w->datafile);
        probe.fpos = w->fpos;
        if (probe.findDataId(id.c_str(), true) != 0)
            continue;
        if (!load)
            return w;
        w->saveBackHeader(false);
        w->fpos = probe.fpos;
        w->header_overwritable = false;
        return w->showRecord(1, 0, false) == 0 ? w : nullptr;
    }
    if (!load)
        return nullptr;
    // A record store window of the series opens the record in a window of its own.
    for (std::int64_t i = 0; i < all.count(); ++i) {
        auto* store = dynamic_cast<AdMeta*>(*all.at(i));
        if (!store || !store->hasController() || store->dataFile.path().empty())
            continue;
        const std::string own(store->data_id, strnlen(store->data_id, dataIdLength));
        const std::string ownPrefix = upper(own.substr(0, std::min(p, own.size())));
        if (ownPrefix != prefix.substr(0, ownPrefix.size()))
            continue;
        auto* w = new AdDialogOffline(true, true);
        w->setFile(store->dataFile);
        w->fpos = store->fpos;
        w->header_overwritable = false;
        if ((upper(own) != upper(id) && w->findDataId(id.c_str(), true) != 0) || w->showRecord(1, 0, false) != 0) {
            w->deleteOnClose = false;
            delete w;
            continue;
        }
        if (w->hasController())
            w->setVisible(true);
        return w->isRecordShown() && w->pointsPerChannel() > 0 ? w : nullptr;
    }
    return nullptr;
}
