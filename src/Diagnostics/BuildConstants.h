#pragma once

// Facts the build system stamps into the binary (generated at build time).
// Empty strings mean "not known" (for example a build outside a git checkout).
namespace wf::BuildConstants {
const char* shortVersion();
const char* buildNumber();
const char* gitCommitSha();
} // namespace wf::BuildConstants
