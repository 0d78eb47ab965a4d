/* FluidSynth includes it; no module is ever loaded here (see glib.h). */
#include "glib.h"
