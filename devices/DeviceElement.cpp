/*
 * Carries out the moves, waits and connections that instruments share, and adds the filter drive's
 * names, exposure factors and stored settings. A direct move passes from the public call through
 * its checks to a virtual drive call under the element's lock, and only a success updates the
 * recorded position or value and its user default. Connecting and disconnecting change the
 * connected flag first, because parent and children call each other back. Elements registered on
 * construction sit in one global list, which closeAllDeviceElements() first walks to disconnect
 * and save, then empties by deleting. Filter drive settings travel as byte records.
 */
#include "devices/DeviceElement.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "devices/DeviceClock.h"
#include "devices/MicroscopeFrame.h"
#include "foundation/Pref.h"
#include "foundation/alert.h"
#include "platform/keyed_archive.h"

FilterDrive* deviceGlobals::filterDrive = nullptr;
DeviceElement* deviceGlobals::focusDevice = nullptr;
DeviceElement* deviceGlobals::instrument1 = nullptr;
DeviceElement* deviceGlobals::instrument2 = nullptr;
MicroscopeController* deviceGlobals::microscope = nullptr;

// ---- position names

kv::Bytes DeviceElementPosNameController::archive() const
{
    kv::Value list = kv::Value::array();
    for (const std::string& n : posNames) {
        kv::Value entry = kv::Value::dictionary();
        entry.set("name", kv::Value(n));
        list.append(entry);
    }
    kv::Value root = kv::Value::dictionary();
    root.set("posName", list);
    kv::Bytes out;
    // An empty result stands for a failed encoding; disconnect() then leaves the stored names
    // alone.
    if (kv::archive::encode(root, out) != 0)
        out.clear();
    return out;
}

bool DeviceElementPosNameController::unarchive(const kv::Bytes& bytes)
{
    if (bytes.empty())
        return false;
    kv::Value root;
    if (kv::archive::decode(bytes, root) != 0)
        return false;
    const kv::Value* list = root.find("posName");
    if (!list || !list->isArray())
        return false;
    std::vector<std::string> names;
    for (const kv::Value& entry : list->items()) {
        const std::string* s = entry.get("name").asString();
        // An entry without a text name still takes its slot, because the index is the position;
        // positionName() then shows the number instead.
        names.push_back(s ? *s : std::string());
    }
    posNames = std::move(names);
    return true;
}

// ---- the element

listT<DeviceElement*>& DeviceElement::deviceList()
{
    static listT<DeviceElement*>* list = new listT<DeviceElement*>(0, 1000); // outlives every element
    return *list;
}

DeviceElement::DeviceElement(bool registerInList) : lastMoveTime(deviceClock().now())
{
    if (registerInList) {
        deviceList().appendCopy(this);
        registered_ = true;
    }
}

DeviceElement::~DeviceElement()
{
    // Only the base's own steps run here: a subclass that must close its
    // device disconnects in its own destructor, while it is still itself.
    if (connected) {
        // Cleared first: the parent's disconnect() walks its children and may come back to this
        // element, which must then return at once instead of closing a half-destroyed object.
        connected = false;
        if (parent)
            parent->disconnect();
    }
    if (registered_) {
        listT<DeviceElement*>& l = deviceList();
        for (std::int64_t i = 0; i < l.count(); ++i)
            if (*l.at(i) == this) {
                l.removeAt(i);
                break;
            }
    }
}

std::string DeviceElement::positionName(long position) const
{
    if (!hasPositions())
        return "";
    const std::vector<std::string>& names = posNameController.posNames;
    // With the names {"A", ""}, position 0 gives "A", position 1 has an empty entry and gives "2",
    // and position 5 is past the end and gives "6".
    if (position >= 0 && position < long(names.size()) && !names[std::size_t(position)].empty())
        return names[std::size_t(position)];
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld", position + 1);
    return buf;
}

kv::Value DeviceElement::positionInfo(long position) const
{
    return hasPositions() ? kv::Value(positionName(position)) : kv::Value();
}

void DeviceElement::closeDevice()
{
    if (parent)
        parent->disconnect();
}

kvStatus DeviceElement::driveToPosition(std::int32_t, std::int32_t, float)
{
    return 0;
}

kvStatus DeviceElement::driveToValue(float, float)
{
    return 270;
}

namespace {
void storeUserDefault(const std::string& key, const kv::Value& v)
{
    if (!key.empty())
        UserDefault(kv::Value(key)).setValue(v);
}
} // namespace

