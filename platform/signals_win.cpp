#include <windows.h>

#include "platform/signals.h"

namespace zarn {

namespace {

HANDLE arrived = nullptr;

BOOL WINAPI onConsoleEvent(DWORD) {
    SetEvent(arrived);
    // Windows ends the process once this returns for the close, log-off and shut-down events:
    // wait here while the orderly shutdown runs on the signal waiter.
    Sleep(INFINITE);
    return TRUE;
}

}  // namespace

void subscribeSignals() {
    arrived = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void waitForSignal() { WaitForSingleObject(arrived, INFINITE); }

}  // namespace zarn
