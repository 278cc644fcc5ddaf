// The same helper name with another signature: in one compilation the two
// would be overloads of each other.
namespace {

template <class Apply> void expectTable(Apply apply, int times) {
    for (int i = 0; i < times; ++i) {
        apply();
    }
}

} // namespace
