// The console on Linux: whether standard output is a terminal.
#include <unistd.h>

#include "platform/platform.h"

bool IsInteractiveConsole(FILE* stream) { return isatty(fileno(stream)) != 0; }
