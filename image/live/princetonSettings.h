#pragma once
// The camera controller settings a Princeton Instruments camera leaves in the
// image header (the controller section of the camera's own SPE header), as the
// names and the one-line text the image's camera-settings text shows.
#include <cstdint>
#include <string>

// Byte offsets of the settings from the camera-type word of the image's
// acquisition block; the record must hold at least kPrincetonRecordBytes.
inline constexpr int kPrincetonRecordBytes = 48;

// The controller's name; "unknown" for an index outside the table.
std::string princetonControllerName(int index);
// The CCD's name for codes -1 to 105; "unknown" otherwise.
std::string princetonCcdName(int code);
// The settings text of a record; nativeOrder false: every value is stored in
// the other byte order and is reversed before use.
std::string princetonSettingsText(const std::uint8_t* record, bool nativeOrder);
