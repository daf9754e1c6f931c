// A shared library: an ELF file that the system loads into programs but never starts itself.
extern "C" int quendle_plain_library_answer() {
    return 42;
}
