// glibc's <sys/pidfd.h>, usable from C++: the header of Debian 12's glibc declares its functions
// without C linkage.
#pragma once

#include <signal.h>
#include <sys/types.h>

extern "C" {
#include <sys/pidfd.h>
}
