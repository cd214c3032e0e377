#pragma once
// The location record lives beside the file class, where every layer that opens documents reaches it.
#include "foundation/PacketLocation.h"
