#pragma once
// Whether a server's configured host is a numeric IPv4 address: such hosts are opened by
// address, the others by name.
#include <string>

namespace platform {

// True when the text parses as an IPv4 address in the forms inet_addr accepts (dotted
// decimal and its shortened and hexadecimal forms); "255.255.255.255" is refused, as
// inet_addr cannot tell it from failure.
bool IsIpv4AddressText(const std::string& text);

}  // namespace platform
