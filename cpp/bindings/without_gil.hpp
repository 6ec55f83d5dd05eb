// The one way the bindings let the interpreter's lock go around engine work.
#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include <pybind11/pybind11.h>

namespace nalvo_bind {

// Takes the interpreter's lock back for the thread that let it go with `state`.
//
// While the interpreter is finalizing, a thread that asks for the lock back (a daemon thread
// still in the engine when the program ends) is ended where it asks, by a forced unwind of
// its stack. Such an unwind must never start inside a destructor (noexcept: the process
// would terminate), so the lock is taken back by this plain call, never from a guard's
// destructor. Nor is the thread unwound at all: the unwind would run the destructors of
// the call's arguments, which release Python objects without the lock while the
// interpreter is being torn down. The thread stops here for good instead, holding nothing,
// and ends with the process, whose exit goes on undisturbed.
inline void take_gil_back(PyThreadState* state) {
    try {
        PyEval_RestoreThread(state);
    } catch (...) {  // only the forced unwind of a thread that the interpreter ends
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

// Runs `work` with the interpreter's lock released and gives back its result (nothing when
// it returns nothing). `work` must not touch a Python object. An exception that it throws
// is held while the lock is taken back and then thrown again, so that the lock is never
// taken back from inside a handler.
template <class F>
auto without_gil(F&& work) {
    using Result = std::invoke_result_t<F&&>;
    static_assert(!std::is_reference_v<Result>, "the work gives back a value, not a reference");
    std::exception_ptr failure;
    PyThreadState* const state = PyEval_SaveThread();
    if constexpr (std::is_void_v<Result>) {
        try {
            std::forward<F>(work)();
        } catch (...) {
            failure = std::current_exception();
        }
        take_gil_back(state);
        if (failure) std::rethrow_exception(failure);
    } else {
        std::optional<Result> result;
        try {
            result.emplace(std::forward<F>(work)());
        } catch (...) {
            failure = std::current_exception();
        }
        take_gil_back(state);
        if (failure) std::rethrow_exception(failure);
        return Result(std::move(*result));
    }
}

}  // namespace nalvo_bind
