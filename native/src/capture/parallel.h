// A small, process-wide pool of worker threads for the capture module's
// data-parallel loops (blur passes, pixel conversion).
//
// parallel_for(count, body) calls body(i) once for every i in [0, count),
// spread over the pool's workers and the calling thread, and returns when all
// calls have finished. Items are handed out one at a time from a shared
// counter, so uneven items balance themselves. body must not throw. Calls
// from several threads at once are serialised. The workers start on first use
// and sleep between loops; they are joined at process exit.
#pragma once

#include <cstddef>
#include <functional>

namespace kestrova::capture {

// Number of threads that take part in a loop (workers + the caller); at least 1.
std::size_t parallel_width();

void parallel_for(std::size_t count, const std::function<void(std::size_t)>& body);

}  // namespace kestrova::capture
