/* The functions of the glib stand-in (see glib.h). */
#include "glib.h"

#include <emscripten.h>
#include <time.h>

static GThread g_only_thread;
GThread* g_thread_self(void) { return &g_only_thread; }

gint64 g_get_monotonic_time(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (gint64)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

void g_usleep(gulong us) { (void)us; /* nothing else runs while one waits */ }

gboolean g_file_test(const gchar* path, GFileTest test) {
  struct stat st;
  if (stat(path, &st) != 0) return FALSE;
  if ((test & G_FILE_TEST_EXISTS)) return TRUE;
  if ((test & G_FILE_TEST_IS_REGULAR) && S_ISREG(st.st_mode)) return TRUE;
  if ((test & G_FILE_TEST_IS_DIR) && S_ISDIR(st.st_mode)) return TRUE;
  return FALSE;
}

/* The shell's command line is FluidSynth's own console, which the game never opens. */
gboolean g_shell_parse_argv(const gchar* line, gint* argc, gchar*** argv, GError** error) {
  (void)line;
  if (argc) *argc = 0;
  if (argv) *argv = NULL;
  if (error) *error = NULL;
  return FALSE;
}

void g_strfreev(gchar** list) {
  if (!list) return;
  for (gchar** p = list; *p; ++p) free(*p);
  free(list);
}
