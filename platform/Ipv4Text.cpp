/*
 * Asks inet_addr whether the text parses, treating INADDR_NONE as failure.
 */
#include "platform/Ipv4Text.h"

#include <arpa/inet.h>

namespace platform {

bool IsIpv4AddressText(const std::string& text) {
    return ::inet_addr(text.c_str()) != INADDR_NONE;
}

}  // namespace platform
