/*
 * With no zero byte, find yields npos and substr keeps everything.
 */
#include "net/utf8.h"

#include "platform/unicode.h"

namespace net {

std::string DecodeUtf8(std::string_view bytes) {
    return platform::ToWellFormedUtf8(bytes.substr(0, bytes.find('\0')));
}

}  // namespace net
