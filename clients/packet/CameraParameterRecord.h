#pragma once
// The camera parameter record of a 0x002E reply. The older clients read only the name and a
// handful of fixed settings from it; the values below are the ones they accept for a camera
// that Vantrel relays (one stream, JPEG, no local settings to edit).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zor_stuff {

constexpr std::size_t kCameraParameterRecordSize = 708;
constexpr std::size_t kCameraParameterNameBytes = 59;

// Appends the record for a camera of this name; a longer name is cut to 59 bytes and a zero
// byte always follows it.
void AppendCameraParameterRecord(std::vector<std::uint8_t>& out, const std::string& name);

}  // namespace zor_stuff
