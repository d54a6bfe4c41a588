/* Stands in for the core in a build made with ZARN_CORE_PLACEHOLDER: the connection attempt
   fails and core.log says why. */
#include <stdio.h>

int main(void) {
    fputs("This build of zarn carries a placeholder instead of the proxy core (ZARN_CORE_PLACEHOLDER).\n", stderr);
    return 1;
}
