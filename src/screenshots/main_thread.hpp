#pragma once
// Window, clipboard and dialog work of the screenshot module runs on the main thread; this
// runs a fallible function there and gives one Result for "could not run" and "failed".
#include "app/app.hpp"

namespace tovalin::screenshots_detail {

template <class F>
auto on_main(const App& app, F fn) -> std::invoke_result_t<F> {
    auto ran = app.run_on_main(std::move(fn));
    if (!ran) return std::unexpected(std::move(ran).error());
    return std::move(*ran);
}

}  // namespace tovalin::screenshots_detail
