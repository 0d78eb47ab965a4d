/* The few glib calls FluidSynth makes, for the browser edition's single-threaded build of
 * it: there is one thread, so locks do nothing and a thread cannot be started; files and
 * time go to the C library. Only scripts/web-libs.sh builds against this; it is no glib. */
#ifndef POKOPEN_WEB_GLIB_H
#define POKOPEN_WEB_GLIB_H
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <stdio.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <alloca.h>

#define GLIB_MAJOR_VERSION 2
#define GLIB_MINOR_VERSION 74
#define GLIB_MICRO_VERSION 0
/* The micro number c is not compared. Asking for 2.32.0 is true because 74 >= 32, and asking for
   3.0.0 is false because neither half holds. */
#define GLIB_CHECK_VERSION(a, b, c) \
  (GLIB_MAJOR_VERSION > (a) || (GLIB_MAJOR_VERSION == (a) && GLIB_MINOR_VERSION >= (b)))

typedef int gboolean;
typedef char gchar;
typedef unsigned char guchar;
typedef int gint;
typedef unsigned int guint;
typedef long glong;
typedef unsigned long gulong;
typedef int8_t gint8;
typedef uint8_t guint8;
typedef int16_t gint16;
typedef uint16_t guint16;
typedef int32_t gint32;
typedef uint32_t guint32;
typedef int64_t gint64;
typedef uint64_t guint64;
typedef size_t gsize;
typedef double gdouble;
typedef float gfloat;
typedef void* gpointer;
typedef const void* gconstpointer;
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

#define G_LITTLE_ENDIAN 1234
#define G_BIG_ENDIAN 4321
/* The order is fixed as little-endian, so the LE conversions are plain casts and the BE ones swap:
   the bytes 12 34 load as 0x3412, and GINT16_FROM_BE turns that into 0x1234. */
#define G_BYTE_ORDER G_LITTLE_ENDIAN
#define GINT16_FROM_LE(x) ((gint16)(x))
#define GINT32_FROM_LE(x) ((gint32)(x))
#define GUINT16_FROM_LE(x) ((guint16)(x))
#define GUINT32_FROM_LE(x) ((guint32)(x))
#define GINT16_FROM_BE(x) ((gint16)__builtin_bswap16((guint16)(x)))
#define GINT32_FROM_BE(x) ((gint32)__builtin_bswap32((guint32)(x)))
#define G_LIKELY(x) __builtin_expect(!!(x), 1)
#define G_UNLIKELY(x) __builtin_expect(!!(x), 0)
/* Going through intptr_t keeps the sign, so -1 survives the trip to a pointer and back. */
#define GINT_TO_POINTER(i) ((gpointer)(intptr_t)(i))
#define GPOINTER_TO_INT(p) ((gint)(intptr_t)(p))
#define GUINT_TO_POINTER(u) ((gpointer)(uintptr_t)(u))
#define GPOINTER_TO_UINT(p) ((guint)(uintptr_t)(p))
#define g_new(type, n) ((type*)malloc(sizeof(type) * (n)))
/* This has to stay a macro: alloca's memory lasts until the calling function returns, so a wrapper
   function would give it up at once. It must not be passed to g_free. */
#define g_newa(type, n) ((type*)alloca(sizeof(type) * (n)))
#define g_alloca(size) alloca(size)
#define g_free free
#define g_snprintf snprintf
#define g_vsnprintf vsnprintf
#define g_strerror strerror
/* The expression is dropped without being evaluated, so a side effect inside it does not happen. */
#define g_assert(x) ((void)0)
#define g_return_val_if_fail(expr, val) do { if (!(expr)) return (val); } while (0)

typedef struct { int domain, code; gchar* message; } GError;
/* Resets the caller's pointer, so a second call does nothing. The message and the struct are freed
   separately and must both come from malloc. */
static inline void g_clear_error(GError** e) { if (e && *e) { free((*e)->message); free(*e); *e = NULL; } }

