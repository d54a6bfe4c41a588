/* Stands in for the core in a Windows build that was not given one: the connection attempt
   fails and core.log says why. */
#include <stdio.h>

int main(void) {
    fputs("This build of zarn carries no proxy core. Build it with -DZARN_CORE_EXE=/path/to/xray.exe.\n", stderr);
    return 1;
}
