// Built into the server and the bench programs with jemalloc. Its background thread hands pages
// freed after a burst of work back to the system while the process sits idle; without it, pages
// are purged only when a thread allocates again. MALLOC_CONF still applies on top of this.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "background_thread:true";
}
