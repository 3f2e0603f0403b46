#pragma once
// The real program against the stand-in's sample library: the stand-in serving the library's
// lists and media with an update feed that has nothing newer, and the environment that points a
// test build at it with the web inspector open for WebKitWebDriver.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "standin/standin.hpp"

namespace tovalin::testing {

// The started stand-in; a failure to load or start it is a test failure (and null).
std::unique_ptr<standin::StandIn> serve_sample_library();

// The environment of a test build that reads the development overrides: the stand-in's origins
// and update feed, and the inspector port the driver attaches to.
std::vector<std::string> sample_library_app_env(const standin::StandIn& server, int inspector_port);

}  // namespace tovalin::testing
