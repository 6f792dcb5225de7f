#include <cstdio>
#include <cstring>

#include "common/product.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s %s\n", quillon::kProductName, quillon::kVersion);
    return 0;
  }
  std::printf("%s %s\n", quillon::kProductName, quillon::kVersion);
  return 0;
}