kvStatus DeviceElement::applyPendingMoves()
{
    for (std::int64_t i = 0; i < children.count(); ++i) {
        DeviceElement* child = *children.at(i);
        if (!child || !child->movePending)
            continue;
        {
            std::lock_guard<std::recursive_mutex> g(child->lockObject());
            // Calls the drive directly, since moveToPosition() would only defer the move again
            // while the child's parent holds moves.
            child->driveToPosition(child->pendingPosition, child->pendingOption, child->pendingDurationMs);
        }
        if (!child->positionDefaultsKey.empty()) {
            storeUserDefault(child->positionDefaultsKey, kv::Value(child->pendingPosition));
            // The console log line (standard error, where the system log's lines of a
            // program started from a terminal go), never the program's standard output.
            std::fprintf(stderr, "key %s pos %d\n", child->positionDefaultsKey.c_str(), int(child->pendingPosition));
        }
    }
    return 0;
}

kvStatus DeviceElement::moveToPosition(std::int32_t position, bool wait, std::int32_t option, float durationMs)
{
    if (!isConnected())
        return 256;
    if (position == currentPosition)
        return 0;
    // While the parent holds moves, only the request is kept: 0 then means noted, not moved,
    // currentPosition stays as it is, and a later deferred request overwrites this one.
    // applyPendingMoves() on the parent drives it.
    if (parent && parent->holdMoves) {
        movePending = true;
        pendingPosition = position;
        pendingDurationMs = durationMs;
        pendingOption = option;
        return 0;
    }
    kvStatus st;
    {
        std::lock_guard<std::recursive_mutex> g(lockObject());
        st = driveToPosition(position, option, durationMs);
    }
    // A 256 from the drive becomes an error text naming the element; other failures go to the
    // caller unchanged. Either way currentPosition keeps its value, so asking for the same
    // position again drives again.
    if (st == 256)
        return errorf("Error in %@.", name());
    if (st != 0)
        return st;
    currentPosition = position;
    storeUserDefault(positionDefaultsKey, kv::Value(position));
    if (wait)
        waitUntilIdle(10.0);
    return 0;
}

kvStatus DeviceElement::moveTo(float value, float durationMs, bool wait)
{
    if (!isConnected())
        return 256;
    const double a = minValue(), b = maxValue();
    // The limits may come in either order: with minValue() 10 and maxValue() 0, a request for 12
    // becomes 10 and one for -3 becomes 0.
    const double hi = std::max(a, b), lo = std::min(a, b);
    const double v = double(value);
    const float clamped = float(v > hi ? hi : std::max(v, lo));
    if (clamped == currentValue)
        return 0;
    kvStatus st;
    {
        std::lock_guard<std::recursive_mutex> g(lockObject());
        st = driveToValue(clamped, durationMs);
    }
    if (st != 0)
        return st;
    currentValue = clamped;
    storeUserDefault(valueDefaultsKey, kv::Value(clamped));
    if (wait)
        waitUntilIdle(10.0);
    return 0;
}

// Starts from currentValue, which is the recorded value and not a reading from the device. At 9 in
// a range of 0 to 10, a delta of 5 ends at 10.
kvStatus DeviceElement::moveBy(float delta, float durationMs, bool wait)
{
    return moveTo(currentValue + delta, durationMs, wait);
}

kvStatus DeviceElement::isBusy(bool& busy)
{
    // A move of 0.3 s that began 0.1 s ago has 0.2 s left and counts as busy. With a moveDuration
    // of 0 nothing is ever left.
    busy = moveDuration - (deviceClock().now() - lastMoveTime) > 0;
    return 0;
}

kvStatus DeviceElement::waitUntilIdle(double timeoutSeconds)
{
    DeviceClock& clock = deviceClock();
    const double deadline = clock.now() + timeoutSeconds;
    for (;;) {
        bool busy = true;
        double left = 0; // how long the time-based busy state still lasts
        // Only tried, not taken: a drive call on another thread may hold the lock, and blocking on
        // it would let this wait run past its deadline.
        std::unique_lock<std::recursive_mutex> g(lockObject(), std::try_to_lock);
        if (g.owns_lock()) {
            isBusy(busy);
            left = moveDuration - (clock.now() - lastMoveTime);
            g.unlock();
        }
        if (!busy)
            return 0;
        const double now = clock.now();
        if (now >= deadline)
            return 268;
        // Sleep through the known busy time, in slices of at most 10 ms for a
        // device that answers for itself, never past the deadline.
        const double nap = std::min(std::max(left, 0.0) > 0 ? left : 0.002, 0.01);
        // With 0.5 s left the nap is 10 ms, with 0.1 ms left it is raised to 0.5 ms, and when the
        // lock was taken or no known time remains it is 2 ms.
        clock.sleepFor(std::min(std::max(nap, 0.0005), deadline - now));
    }
}

