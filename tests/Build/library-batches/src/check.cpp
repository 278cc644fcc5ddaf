/*
 * Exits with 0 only if one tick reaches the connected lambda exactly once and the functions from
 * the other sources return their expected numbers; otherwise exits with 1.
 */
#include "Demo/Signals.h"

int signalsStep();
int firstStep();
int tunedStep();
int secondStep();
int plainLength();

int main() {
    Ticker ticker;
    int ticks = 0;
    QObject::connect(&ticker, &Ticker::ticked, [&ticks] { ++ticks; });
    ticker.tick();
    return ticks == 1 && signalsStep() == 1 && firstStep() == 3 && tunedStep() == 1 && secondStep() == 2 &&
                   plainLength() == 5
               ? 0
               : 1;
}
