// LeakSanitizer suppressions for the test programs that load the format library. None is
// needed at present: the library frees what it keeps when it is unloaded.
extern "C" const char* __lsan_default_suppressions() {
    return "";
}
