// Any launch text ends in 0 or 1, with the tokenizer inside the text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/app.h"

// Checks properties of ParseLaunchUrl and NextToken on any bytes, and aborts so that the fuzzer
// records the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    CQuendleGameStarterApp app;
    int result = app.ParseLaunchUrl(text);
    if (result != 0 && result != 1)
        std::abort();
    if (result == 1 &&
        (app.command.empty() || app.mode.empty() || app.exeName.empty() || app.encStr.empty())) {
        std::abort();
    }
    // Fields are substrings of the text after removals that only shrink it, so none can be longer
    // than the input.
    for (const std::string* field : {&app.command, &app.mode, &app.exeName, &app.encStr}) {
        if (field->size() > text.size())
            std::abort();
    }
    int position = 0;
    // After the last field, position can reach text.size() + 1; anything beyond that means the
    // tokenizer overran.
    while (position != -1) {
        NextToken(text, "|", position);
        if (position != -1 && static_cast<size_t>(position) > text.size() + 1)
            std::abort();
    }
    return 0;
}
