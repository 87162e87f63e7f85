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

// How a step ended for the window whose handler ran it.
enum class StepEnd {
    Finished,       // the call ran; the window is still open
    WindowClosed,   // the call ran, but the window was closed meanwhile and has closed now
    Refused,        // another step was running: the call never ran
};

// The call's result, with how the step ended. A handler goes on only when it Finished; after
// WindowClosed it shows only a result that took effect, over the main window.
template <typename Result>
struct StepOutcome {
    StepEnd end;
    Result result;
};

// Runs one blocking core call on a pool thread and waits for it in a local event loop, so that
// the windows keep painting and the timers keep firing while a handler reads as straight-line
// code. Meanwhile every window but the responsive one is disabled, so that nothing (mouse,
// keyboard, an accessibility action, a timer, a late click) can start another operation, and
// the program takes no user input; a window asked to close (close box) closes once the call
// has ended. One step runs at a time: a step asked for while another runs is refused, since the
// core object it uses belongs to the call's thread until the call returns.
StepEnd runBlockingStep(QWidget* window, const std::function<void()>& call,
                        const StepOptions& options = {});

// `window` is the window whose handler runs the step.
template <typename Call>
auto runStep(QWidget* window, Call&& call, const StepOptions& options = {})
{
    using Result = std::invoke_result_t<Call&>;
    if constexpr (std::is_void_v<Result>) {
        return runBlockingStep(window, call, options);
    } else {
        std::optional<Result> result;
        const StepEnd end = runBlockingStep(window, [&] { result.emplace(call()); }, options);
        return StepOutcome<Result>{end, result ? std::move(*result) : Result{}};
    }
}

} // namespace farrowlind
