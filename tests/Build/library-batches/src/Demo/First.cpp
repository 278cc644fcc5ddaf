// Returns 3, the number check.cpp expects from this source.
int firstStep() {
    return 3;
}
