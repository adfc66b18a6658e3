// Built into morvane only with the sanitizers on. The viewer keeps its pictures until exit
// by design, and SDL's video drivers leave allocations behind in system libraries, so a
// leak report at exit says nothing about the viewer; address and undefined-behaviour checks
// stay on. ASAN_OPTIONS in the environment still overrides this.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}
