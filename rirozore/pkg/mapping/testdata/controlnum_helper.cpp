// Hands out control numbers with a map, as a translation in another
// program would:
//   mapping_controlnum_helper MAP COUNT   COUNT files, one interchange each;
//                                         writes each ISA number on a line
//   mapping_controlnum_helper MAP hold    starts a file, writes "held" and
//                                         waits a minute without ending it
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "rirozore/pkg/mapping/mapping.hpp"
#include "rirozore/pkg/mapping/testdata/controlnum_steps.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto m = mapping::LoadFile(argv[1]);
  if (!m) {
    std::fprintf(stderr, "%s\n", m.error().message().c_str());
    return 1;
  }
  std::string what = argv[2];
  if (what == "hold") {
    if (auto err = m->CompileScripts()) return 1;
    std::printf("held\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
  }
  int count = std::atoi(what.c_str());
  for (int i = 0; i < count; ++i) {
    auto isa = mapping::testing::OneInterchange(*m);
    if (!isa) {
      std::fprintf(stderr, "%s\n", isa.error().message().c_str());
      return 1;
    }
    std::printf("%s\n", isa->c_str());
    std::fflush(stdout);
  }
  return 0;
}
