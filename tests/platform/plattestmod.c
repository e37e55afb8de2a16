/* plattestmod.c - a shared library for the module loader's tests: found as
   "PLATTESTMOD.DLL" beside the test program. */
__attribute__((visibility("default"))) int PlatTestModValue(void) {
    return 4242;
}
