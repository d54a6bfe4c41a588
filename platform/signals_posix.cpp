#include <semaphore.h>
#include <signal.h>

#include <cerrno>

#include "platform/signals.h"

namespace zarn {

namespace {

sem_t arrived;

// sem_post is one of the few calls a signal handler may make.
void onSignal(int) { sem_post(&arrived); }

}  // namespace

void subscribeSignals() {
    sem_init(&arrived, 0, 0);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void waitForSignal() {
    while (sem_wait(&arrived) != 0 && errno == EINTR) {
    }
}

}  // namespace zarn
