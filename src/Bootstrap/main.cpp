#include "Bootstrap/AppDelegate.h"

int main(int argc, char** argv) {
    return wf::runWortfunk(argc, argv);
}
