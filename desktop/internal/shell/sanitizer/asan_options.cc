// Linked into the programs that run GTK and WebKit. Those libraries are
// built without frame pointers, so the fast unwinder ends their allocation
// stacks at the first library frame; the leak checker then cannot tell the
// libraries' process-long caches, which its suppressions name by call, from
// a leak of ours. ASAN_OPTIONS still overrides this.
#ifdef __SANITIZE_ADDRESS__
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif
