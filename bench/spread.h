/*
 * Spread formats Median's value with the lowest and highest rounds. Both read an element without a
 * check, so `values` must not be empty.
 */
#pragma once
// Median and range of a benchmark's rounds, e.g. "1.234 (1.200-1.310)".
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // For an even count this is the upper middle value: {1,2,3,4} gives values[2] = 3.
    return values[values.size() / 2];
}

inline std::string Spread(const std::vector<double>& values, const char* format = "%.3f") {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    auto text = [format](double value) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, format, value);
        return std::string(buffer);
    };
    return text(Median(values)) + " (" + text(*low) + "-" + text(*high) + ")";
}

}  // namespace bench
