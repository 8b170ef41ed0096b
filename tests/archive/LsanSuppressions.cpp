// The format library keeps one C.UTF-8 locale object for its whole life; when a test
// unloads the library, that object is no longer reachable and would be reported.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:newlocale\n";
}
