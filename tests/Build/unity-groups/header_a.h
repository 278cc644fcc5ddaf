// A test helper type.
#pragma once

struct Shared {
    int value = 0;
};
