#include "ad/AdDialogOffline.h"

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
    return AdDialog::message(m);
}
