#pragma once
// The game start command.
#include "base/launch_context.h"

// Loads the game's configuration, then installs, patches and launches it. 1 when the state
// machine ran; 0 after a failure that was reported and shown.
int StartGame(const LaunchContext& context);
