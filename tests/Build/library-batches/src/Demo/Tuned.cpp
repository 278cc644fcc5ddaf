/*
 * Returns DEMO_TUNED, which the build must define for this source to compile.
 */
#ifndef DEMO_TUNED
#error "compiled without its own definition"
#endif

int tunedStep() {
    return DEMO_TUNED;
}
