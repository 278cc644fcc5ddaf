// Includes header_a.h as well: one definition, no clash.
#include "header_a.h"

int readAToo(const Shared& shared) {
    return shared.value + 1;
}