kvStatus DeviceElement::configure(windowT* parentWindow)
{
    if (!configureHost)
        return 270;
    return configureHost(*this, parentWindow) == 1 ? 0 : 257;
}

kvStatus DeviceElement::connect()
{
    if (connected)
        return 0;
    // Set before the calls below, because the parent's connect() connects its children and a
    // child's connect() calls its parent: the set flag ends that circle with 0.
    connected = true;
    if (parent) {
        if (kvStatus st = parent->connect()) {
            connected = false;
            return st;
        }
    }
    if (kvStatus st = openDevice()) {
        connected = false;
        return st;
    }
    for (std::int64_t i = 0; i < children.count(); ++i)
        if (DeviceElement* c = *children.at(i))
            c->connect();
    // A fresh connection starts without a hold, so the children's moves are not deferred. Names
    // that cannot be read are no failure here: those in memory stay.
    holdMoves = false;
    loadPositionNames();
    return 0;
}

void DeviceElement::disconnect()
{
    if (!connected)
        return;
    // Cleared first, so that calls coming back from the parent or the children return at the test
    // above.
    connected = false;
    if (parent)
        parent->disconnect();
    if (!posNameController.posNames.empty()) {
        kv::Bytes a = posNameController.archive();
        if (!a.empty())
            UserDefault(kv::Value(positionNamesKey())).setValue(kv::Value(std::move(a)));
    }
    for (std::int64_t i = 0; i < children.count(); ++i)
        if (DeviceElement* c = *children.at(i))
            c->disconnect();
    std::lock_guard<std::recursive_mutex> g(lockObject());
    // The base version asks the parent to disconnect once more, which does nothing when the call
    // above has already done it.
    closeDevice();
}

kvStatus DeviceElement::loadPositionNames()
{
    const kv::Value v = UserDefault(kv::Value(positionNamesKey())).value();
    const kv::Bytes* d = v.asData();
    if (!d || !posNameController.unarchive(*d))
        return 256;
    return 0;
}

void DeviceElement::savePrefsIfChanged(DeviceElement* e)
{
    if (e && e->settingsChanged())
        e->saveSettings();
}

void closeAllDeviceElements()
{
    listT<DeviceElement*>& devices = DeviceElement::deviceList();
    // All elements disconnect while all still exist, since a disconnect follows parent and child
    // pointers that the deletions below would leave dangling.
    for (std::int64_t i = 0; i < devices.count(); ++i)
        if (DeviceElement* e = *devices.at(i)) {
            e->disconnect();
            DeviceElement::savePrefsIfChanged(e);
        }
    while (devices.count() > 0) {
        const std::int64_t before = devices.count();
        // Listed elements must have been made with new, as they are deleted here. The front is
        // read afresh each time because a destructor changes the list.
        delete *devices.at(0);
        if (devices.count() == before)
            devices.removeAt(0); // an element that did not leave the list itself
    }
}

// ---- the position-name table

long DialogDeviceElementPosNameConfig::numberOfRows() const
{
    return element ? long(element->lastPosition()) - element->firstPosition() + 1 : 0;
}

std::string DialogDeviceElementPosNameConfig::objectValue(long column, long row) const
{
    char number[32];
    std::snprintf(number, sizeof number, "%ld", row + 1);
    if (column == 1 || !element)
        return number;
    std::string n = element->positionName(row);
    return n.empty() ? std::string(number) : n;
}

void DialogDeviceElementPosNameConfig::setObjectValue(const std::string& text, long column, long row)
{
    if (column != 2 || !element || row < 0)
        return;
    std::vector<std::string>& names = element->posNameController.posNames;
    // With one name stored and a text for row 3, the loop adds "2", "3" and "4", and the last of
    // them is then overwritten.
    while (long(names.size()) <= row)
        names.push_back(std::to_string(names.size() + 1));
    names[std::size_t(row)] = text;
}

// ---- the filter drive

