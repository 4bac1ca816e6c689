// The program's entry point. Until the runner is in place it only identifies
// itself.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("updpkg 0.1\n");
    return 0;
  }
  std::printf("updpkg: a self-extracting update package runner\n");
  return 0;
}
