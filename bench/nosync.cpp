// For measuring only: bench/run preloads this into ornival (LD_PRELOAD) so that every call that
// forces data to the disk returns at once, and the pack's own work can be timed apart from its
// flushes. Built by bench/run alone; never installed, never linked into a program.
extern "C" {
int fsync(int) { return 0; }
int fdatasync(int) { return 0; }
int syncfs(int) { return 0; }
void sync() {}
}
