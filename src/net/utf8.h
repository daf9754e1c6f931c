#pragma once
#include <string>
#include <string_view>

namespace net {

// Received bytes as text: up to the first zero byte, each malformed UTF-8 sequence replaced by
// U+FFFD, as the wire's UTF-8 is decoded everywhere.
std::string DecodeUtf8(std::string_view bytes);

}  // namespace net
