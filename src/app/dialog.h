#pragma once

// The start-up dialog. It never becomes visible: what the run relies on is the pause of about
// 300 ms it spends before closing itself, ahead of the single-instance test.
class CQuendleGameStarterDlg {
public:
    static constexpr unsigned kCloseAfterMilliseconds = 300;
    int DoModal();
};
