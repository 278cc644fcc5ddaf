// Includes header_a.h.
#include "header_a.h"

int readA(const Shared& shared) {
    return shared.value;
}
