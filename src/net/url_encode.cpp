#include "net/http.h"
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

std::string UrlPathSegment(const std::string& field) {
    if (field == "." || field == "..")
        return net::PercentEncode(field, [](unsigned char) { return true; });
    return net::PercentEncode(
        field, [](unsigned char c) { return c == '/' || c == '?' || c == '#' || c == '%'; });
}
