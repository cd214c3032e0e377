/*
 * Ties a window's lifetime and parameters to one image sequence. The constructor fills param from
 * an archive or a preference and queues a block that files the object in the image's dependants
 * under its class name and shows the window. Closing archives param into the image's
 * dependantParams under the same name, removes the entry and drops the image pointer. The
 * destructor and clearImage() remove the entry too, but store nothing. The image pointer is not
 * owned, so an image that goes away first has to be detached through clearImage().
 */
#include "image/sequence/BioImageDependant.h"

#include <algorithm>
#include <cstdio>

#include "foundation/Pref.h"
#include "image/sequence/SeqImage.h"
#include "platform/dispatch.h"
#include "platform/keyed_archive.h"

BioImageDependant::BioImageDependant(SeqImage* image, const kv::Value* archived, const std::string& nib,
                                     const std::string& prefKey)
    : nibName(nib), image_(image)
{
    // An archive that is given but cannot be read does not fall back to the preference; param then
    // starts as an empty dictionary.
    if (archived)
        unarchive(*archived);
    else if (const kv::Value v = Pref(kv::Value(prefKey)).value(); v.isDictionary())
        param = v.withMutability(true);
    if (!param.isDictionary())
        param = kv::Value::dictionary();
    uiParam = kv::Value::dictionary();
    // Filed with the image and shown after the creating code has finished
    // setting the subclass up (its class name is known only then).
    std::weak_ptr<bool> alive = alive_;
    // The weak pointer expires with the object, so the block does nothing for a dependant deleted
    // before its turn.
    kv::dispatch::async([this, alive] {
        if (!alive.lock())
            return;
        if (image_) {
            key_ = className();
            image_->dependants[key_] = this;
        }
        showWindow();
    });
}

BioImageDependant::~BioImageDependant()
{
    // Uses key_, since a virtual className() call in a destructor would answer the base's name.
    if (image_ && !key_.empty()) {
        auto it = image_->dependants.find(key_);
        // A later dependant of the same class may have taken over the key; its entry must stay.
        if (it != image_->dependants.end() && it->second == this)
            image_->dependants.erase(it);
    }
}

kv::Value BioImageDependant::archive()
{
    if (!param.isDictionary())
        param = kv::Value::dictionary();
    param.set("windowFrame", kv::Value(stringFromRect(windowFrame())));
    if (image_) {
        const std::int32_t active = image_->roiSet.activeRoi;
        // An index without a ROI is saved as -1.
        const bool valid = active >= 0 && active < image_->rois().count();
        param.set("activeRoi", kv::Value(valid ? active : -1));
        const std::int64_t z = std::min<std::int64_t>(image_->currentZ, image_->planeCount - 1);
        param.set("curZ", kv::Value(static_cast<long long>(z)));
    }
    kv::Bytes out;
    if (kv::archive::encode(param, out) != 0)
        return kv::Value();
    return kv::Value(std::move(out));
}

void BioImageDependant::unarchive(const kv::Value& data)
{
    param = kv::Value();
    const kv::Bytes* b = data.asData();
    if (!b || b->empty())
        return;
    kv::Value root;
    if (kv::archive::decode(*b, root) == 0 && root.isDictionary())
        param = root.withMutability(true);
}

void BioImageDependant::windowWillClose()
{
    if (!image_)
        return;
    const std::string key = className();
    if (!image_->dependantParams.isDictionary())
        image_->dependantParams = kv::Value::dictionary();
    const kv::Value a = archive();
    if (a.isNull())
        image_->dependantParams.remove(key);
    else
        image_->dependantParams.set(key, a);
    auto it = image_->dependants.find(key);
    if (it != image_->dependants.end() && it->second == this)
        image_->dependants.erase(it);
    // With the image gone, a second close or the destructor leaves its dictionaries alone.
    image_ = nullptr;
}

void BioImageDependant::clearImage()
{
    if (image_ && !key_.empty()) {
        auto it = image_->dependants.find(key_);
        if (it != image_->dependants.end() && it->second == this)
            image_->dependants.erase(it);
    }
    image_ = nullptr;
}

int BioImageDependant::message(messageT* m)
{
    if (m && m->code == 30065) {
        kv::Value d = kv::Value::dictionary();
        d.set("window", windowIdentity());
        d.set("parent", image_ ? kv::Value(image_->title) : kv::Value());
        m->object = d;
        return 0;
    }
    return messageReceiverT::message(m);
}