/* One thread: nothing to exclude, nothing to wait for. */
typedef struct { int unused; } GMutex;
typedef struct { int unused; } GRecMutex;
typedef struct { int unused; } GCond;
/* With one thread, per-thread storage comes down to a single field. */
typedef struct { gpointer value; } GPrivate;
typedef struct { int unused; } GThread;
typedef gpointer (*GThreadFunc)(gpointer);
/* notify is discarded, so no destructor runs on the stored value. */
#define G_PRIVATE_INIT(notify) { NULL }
static inline void g_mutex_init(GMutex* m) { (void)m; }
static inline void g_mutex_clear(GMutex* m) { (void)m; }
static inline void g_mutex_lock(GMutex* m) { (void)m; }
static inline void g_mutex_unlock(GMutex* m) { (void)m; }
static inline void g_rec_mutex_init(GRecMutex* m) { (void)m; }
static inline void g_rec_mutex_clear(GRecMutex* m) { (void)m; }
static inline void g_rec_mutex_lock(GRecMutex* m) { (void)m; }
static inline void g_rec_mutex_unlock(GRecMutex* m) { (void)m; }
static inline void g_cond_init(GCond* c) { (void)c; }
static inline void g_cond_clear(GCond* c) { (void)c; }
static inline void g_cond_signal(GCond* c) { (void)c; }
static inline void g_cond_broadcast(GCond* c) { (void)c; }
/* Returns at once and nothing can have changed meanwhile, so the awaited condition must already
   hold. */
static inline void g_cond_wait(GCond* c, GMutex* m) { (void)c; (void)m; }
static inline gpointer g_private_get(GPrivate* p) { return p->value; }
static inline void g_private_set(GPrivate* p, gpointer v) { p->value = v; }
GThread* g_thread_self(void);
/* Callers must judge by the NULL result: *error is set to NULL as well, so there is no GError to
   read. */
static inline GThread* g_thread_try_new(const gchar* name, GThreadFunc f, gpointer data, GError** error) {
  (void)name; (void)f; (void)data;
  if (error) *error = NULL;
  return NULL;  /* no threads here: FluidSynth renders in the caller */
}
static inline gpointer g_thread_join(GThread* t) { (void)t; return NULL; }
static inline void g_thread_unref(GThread* t) { (void)t; }

#define g_atomic_int_get(p) (*(p))
#define g_atomic_int_set(p, v) ((void)(*(p) = (v)))
#define g_atomic_int_inc(p) ((void)(++*(p)))
/* Yields the value from before the addition: adding 3 to 5 stores 8 and gives 8 - 3 = 5. v is
   evaluated twice, so it must have no side effects. */
#define g_atomic_int_add(p, v) ((*(p) += (v)) - (v))
#define g_atomic_int_dec_and_test(p) (--*(p) == 0)
/* The test and the store are two plain steps, which is enough only while a single thread runs. */
static inline gboolean g_atomic_int_compare_and_exchange(volatile gint* p, gint old, gint neu) {
  if (*p != old) return FALSE;
  *p = neu;
  return TRUE;
}
#define g_atomic_pointer_get(p) (*(p))
#define g_atomic_pointer_set(p, v) ((void)(*(p) = (v)))
static inline gboolean g_atomic_pointer_compare_and_exchange_impl(void* volatile* p, void* old, void* neu) {
  if (*p != old) return FALSE;
  *p = neu;
  return TRUE;
}
#define g_atomic_pointer_compare_and_exchange(p, o, n) \
  g_atomic_pointer_compare_and_exchange_impl((void* volatile*)(p), (void*)(o), (void*)(n))

gint64 g_get_monotonic_time(void);
void g_usleep(gulong us);

/* Each test is its own bit, so they can be combined: 1 | 4 asks g_file_test for a regular file or
   a folder. */
typedef enum { G_FILE_TEST_IS_REGULAR = 1, G_FILE_TEST_IS_SYMLINK = 2, G_FILE_TEST_IS_DIR = 4,
               G_FILE_TEST_IS_EXECUTABLE = 8, G_FILE_TEST_EXISTS = 16 } GFileTest;
gboolean g_file_test(const gchar* path, GFileTest test);
gboolean g_shell_parse_argv(const gchar* line, gint* argc, gchar*** argv, GError** error);
/* Frees each string and then the list itself, which must end with a NULL entry; a NULL list is
   accepted. */
void g_strfreev(gchar** list);
#endif
