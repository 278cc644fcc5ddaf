// A table type of the same name as first.cpp's, in a named namespace.
namespace wf::test {

enum class Case { Empty, Full };

} // namespace wf::test
