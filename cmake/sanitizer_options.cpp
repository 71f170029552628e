// Built into the test programs and the server of a sanitizer build. Undefined-behaviour checks
// stop at an invalid instruction there: have AddressSanitizer report that stop with its stack
// (the line of the failed check) instead of dying by the bare signal. ASAN_OPTIONS still applies
// on top of this.
extern "C" const char* __asan_default_options() { return "handle_sigill=1"; }
