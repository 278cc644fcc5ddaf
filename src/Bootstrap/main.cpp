#include "Bootstrap/VersionReport.h"

#include <cstdio>

int main() {
    // Until the application shell stands, the binary reports which build it is
    // (the same text as `wortfunk --version`).
    std::fputs(wf::versionReport().toUtf8().constData(), stdout);
    return 0;
}
