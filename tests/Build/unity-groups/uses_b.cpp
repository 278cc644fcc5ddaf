// Includes header_b.h: its Shared is another type.
#include "header_b.h"

double readB(const Shared& shared) {
    return shared.value;
}
