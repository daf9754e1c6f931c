/*
 * DoModal only sleeps for kCloseAfterMilliseconds and returns 0.
 */
#include "app/dialog.h"

#include "platform/process.h"

int CQuendleGameStarterDlg::DoModal() {
    platform::Sleep(kCloseAfterMilliseconds);
    return 0;
}
