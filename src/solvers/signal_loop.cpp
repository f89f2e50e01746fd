/*
 * Keeps one process-wide stop hook, which forEachChunk polls through interruptRequested.
 */
#include "solvers/signal_loop.h"

namespace solvers {

namespace {
InterruptCheck currentCheck = nullptr;
}

void setInterruptCheck(InterruptCheck check) { currentCheck = check; }

// Null is tested first, so an unset hook is never called.
bool interruptRequested() { return currentCheck != nullptr && currentCheck(); }

}  // namespace solvers
