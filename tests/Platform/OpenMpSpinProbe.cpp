// Started by the start-once-more tests: says how it was started, as the
// process runs after any start once more. Linked with the object that starts
// it once more with libgomp's short spin.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    std::printf("comm=%s\n", name.c_str());
    const char* spin = std::getenv("GOMP_SPINCOUNT");
    std::printf("spin=%s\n", spin != nullptr ? spin : "");
    for (int i = 0; i < argc; ++i) {
        std::printf("arg=%s\n", argv[i]);
    }
    std::ifstream commandLine("/proc/self/cmdline");
    const std::string text{std::istreambuf_iterator<char>(commandLine), std::istreambuf_iterator<char>()};
    std::size_t start = 0;
    for (std::size_t end = text.find('\0'); end != std::string::npos; end = text.find('\0', start)) {
        std::printf("cmd=%s\n", text.substr(start, end - start).c_str());
        start = end + 1;
    }
    return 0;
}
