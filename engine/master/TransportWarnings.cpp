/*
 * Empties each warning count with an atomic exchange, so warnings raised during printing wait for
 * the next call, and prints one line per warning.
 */
#include "engine/master/TransportWarnings.h"

#include <cstdio>

int TransportWarnings::print() {
    int printed = 0;
    for (std::int32_t n = tempo_.exchange(0, std::memory_order_relaxed); n > 0; --n, ++printed)
        std::fputs("ERROR: DAW Tempo Invalid\n", stderr);
    for (std::int32_t n = timeSignature_.exchange(0, std::memory_order_relaxed); n > 0; --n, ++printed)
        std::fputs("ERROR: DAW time signature Invalid\n", stderr);
    return printed;
}