std::string FilterDrive::positionName(long position) const
{
    static const char* const names[] = {"dark", "F1", "F2", "extra 1 (F3)", "extra 2"};
    return position >= 0 && position < 5 ? names[position] : "extra 3";
}

// The table has no slot for position 1, so the index shifts: position 0 uses entry 0, position 2
// entry 1, and 7 or -1 the last entry, 4.
float FilterDrive::durationFactor(long position) const
{
    switch (position) {
    case 1: return 1.0f;
    case 0: return durationFactors[0];
    case 2: return durationFactors[1];
    case 3: return durationFactors[2];
    case 4: return durationFactors[3];
    default: return durationFactors[4];
    }
}

kv::Value FilterDrive::positionInfo(long position) const
{
    kv::Value info = hasPositions() ? kv::Value(positionName(position)) : kv::Value();
    if (hasDurationFactors()) {
        // A name cannot take keyed entries: the description becomes a dictionary.
        if (!info.isDictionary())
            info = kv::Value::dictionary();
        else if (!info.isMutable())
            info = info.withMutability(true);
        info.set("duration factor", kv::Value(durationFactor(position)));
    }
    if (MicroscopeController* m = microscopeController()) {
        kv::Value parts = kv::Value::dictionary();
        const std::pair<const char*, DeviceElement*> list[] = {
            {"cube", m->cubeElement()},           {"condenser", m->condenserElement()},
            {"filterwheel", m->filterWheelElement()}, {"dsu", m->dsuElement()},
            {"objective", m->objectiveElement()}, {"lumpBrightness", m->lampBrightnessElement()},
            {"prism", m->prismElement()},         {"focusScale", m->focusScaleElement()}};
        for (const auto& [key, e] : list)
            if (e)
                parts.set(key, e->positionInfo(position));
        // Only a dictionary can hold the other elements' descriptions: a drive without duration
        // factors returns its bare name, or null without positions.
        if (parts.size() > 0 && info.isDictionary())
            info.set("cube", parts);
    }
    return info;
}

// Without a motor the request succeeds with no effect: currentPosition and the stored default stay
// as they were.
kvStatus FilterDrive::moveToPosition(std::int32_t position, bool wait, std::int32_t option, float durationMs)
{
    return motorized ? DeviceElement::moveToPosition(position, wait, option, durationMs) : 0;
}

kvStatus FilterDrive::selectFilter(void*, std::int32_t position, bool wait)
{
    return motorized ? moveToPosition(position, wait, 0, 0) : 0;
}

long FilterDrive::controllerQuery() const
{
    MicroscopeController* m = microscopeController();
    return m ? m->controllerQuery() : 0;
}

MicroscopeController* FilterDrive::microscopeController() const
{
    return deviceGlobals::microscope;
}

kvStatus FilterDrive::applyParamRecords(const std::uint8_t* record, const std::uint8_t* record2)
{
    return record && record2 ? 0 : 256;
}

void FilterDrive::fillParamRecords(std::uint8_t* record, std::uint8_t*) const
{
    const std::uint16_t id = std::uint16_t(identifier());
    record[0] = std::uint8_t(id); // the machine's byte order: little-endian
    record[1] = std::uint8_t(id >> 8);
}

kvStatus FilterDrive::initialise(int, int, bool, int)
{
    return 0;
}

namespace {

std::string filterDriveKey(const FilterDrive& d)
{
    return "FilterDrive_" + std::to_string(int(d.identifier()));
}

void readDurations(FilterDrive& d, const std::uint8_t* p)
{
    for (int i = 0; i < 5; ++i) {
        // Put together byte by byte, so p needs no alignment: the bytes 00 00 80 3F give
        // 0x3F800000, which is 1.0.
        const std::uint32_t u = std::uint32_t(p[4 * i]) | std::uint32_t(p[4 * i + 1]) << 8 |
                                std::uint32_t(p[4 * i + 2]) << 16 | std::uint32_t(p[4 * i + 3]) << 24;
        float f;
        std::memcpy(&f, &u, 4);
        d.durationFactors[i] = f;
    }
}

} // namespace

