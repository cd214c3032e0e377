#pragma once
// The records that instrument and camera sources keep for the whole life of the
// process, one per device kind: the Speedy acquisition interface, a Hamamatsu
// camera driven through the DCAM-API (directly or through a camera server), the
// PVCAM readout choices and the LabJack USB connection. Each is a static object
// built empty before the program starts and released at exit, in the reverse
// order of construction. The instrument and camera code fills and uses them; here
// only their empty state and their release are fixed. No vendor library is
// loaded: closing a DCAM handle goes through a hook that a camera driver installs.
#include <cstdint>
#include <mutex>

#include "containers/heapT.h"
#include "containers/listT.h"
#include "containers/refsT.h"
#include "foundation/cstring.h"
#include "foundation/socket.h"

class SpeedyHandle;

class SpeedyDevice {
public:
    SpeedyDevice() = default;
    // Releases the value buffers (second, then first), then the sample buffers
    // (third, second, first); the interface object is not closed here.
    ~SpeedyDevice() = default;
    SpeedyDevice(const SpeedyDevice&) = delete;
    SpeedyDevice& operator=(const SpeedyDevice&) = delete;

    SpeedyHandle* device = nullptr; // the DAQ's device handle; none until one is opened
    bool flag = false;
    heapT<unsigned int> samples1, samples2, samples3;
    heapT<float> values1, values2;
    // While set, the two-photon scan control writes no output values to the device.
    bool holdOutput = false;
};

// The camera server's commander: every command carries the 80-byte camera
// parameter block as its payload.
class DcamServerCommander : public SocketCommander {
public:
    static constexpr int kParameterBlockSize = 80;
    const unsigned char* parameters = nullptr;  // kParameterBlockSize bytes; zeros when none
    // Sends cmd with the parameter block and expects a bare 8-byte reply.
    std::int64_t commandWithParameters(std::int32_t cmd);
};

class DcamCameraRecord {
public:
    static constexpr std::int32_t kServerCloseCommand = 2603;
    static constexpr std::int32_t kServerCloseOtherCommand = 2658;
    static constexpr std::int32_t kServerEndCommand = 2;

    DcamCameraRecord();
    // With an open handle: asks the server to close the camera (or closes the
    // handle through the DCAM hook without a server), clears the handle and the
    // 64-bit value, and ends the server when asked to; then frees the commander.
    ~DcamCameraRecord();
    DcamCameraRecord(const DcamCameraRecord&) = delete;
    DcamCameraRecord& operator=(const DcamCameraRecord&) = delete;

    struct Property {
        DcamCameraRecord* record;
        std::int32_t index;
        std::uint32_t id;
    };

    std::int32_t flag = 1;
    listT<int> ints{0, 1000};
    std::int64_t value = 0;
    DcamServerCommander* server = nullptr;  // owned; null when the camera is driven directly
    heapT<unsigned char> bytes;
    bool closeWithFirstCommand = true;  // true: 2603, false: 2658
    bool endServerOnClose = false;
    void* handle = nullptr;  // the DCAM camera handle
    Property properties[12];
};

// The DCAM-API's dcam_close, installed by the camera driver that opened a
// handle; without one, closing does nothing.
using DcamCloseFunction = void (*)(void* handle);
void setDcamClose(DcamCloseFunction function);

struct PvcamReadoutOption {
    cstring name;
    listT<int> values{0, 1000};
};

class PvcamReadoutTable {
public:
    PvcamReadoutTable() = default;
    // Releases the second and first integer lists, then deletes the options from
    // the last to the first.
    ~PvcamReadoutTable() = default;
    PvcamReadoutTable(const PvcamReadoutTable&) = delete;
    PvcamReadoutTable& operator=(const PvcamReadoutTable&) = delete;

    refsT<PvcamReadoutOption> options{0, 100};
    listT<int> list1{0, 1000};
    listT<int> list2{0, 1000};
    std::int32_t field1 = -1, field2 = -1, field3 = -1;
    bool flag1 = false, flag2 = false;
};

// An open LabJack USB device as the connection sees it.
class LabJackUsbDevice {
public:
    virtual ~LabJackUsbDevice() = default;
    virtual void releaseInterface(int number) = 0;
    // Closes the device and frees this object.
    virtual void close() = 0;
};

class LabJackConnection {
public:
    LabJackConnection() : lock(new std::mutex) {}
    // Under the lock (so a device operation still running elsewhere finishes
    // first): releases interface 0 of an open device and closes it, deletes the
    // buffer; then frees the lock.
    ~LabJackConnection();
    LabJackConnection(const LabJackConnection&) = delete;
    LabJackConnection& operator=(const LabJackConnection&) = delete;

    std::mutex* lock;
    LabJackUsbDevice* device = nullptr;
    unsigned char* buffer = nullptr;  // owned, new[]
};

// The process's records, built before the program starts.
extern SpeedyDevice speedyDevices[2];
extern DcamCameraRecord dcamCamera;
extern PvcamReadoutTable pvcamReadouts;
extern LabJackConnection labJackConnection;
