/*
 * Shows a small topmost window with a text line and a 0–100 progress bar, run on a thread of its
 * own so the caller's work need not pump messages. Open starts the thread and waits on a promise
 * until the window exists or has failed; the thread then loops on messages until the window is
 * destroyed. Update posts the bar position and replaces the text; Close posts WM_CLOSE, which
 * destroys the window, ends the loop through WM_QUIT and joins the thread before its state is
 * freed. The window handles are written by the thread before it reports success and only read by
 * the caller after.
 */
#include "platform/progress_window.h"

#include <windows.h>
// After windows.h.
#include <commctrl.h>

#include <future>
#include <thread>

#include "platform/win32/wide.h"

namespace platform {

namespace {

constexpr wchar_t kWindowClass[] = L"QuendleGameStarterProgress";
constexpr int kWidth = 420;
constexpr int kHeight = 130;

// WM_CLOSE destroys the window, and WM_DESTROY posts WM_QUIT, which makes GetMessageW in Run
// return 0 so the thread ends.
LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

// Registration is process-wide, so ERROR_CLASS_ALREADY_EXISTS counts as success and every Open
// after the first reuses the class; the common controls are initialised so the progress class
// exists.
bool RegisterWindowClass() {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
    // System colour brushes are given as the colour index plus one.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kWindowClass;
    return RegisterClassExW(&windowClass) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

struct ProgressWindow::Native {
    std::thread thread;
    HWND window = nullptr;
    HWND text = nullptr;
    HWND bar = nullptr;

    // Runs on the window's own thread: makes the window, reports it, then pumps its messages
    // until it is destroyed.
    void Run(const std::wstring& title, const std::wstring& line, std::promise<bool>& made) {
        // A failure is reported through the promise and the thread ends at once, so Open can join
        // it.
        if (!Create(title, line)) {
            made.set_value(false);
            return;
        }
        made.set_value(true);
        MSG message;
        // GetMessageW returns 0 for WM_QUIT and -1 on error; testing for a positive value stops on
        // both.
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

    bool Create(const std::wstring& title, const std::wstring& line) {
        if (!RegisterWindowClass())
            return false;
        // The window is centred: on a 1920-pixel-wide screen x = (1920 − 420) / 2 = 750.
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        // A caption without a system menu: there is no button that could cancel the work.
        window = CreateWindowExW(WS_EX_TOPMOST, kWindowClass, title.c_str(), WS_POPUP | WS_CAPTION,
                                 (GetSystemMetrics(SM_CXSCREEN) - kWidth) / 2,
                                 (GetSystemMetrics(SM_CYSCREEN) - kHeight) / 2, kWidth, kHeight,
                                 nullptr, nullptr, instance, nullptr);
        if (window == nullptr)
            return false;
        text = CreateWindowExW(0, L"STATIC", line.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT, 16, 12,
                               kWidth - 40, 36, window, nullptr, instance, nullptr);
        bar = CreateWindowExW(0, PROGRESS_CLASSW, nullptr, WS_CHILD | WS_VISIBLE, 16, 52,
                              kWidth - 40, 20, window, nullptr, instance, nullptr);
        // If either child fails the parent is destroyed too, so no half-built window is left.
        if (text == nullptr || bar == nullptr) {
            DestroyWindow(window);
            return false;
        }
        // The range 0 to 100 matches the clamp in Update.
        SendMessageW(bar, PBM_SETRANGE32, 0, 100);
        ShowWindow(window, SW_SHOW);
        UpdateWindow(window);
        return true;
    }
};

ProgressWindow::ProgressWindow() = default;

ProgressWindow::~ProgressWindow() {
    Close();
}

bool ProgressWindow::IsOpen() const {
    return native_ != nullptr;
}

// An open window is closed first. `made` is captured by reference, which holds because Open blocks
// on result.get() until the thread has set it, and the thread never touches it again; title and
// text are converted and copied into the lambda, so the thread owns them.
bool ProgressWindow::Open(const std::string& title, const std::string& text) {
    Close();
    auto native = std::make_unique<Native>();
    std::promise<bool> made;
    std::future<bool> result = made.get_future();
    native->thread =
        std::thread([raw = native.get(), wideTitle = win32::Wide(title),
                     wideText = win32::Wide(text), &made] { raw->Run(wideTitle, wideText, made); });
    // On failure Run has already returned, so the join ends promptly and `native` frees its state.
    if (!result.get()) {
        native->thread.join();
        return false;
    }
    native_ = std::move(native);
    return true;
}

void ProgressWindow::Update(int percent, const std::string& text) {
    if (!native_)
        return;
    // Out-of-range values are pinned: 150 becomes 100 and -5 becomes 0. An empty text keeps the
    // previous line, and SetWindowTextW on the window thread's control waits for that thread to
    // handle it.
    const int clamped = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    PostMessageW(native_->bar, PBM_SETPOS, static_cast<WPARAM>(clamped), 0);
    if (!text.empty())
        SetWindowTextW(native_->text, win32::Wide(text).c_str());
}

void ProgressWindow::Close() {
    if (!native_)
        return;
    // The join waits until the message loop has ended, and only then is Native freed, so the
    // thread never uses freed state.
    PostMessageW(native_->window, WM_CLOSE, 0, 0);
    native_->thread.join();
    native_.reset();
}

}  // namespace platform
