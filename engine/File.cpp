// Placeholder file access until the file and archive area lands.
#include "Areas.h"

int SetFileAccessTable(const void*) { return 0; }
void EndFileAccess() {}
