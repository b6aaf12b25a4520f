#pragma once

namespace parvello::platform {

// glibc gives each thread that allocates a malloc arena of its own (up to eight per core),
// and every arena keeps the peak of what its thread built. Over a stream the window's
// processes kept tens of MB that way as the session's lists grew with every reload. Two
// arenas serve this program and its web processes, which inherit the setting through the
// environment. Called first, before any thread or child process; a value the user set
// in MALLOC_ARENA_MAX stays.
void limit_heap_arenas();

}  // namespace parvello::platform
