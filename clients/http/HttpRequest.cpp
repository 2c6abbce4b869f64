#include "clients/http/HttpRequest.h"

#include <curl/curl.h>

#include <climits>
#include <cstring>

namespace {

constexpr std::uint64_t kUint32Limit = 0xFFFFFFFFull;

int DigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return INT_MAX;
}

bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The value as the 32-bit strtoul of Windows reads it with base 0: blanks skipped, an
// optional sign (a minus negates in 32 bits), 0x hexadecimal, 0 octal. No digit, or a
// magnitude past 32 bits, gives 0.
std::uint32_t ReadContentLength(const std::string& value) {
    std::size_t i = 0;
    while (i < value.size() && IsCSpace(value[i]))
        ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-'))
        negative = value[i++] == '-';
    int base = 10;
    if (i < value.size() && value[i] == '0') {
        base = 8;
        if (i + 2 < value.size() && (value[i + 1] == 'x' || value[i + 1] == 'X') && DigitValue(value[i + 2]) < 16) {
            base = 16;
            i += 2;
        }
    }
    std::uint64_t number = 0;
    for (; i < value.size(); ++i) {
        const int digit = DigitValue(value[i]);
        if (digit >= base)
            break;
        number = number * std::uint64_t(base) + std::uint64_t(digit);
        if (number > kUint32Limit)
            return 0;
    }
    const auto result = std::uint32_t(number);
    return negative ? std::uint32_t(0u - result) : result;
}

void ReadRequestLine(const std::string& line, HttpRequest& request, std::string& query) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= line.size()) {
        std::size_t end = line.find(' ', start);
        if (end == std::string::npos)
            end = line.size();
        if (end > start)
            pieces.emplace_back(line, start, end - start);
        start = end + 1;
    }
    if (pieces.size() < 2)
        return;
    static const std::pair<const char*, int> kMethods[] = {
        {"GET", kHttpMethodGet}, {"POST", kHttpMethodPost}, {"DELETE", kHttpMethodDelete}, {"PUT", kHttpMethodPut}};
    for (const auto& method : kMethods) {
        if (pieces[0] != method.first)
            continue;
        request.method = method.second;
        request.path = PercentDecode(pieces[1]);
        const std::size_t mark = request.path.find('?');
        if (mark != std::string::npos) {
            query = request.path.substr(mark + 1);
            request.path.resize(mark);
        }
        return;
    }
}

}  // namespace

std::uint32_t ParseRequest(const std::string& text, HttpRequest& request) {
    request.text = text;
    request.method = kHttpMethodNone;
    request.route = 0;
    request.path.clear();
    request.headers.clear();
    request.parameters.clear();
    std::uint32_t pending = 0;
    std::string query;

    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty())
            continue;
        const std::size_t colon = line.find(": ");
        if (colon != std::string::npos) {
            request.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
            if (pending == 0 && request.headers.back().first == "Content-Length")
                pending = ReadContentLength(request.headers.back().second);
        } else if (request.method == kHttpMethodNone) {
            ReadRequestLine(line, request, query);
        }
    }

    // The body counts only when it is all there, right after the head's blank line; a text
    // without one has no body at all. A request of no known method is complete with its body
    // too, so that it gets its failure answer instead of waiting for a body that has come.
    if (pending != 0 && text.size() > pending) {
        const std::size_t head = text.find("\r\n\r\n");
        if (head != std::string::npos && head + 4 == text.size() - pending) {
            if (request.method != kHttpMethodNone)
                query = PercentDecode(text.substr(text.size() - pending));
            pending = 0;
        }
    }
    if (request.method != kHttpMethodNone)
        ParseParameters(query, request.parameters);
    return pending;
}

std::string PercentDecode(const std::string& text) {
    // curl_easy_init would start libcurl's global state lazily on whichever thread comes
    // first; doing it once here keeps concurrent decodes apart from that.
    static const bool started = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!started || text.size() > std::size_t(INT_MAX))
        return {};
    // An empty input would be measured by strlen; its decoding is empty anyway.
    if (text.empty())
        return {};
    // Without a "%" the decoder gives its input back; a handle costs more than the request
    // it decodes.
    if (text.find('%') == std::string::npos)
        return text;
    CURL* handle = curl_easy_init();
    if (handle == nullptr)
        return {};
    int length = 0;
    char* decoded = curl_easy_unescape(handle, text.data(), int(text.size()), &length);
    std::string result;
    if (decoded != nullptr) {
        if (length > 0)
            result.assign(decoded, std::size_t(length));
        curl_free(decoded);
    }
    curl_easy_cleanup(handle);
    return result;
}

std::size_t ParseParameters(const std::string& query, HttpFields& parameters) {
    parameters.clear();
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        const std::size_t equals = query.find('=', start);
        if (equals != std::string::npos && equals < end)
            parameters.emplace_back(query.substr(start, equals - start), query.substr(equals + 1, end - equals - 1));
        start = end + 1;
    }
    return parameters.size();
}
