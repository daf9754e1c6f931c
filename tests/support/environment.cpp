#include <cstdlib>

#include "support/scoped_env.h"

#ifdef _WIN32
#include "platform/unicode.h"
#endif

namespace testsupport {

#ifdef _WIN32
// The C runtime's wide functions keep the system's environment in step, and take any text.
namespace {
std::wstring Wide(const std::string& text) {
    const std::u16string wide = platform::Utf8ToUtf16(text);
    return {wide.begin(), wide.end()};
}
}  // namespace

std::optional<std::string> GetEnvironment(const std::string& name) {
    const wchar_t* value = _wgetenv(Wide(name).c_str());
    if (value == nullptr)
        return std::nullopt;
    return platform::Utf16ToUtf8(reinterpret_cast<const char16_t*>(value));
}

void SetEnvironment(const std::string& name, const std::optional<std::string>& value) {
    // An empty value removes the variable: Windows has no empty environment values.
    _wputenv_s(Wide(name).c_str(), value ? Wide(*value).c_str() : L"");
}
#else
std::optional<std::string> GetEnvironment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void SetEnvironment(const std::string& name, const std::optional<std::string>& value) {
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else
        unsetenv(name.c_str());
}
#endif

}  // namespace testsupport
