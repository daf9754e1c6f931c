#include "app/app.h"

// The PC commands are not built yet; each is an entry point that does nothing.
int CQuendleGameStarterApp::PcRegistration(int /*registerPc*/) {
    return 0;
}
int CQuendleGameStarterApp::PcRegistrationV2(int /*registerPc*/) {
    return 0;
}
int CQuendleGameStarterApp::SendPcSpec(std::string /*encStr*/) {
    return 0;
}
