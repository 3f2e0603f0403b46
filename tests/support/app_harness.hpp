#pragma once
// The plain test application: TestApp without opt-in parts (a temporary HOME, the in-memory
// shell, a run time and the assembled application handle).
#include "support/test_app.hpp"

namespace tovalin::testing {

using AppHarness = TestApp;

}  // namespace tovalin::testing
