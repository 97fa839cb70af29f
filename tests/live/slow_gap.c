/* Preloaded into norvakit live by a test: makes the message thread slow
 * while it holds the gap between blocks (each OSC address pattern match,
 * made inside it, takes 300 us more), so that blocks come late. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <time.h>

int lo_pattern_match(const char* str, const char* p) {
  static int (*next)(const char*, const char*);
  if (!next) next = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "lo_pattern_match");
  const struct timespec pause = {0, 300000};
  nanosleep(&pause, NULL);
  return next(str, p);
}
