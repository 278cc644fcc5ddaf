#pragma once

namespace wf {
struct Clock {};
} // namespace wf
