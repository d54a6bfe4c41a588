/*
 * Hands the whole process over to runApp, which never returns.
 */
#include "app/startup.h"

int main() { zarn::runApp(); }
