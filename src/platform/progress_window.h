#pragma once
// A progress window for long work, such as downloads. It is shown only in a graphical session
// with a dialog program at hand; elsewhere every call does nothing and prints nothing. The
// window has no cancel button. If its process dies, updates are dropped and the work goes on.
#include <memory>
#include <string>

namespace platform {

class ProgressWindow {
public:
    ProgressWindow();
    ~ProgressWindow();
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;

    // Opens the window with `title` and a first line of text; false when no window can be shown.
    bool Open(const std::string& title, const std::string& text);
    bool IsOpen() const;
    // Moves the bar to `percent` (0 to 100) and, when `text` is not empty, changes the line.
    void Update(int percent, const std::string& text);
    // Closes the window and waits for it to be gone.
    void Close();

private:
    struct Native;
    std::unique_ptr<Native> native_;
};

}  // namespace platform