// Both records must be present and accepted before the durations and the use switch are touched;
// on a failure those keep their values. A kDur entry shorter than 20 bytes is passed over and
// leaves the factors as they are.
kvStatus loadFilterDrivePrefs(FilterDrive& drive)
{
    const kv::Value settings = Pref(kv::Value(filterDriveKey(drive))).value();
    const kv::Bytes* r1 = settings.get("FilterDriveParamRec").asData();
    const kv::Bytes* r2 = settings.get("FilterDriveParamRec2").asData();
    if (!r1 || !r2 || r1->empty() || r2->empty())
        return 256;
    // Records shorter than the drive's are read as if padded with zeros.
    std::vector<std::uint8_t> a(FilterDrive::kParamRecordSize, 0), b(FilterDrive::kParamRecord2Size, 0);
    std::memcpy(a.data(), r1->data(), std::min(r1->size(), a.size()));
    std::memcpy(b.data(), r2->data(), std::min(r2->size(), b.size()));
    const kvStatus st = drive.applyParamRecords(a.data(), b.data());
    if (st == 0) {
        const kv::Bytes* k = settings.get("kDur").asData();
        if (k && k->size() >= 20)
            readDurations(drive, k->data());
        drive.inUse = settings.get("useSw").boolValue();
    }
    return st;
}

void storeFilterDrivePrefs(const FilterDrive& drive)
{
    std::vector<std::uint8_t> a(FilterDrive::kParamRecordSize, 0), b(FilterDrive::kParamRecord2Size, 0);
    const std::uint16_t id = std::uint16_t(drive.identifier());
    // Written before fillParamRecords(), so the identifier is in the record even when an override
    // fills in only other fields.
    a[0] = std::uint8_t(id);
    a[1] = std::uint8_t(id >> 8);
    drive.fillParamRecords(a.data(), b.data());
    std::uint8_t k[20];
    for (int i = 0; i < 5; ++i) {
        std::uint32_t u;
        std::memcpy(&u, &drive.durationFactors[i], 4);
        for (int j = 0; j < 4; ++j)
            k[4 * i + j] = std::uint8_t(u >> (8 * j));
    }
    kv::Value settings = kv::Value::dictionary();
    settings.set("FilterDriveParamRec", kv::Value(kv::Bytes(a.begin(), a.end())));
    settings.set("FilterDriveParamRec2", kv::Value(kv::Bytes(b.begin(), b.end())));
    settings.set("kDur", kv::Value(kv::Bytes(k, k + 20)));
    settings.set("useSw", kv::Value(drive.inUse));
    Pref(kv::Value(filterDriveKey(drive))).setValue(settings);
}

// The record must be long enough for the fifth duration, which ends at byte 2565. The
// device-parameter flag is taken from it whichever drive the panel describes; a null record leaves
// the flag unchanged.
kvStatus applyPanelFilterDrive(FilterDrive& drive, const std::uint8_t* record, bool& deviceParamFlag)
{
    if (!record)
        return 256;
    deviceParamFlag = record[2218] != 0;
    // 16-bit words and floats in the machine's byte order (little-endian).
    const std::int16_t id = std::int16_t(std::uint16_t(record[2234]) | std::uint16_t(record[2235]) << 8);
    if (id == drive.identifier()) {
        if (drive.applyParamRecords(record + 2234, record + 2320) == 0) {
            drive.inUse = (record[2216] | record[2217]) != 0;
            readDurations(drive, record + 2546);
            // Testing for not greater than 0 turns a NaN into 1 as well.
            for (float& f : drive.durationFactors)
                if (!(f > 0))
                    f = 1.0f;
            return 0;
        }
    } else {
        // The panel describes another drive. This false lasts only if the stored settings cannot
        // be loaded; otherwise useSw replaces it.
        drive.inUse = false;
    }
    return loadFilterDrivePrefs(drive);
}

kvStatus connectFilterDrive(FilterDrive& drive, bool report)
{
    kvStatus st = drive.connect();
    if (st == 0) {
        // connect() answers 0 for a drive that is already connected too, so initialise() runs
        // again on such a call.
        st = drive.initialise(0, 0, true, 0);
        if (st != 0)
            drive.disconnect();
    }
    if (report && st != 0 && st != 257) {
        std::string detail;
        // For 266 the detail is the text from lastErrorMessage(); any other code appears as its
        // number, such as 268.
        if (st == 266) {
            detail = lastErrorMessage();
        } else {
            char n[32];
            std::snprintf(n, sizeof n, "%ld", long(st));
            detail = n;
        }
        alertForError(errorf("Filter drive does not respond! (%@)", detail));
    }
    return st;
}

namespace cameraLaunchHooks {
int afterFilterDrive()
{
    return 0;
}
void afterCameraDialogs() {}
int onlineMode()
{
    return 0;
}
void quit() {}
} // namespace cameraLaunchHooks
