// Another test helper type of the same name.
#pragma once

struct Shared {
    double value = 0;
};
