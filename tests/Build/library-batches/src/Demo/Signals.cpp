/*
 * Returns 1 through a helper that is local to this source.
 */
#include "Demo/Signals.h"

namespace {
int step() {
    return 1;
}
} // namespace

int signalsStep() {
    return step();
}
