#include "net/http.h"

#include <string_view>

#include "net/percent_encode.h"
#include "net/utf8.h"

namespace net {

std::string PercentEncode(std::string_view text, bool (*escaped)(unsigned char)) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (escaped(c)) {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace net

std::string UrlEncodeUtf8(const std::string& text) {
    // The text's UTF-8 form: the program's narrow strings are UTF-8 already.
    return net::PercentEncode(net::DecodeUtf8(text), [](unsigned char c) { return c >= 0x80; });
}

namespace {

// What a path segment may hold as it is (RFC 3986 pchar) less ';', which some servers read as
// the start of parameters ("..;" as ".."); letters, digits and "-_.~+=" among them, so that
// tokens as issued go out unchanged.
bool OutsidePathSegment(unsigned char c) {
    const bool letterOrDigit =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (letterOrDigit)
        return false;
    for (char kept : std::string_view("-._~!$&'()*+,=:@")) {
        if (c == static_cast<unsigned char>(kept))
            return false;
    }
    return true;
}

}  // namespace

std::string UrlPathSegment(const std::string& field) {
    if (field == "." || field == "..")
        return net::PercentEncode(field, [](unsigned char) { return true; });
    // A server that reads '\' as '/' would otherwise see more than one segment.
    return net::PercentEncode(field, OutsidePathSegment);
}
