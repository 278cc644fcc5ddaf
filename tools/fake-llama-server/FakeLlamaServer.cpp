// Stands in for the `llama-server` helper in the shell's process tests: it
// only waits until it is killed. With an argument it first writes its pid to
// that file, so a test knows when it runs.
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc > 1) {
        if (std::FILE* file = std::fopen(argv[1], "w")) {
            std::fprintf(file, "%d\n", static_cast<int>(getpid()));
            std::fclose(file);
        }
    }
    for (;;) {
        pause();
    }
}
