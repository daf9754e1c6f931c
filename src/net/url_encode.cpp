#include "net/http.h"
#include "net/utf8.h"

std::string UrlEncodeUtf8(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    // The text's UTF-8 form: the program's narrow strings are UTF-8 already.
    const std::string utf8 = net::DecodeUtf8(text);
    std::string out;
    out.reserve(utf8.size());
    for (unsigned char c : utf8) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}
