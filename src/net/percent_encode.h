#pragma once
#include <string>
#include <string_view>

namespace net {

// `text` with every byte that `escaped` selects written as '%' and two upper-case hex digits.
std::string PercentEncode(std::string_view text, bool (*escaped)(unsigned char));

}  // namespace net
