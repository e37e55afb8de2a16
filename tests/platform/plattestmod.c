/* plattestmod.c - a shared library for the module loader's tests: found as
   "PLATTESTMOD.DLL" beside the test program; built again with the value 4343
   for the folder "smtpclient" below it. */
#ifndef PLATTESTMOD_VALUE
#define PLATTESTMOD_VALUE 4242
#endif

__attribute__((visibility("default"))) int PlatTestModValue(void) {
    return PLATTESTMOD_VALUE;
}
