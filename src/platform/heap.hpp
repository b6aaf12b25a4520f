#pragma once

namespace parvello::platform {

// glibc gives each thread that allocates a malloc arena of its own (up to eight per core),
// and every arena keeps the peak of what its thread built: over a stream the session's
// growing lists, built on one pool thread after another, left tens of MB behind in the
// core. Two arenas serve this program's few busy threads. Called first, before any thread.
void limit_heap_arenas();

}  // namespace parvello::platform
