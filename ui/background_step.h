#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

class QWidget;

namespace farrowlind {

// What a running step still lets through.
struct StepOptions {
    // This window and its controls keep taking input (a progress window's Cancel button).
    QWidget* responsiveWindow = nullptr;
    // Runs at once when a window asks to close meanwhile; the close itself waits for the step.
    std::function<void()> onCloseRequest;
};

// Runs one blocking core call on a pool thread and waits for it in a local event loop, so that
// the windows keep painting and the timers keep firing while a handler reads as straight-line
// code. Meanwhile the program takes no user input, so no second step can start; a window asked
// to close (close box, Esc) closes once the call has ended. One step runs at a time: the core
// object it uses belongs to the call's thread until the call returns.
void runBlockingStep(const std::function<void()>& call, const StepOptions& options = {});

template <typename Call>
auto runStep(Call&& call, const StepOptions& options = {}) -> std::invoke_result_t<Call&>
{
    using Result = std::invoke_result_t<Call&>;
    if constexpr (std::is_void_v<Result>) {
        runBlockingStep(call, options);
    } else {
        std::optional<Result> result;
        runBlockingStep([&] { result.emplace(call()); }, options);
        return std::move(*result);
    }
}

} // namespace farrowlind
