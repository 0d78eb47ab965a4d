/* glib's stat, as FluidSynth asks for it (see ../glib.h). */
#ifndef POKOPEN_WEB_GSTDIO_H
#define POKOPEN_WEB_GSTDIO_H
#include <sys/stat.h>
typedef struct stat GStatBuf;
#define g_stat stat
#endif
