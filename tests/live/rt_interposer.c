/* Preloaded into norvakit live by the tests: wraps the JACK process
 * callback and counts every allocation, lock and system call made while it
 * runs. At exit it writes to $NORVAKIT_RT_REPORT:
 *   callbacks N
 *   outside M        (intercepted calls outside the callback: proof it is on)
 *   inside K FIRST   (calls inside the callback, and the first one's name)
 * With $NORVAKIT_RT_SELFTEST set, the wrapper itself allocates inside the
 * callback, so that a test can see the check catch it. A host of the test's
 * own marks its section with norvakit_rt_section. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <jack/jack.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

/* These are glibc's own allocator entry points. The allocator wrappers forward to them directly,
   not through dlsym, because dlsym may itself allocate and would then re-enter a wrapper whose
   pointer is not yet set. */
extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void* __libc_memalign(size_t, size_t);
extern void __libc_free(void*);

/* Set per thread, so an allocation on another thread while the callback runs still counts as
   outside. */
static __thread int inside;
static atomic_long callbacks, outside, inside_calls;
/* Holds string literals only, so the pointer is still good when the report is written at exit. */
static _Atomic(const char*) first;

/* Runs within every wrapper, so it must call nothing that is itself wrapped, or it would recurse.
   The exchange succeeds only while `first` is null, so later calls raise the count but leave the
   first name. */
static void seen(const char* name) {
  if (inside) {
    const char* none = NULL;
    atomic_fetch_add(&inside_calls, 1);
    atomic_compare_exchange_strong(&first, &none, name);
  } else {
    atomic_fetch_add(&outside, 1);
  }
}

/* Expands to a declaration and a statement, so it belongs in a function body. RTLD_NEXT looks past
   this library; an ordinary lookup could return the wrapper itself and recurse. */
