// Wall-clock times of the phases of one call, for profiling by hand: built
// with -DTARVO_PHASE_TIMES (say PKG_CPPFLAGS in ~/.R/Makevars), every
// PhaseTimes prints, on the standard error stream, the milliseconds from
// its start (or its previous mark) to each mark. In a normal build the
// class is empty and every call compiles to nothing.
#ifndef TARVO_SOLVERS_PHASE_TIMES_H
#define TARVO_SOLVERS_PHASE_TIMES_H

#ifdef TARVO_PHASE_TIMES
#include <chrono>
#include <cstdio>
#endif

namespace solvers {

#ifdef TARVO_PHASE_TIMES
class PhaseTimes {
public:
    explicit PhaseTimes(const char* call)
        : call(call), last(std::chrono::steady_clock::now()) {}
    void mark(const char* phase) {
        const std::chrono::steady_clock::time_point now =
            std::chrono::steady_clock::now();
        std::fprintf(stderr, "[phase] %s %s %.3f ms\n", call, phase,
                     std::chrono::duration<double, std::milli>(now - last)
                         .count());
        last = std::chrono::steady_clock::now();
    }

private:
    const char* call;
    std::chrono::steady_clock::time_point last;
};
#else
class PhaseTimes {
public:
    explicit PhaseTimes(const char*) {}
    void mark(const char*) {}
};
#endif

}  // namespace solvers

#endif
