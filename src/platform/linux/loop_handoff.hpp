#pragma once
// Data handed to the GLib main loop (an idle source's closure) is synchronised by GLib's own
// locks, which ThreadSanitizer cannot see: GLib is not built with it, and its mutexes are futexes.
// These two marks tell it about that hand-off, at the one place on each side where it happens;
// in every other build they are nothing.

namespace malvek::platform::linux_desktop {

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
// On the posting thread, once the closure is complete and before the source is added.
inline void handing_to_loop(void* closure) { __tsan_release(closure); }
// On the loop's thread, before the closure is used or freed.
inline void taken_from_loop(void* closure) { __tsan_acquire(closure); }
#else
inline void handing_to_loop(void*) {}
inline void taken_from_loop(void*) {}
#endif

}  // namespace malvek::platform::linux_desktop
