#pragma once
// Sets environment variables for the life of the object and puts the old values back after.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// The process's environment, in UTF-8 on every system.
std::optional<std::string> GetEnvironment(const std::string& name);
// Sets `name` to `value`, or removes it for no value.
void SetEnvironment(const std::string& name, const std::optional<std::string>& value);

class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            SetEnvironment(it->first, it->second);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // Sets `name` to `value`; nothing unsets it.
    void Set(const std::string& name, const std::optional<std::string>& value) {
        saved_.emplace_back(name, GetEnvironment(name));
        SetEnvironment(name, value);
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace testsupport
