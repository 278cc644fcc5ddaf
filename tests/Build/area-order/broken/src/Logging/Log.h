#pragma once

namespace wf {
struct Log {};
} // namespace wf
