#include "app/app.h"

// The game start is not built yet.
int CQuendleGameStarterApp::StartGame() {
    return 0;
}