#define NEXT(ret, name, params) \
  static ret(*next_##name) params; \
  if (!next_##name) next_##name = (ret(*) params)dlsym(RTLD_NEXT, #name)

/* One slot for the whole process: the callback registered last is the one the trampoline runs. */
static JackProcessCallback user_process;
static int trampoline(jack_nframes_t frames, void* arg) {
  atomic_fetch_add(&callbacks, 1);
  inside = 1;
  static int selftest = -1;
  /* The environment is read on the first callback only; -1 means not read yet. */
  if (selftest < 0) selftest = getenv("NORVAKIT_RT_SELFTEST") != NULL;
  if (selftest) { /* what a faulty callback would do; volatile, or the pair is elided */
    void* volatile p = malloc(16);
    /* If the user's callback makes no intercepted call, three callbacks with the self-test on
       report "inside 6 malloc": one malloc and one free each. */
    free(p);
  }
  const int r = user_process(frames, arg);
  /* Cleared before returning, so that what JACK does next on this thread, such as waiting for the
     next cycle, counts as outside. */
  inside = 0;
  return r;
}

/* For a host of the test's own that runs a real-time section itself (an
 * LV2 plug-in's run): it calls this with 1 before the section and 0 after,
 * found through a weak reference, so the counts are the same as for a JACK
 * callback. */
void norvakit_rt_section(int on) {
  if (!on) {
    inside = 0;
    return;
  }
  atomic_fetch_add(&callbacks, 1);
  inside = 1;
  static int selftest = -1;
  if (selftest < 0) selftest = getenv("NORVAKIT_RT_SELFTEST") != NULL;
  if (selftest) {
    void* volatile p = malloc(16);
    free(p);
  }
}

int jack_set_process_callback(jack_client_t* client, JackProcessCallback process, void* arg) {
  NEXT(int, jack_set_process_callback, (jack_client_t*, JackProcessCallback, void*));
  /* Stored before the trampoline is registered, so it is in place once JACK can call it. */
  user_process = process;
  return next_jack_set_process_callback(client, trampoline, arg);
}

void* malloc(size_t n) { seen("malloc"); return __libc_malloc(n); }
void* calloc(size_t a, size_t b) { seen("calloc"); return __libc_calloc(a, b); }
void* realloc(void* p, size_t n) { seen("realloc"); return __libc_realloc(p, n); }
/* Freeing null does no work, so it is not counted. */
void free(void* p) { if (p) seen("free"); __libc_free(p); }
void* aligned_alloc(size_t a, size_t n) { seen("aligned_alloc"); return __libc_memalign(a, n); }
void* memalign(size_t a, size_t n) { seen("memalign"); return __libc_memalign(a, n); }
int posix_memalign(void** p, size_t a, size_t n) {
  seen("posix_memalign");
  *p = __libc_memalign(a, n);
  /* Callers learn of failure from the return value, so a null block must give a nonzero one. */
  return *p ? 0 : 12;
}

/* Counts before the lookup, so the name recorded first is the wrapped function's and not that of
   something dlsym calls. */
#define WRAP(ret, name, params, args)       \
  ret name params {                         \
    seen(#name);                            \
    NEXT(ret, name, params);                \
    return next_##name args;                \
  }

WRAP(int, pthread_mutex_lock, (pthread_mutex_t* m), (m))
WRAP(int, pthread_mutex_trylock, (pthread_mutex_t* m), (m))
WRAP(int, pthread_rwlock_rdlock, (pthread_rwlock_t* l), (l))
WRAP(int, pthread_rwlock_wrlock, (pthread_rwlock_t* l), (l))
WRAP(int, pthread_cond_wait, (pthread_cond_t* c, pthread_mutex_t* m), (c, m))
WRAP(int, sem_wait, (sem_t* s), (s))
WRAP(ssize_t, write, (int fd, const void* b, size_t n), (fd, b, n))
WRAP(ssize_t, read, (int fd, void* b, size_t n), (fd, b, n))
WRAP(ssize_t, send, (int fd, const void* b, size_t n, int f), (fd, b, n, f))
WRAP(ssize_t, sendto, (int fd, const void* b, size_t n, int f, const struct sockaddr* a, socklen_t l), (fd, b, n, f, a, l))
WRAP(ssize_t, recv, (int fd, void* b, size_t n, int f), (fd, b, n, f))
WRAP(ssize_t, recvfrom, (int fd, void* b, size_t n, int f, struct sockaddr* a, socklen_t* l), (fd, b, n, f, a, l))
WRAP(int, poll, (struct pollfd* p, nfds_t n, int t), (p, n, t))
WRAP(int, select, (int n, fd_set* r, fd_set* w, fd_set* e, struct timeval* t), (n, r, w, e, t))
WRAP(int, nanosleep, (const struct timespec* a, struct timespec* b), (a, b))
WRAP(int, usleep, (useconds_t u), (u))
WRAP(int, close, (int fd), (fd))
WRAP(size_t, fwrite, (const void* p, size_t s, size_t n, FILE* f), (p, s, n, f))
WRAP(int, fputs, (const char* s, FILE* f), (s, f))
WRAP(int, vfprintf, (FILE* f, const char* fmt, va_list a), (f, fmt, a))

int fprintf(FILE* f, const char* fmt, ...) {
  /* Variable arguments cannot be passed on to the next fprintf, so they go to the next vfprintf.
     Calling that by pointer skips this library's own vfprintf wrapper, and one print counts once. */
  seen("fprintf");
  va_list a;
  va_start(a, fmt);
  NEXT(int, vfprintf, (FILE*, const char*, va_list));
  const int r = next_vfprintf(f, fmt, a);
  va_end(a);
  return r;
}

int printf(const char* fmt, ...) {
  seen("printf");
  va_list a;
  va_start(a, fmt);
  NEXT(int, vfprintf, (FILE*, const char*, va_list));
  const int r = next_vfprintf(stdout, fmt, a);
  va_end(a);
  return r;
}

/* Runs at normal exit or unload; a process ended by _exit or a fatal signal leaves no report. */
__attribute__((destructor)) static void report(void) {
  const char* path = getenv("NORVAKIT_RT_REPORT");
  if (!path) return;
  FILE* f = fopen(path, "w");
  if (!f) return;
  const char* name = atomic_load(&first);
  /* The totals are read before fprintf is entered, so this call is missing from its own outside
     count. The dash keeps the last field present when nothing was caught: "inside 0 -". */
  fprintf(f, "callbacks %ld\noutside %ld\ninside %ld %s\n", atomic_load(&callbacks), atomic_load(&outside),
          atomic_load(&inside_calls), name ? name : "-");
  fclose(f);
}
