// A stand-in for the Java executable of the launch benchmark: notes the
// moment a game was started with it (steady clock, nanoseconds) in the file
// that VELMORA_BENCH_MARK names, then waits to be stopped like a running game.
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // A Java scan's "-version" is answered like a runtime would.
  if (argc == 2 && std::strcmp(argv[1], "-version") == 0) {
    std::fputs("openjdk version \"17.0.9\" 2023-10-17\n", stderr);
    return 0;
  }
  if (const char* mark = std::getenv("VELMORA_BENCH_MARK")) {
    if (std::FILE* f = std::fopen(mark, "a")) {
      std::fprintf(f, "%lld\n", static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
      std::fclose(f);
    }
  }
  for (;;) ::pause();
}
