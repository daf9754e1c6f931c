// Filling the parameter templates of the game program and the installer.
#include "platform/text.h"
#include "startflow/starter_config.h"
#include "telemetry/quillet.h"

std::string StarterConfig::FillLaunchTemplate(const std::string& templateText) const {
    // Each placeholder is replaced in the text the earlier ones produced, in this order.
    const std::pair<const char*, const std::string*> placeholders[] = {
        {"{GAMENAME}", &gameName}, {"{Mode}", &mode},       {"{EncStr}", &encStr},
        {"{MID}", &mid},           {"{CHANNEL}", &channel}, {"{AGENT}", &agent},
    };
    std::string text = templateText;
    for (const auto& [placeholder, value] : placeholders) {
        if (platform::Contains(text, placeholder))
            text = platform::ReplaceAll(text, placeholder, *value);
    }
    // The telemetry client is asked only when its key is wanted.
    if (platform::Contains(text, "{KEY}"))
        text = platform::ReplaceAll(text, "{KEY}", CQuillet::GetInstance()->sequenceKey);
    return text;
}
