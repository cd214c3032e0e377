#include "foundation/deviceRecords.h"

#include <atomic>

namespace {

std::atomic<DcamCloseFunction> dcamClose{nullptr};

// The DCAM property identifiers of the camera's parameter table, in table order.
constexpr std::uint32_t kDcamProperties[12] = {0x200220, 0x400310, 0x400110, 0x2002F0, 0x403820, 0x420130,
                                               0x1C0160, 0x1C0110, 0x1C0140, 0x1C0150, 0x1C0120, 0x1C0130};

} // namespace

void setDcamClose(DcamCloseFunction function) { dcamClose.store(function); }

std::int64_t DcamServerCommander::commandWithParameters(std::int32_t cmd)
{
    static const unsigned char zeros[kParameterBlockSize] = {};
    return command(cmd, parameters ? parameters : zeros, kParameterBlockSize, nullptr, nullptr);
}

DcamCameraRecord::DcamCameraRecord()
{
    for (int i = 0; i < 12; ++i)
        properties[i] = Property{this, -1, kDcamProperties[i]};
}

DcamCameraRecord::~DcamCameraRecord()
{
    if (handle) {
        if (server)
            server->commandWithParameters(closeWithFirstCommand ? kServerCloseCommand : kServerCloseOtherCommand);
        else if (DcamCloseFunction close = dcamClose.load())
            close(handle);
        handle = nullptr;
        value = 0;
        if (server && endServerOnClose)
            server->commandWithParameters(kServerEndCommand);
    }
    delete server;
    server = nullptr;
    // The byte buffer and the integer list go with the members.
}

LabJackConnection::~LabJackConnection()
{
    {
        std::lock_guard<std::mutex> hold(*lock);
        if (device) {
            device->releaseInterface(0);
            device->close();
            device = nullptr;
        }
        delete[] buffer;
        buffer = nullptr;
    }
    delete lock;
    lock = nullptr;
}

SpeedyDevice speedyDevices[2];
DcamCameraRecord dcamCamera;
PvcamReadoutTable pvcamReadouts;
LabJackConnection labJackConnection;
