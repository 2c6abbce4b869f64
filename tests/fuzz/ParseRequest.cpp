// Any bytes as a request text: the parser must neither crash nor read outside the text, and
// what it reports must hang together.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "clients/http/HttpRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    HttpRequest request;
    ParseRequest(text, request);
    if (request.text != text || request.method < kHttpMethodNone || request.method > kHttpMethodDelete)
        std::abort();
    if (request.method == kHttpMethodNone && !request.parameters.empty())
        std::abort();
    if (request.path.find('?') != std::string::npos)
        std::abort();
    return 0;
}
