// The option parser over arbitrary argument lists: NUL bytes split the input into arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> argv{"mdp-e2e"};
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      argv.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  argv.push_back(current);
  const auto cl = mdp::driver::parseCommandLine(argv);
  if (cl.exitStatus == 2 && cl.errorOutput.find("Usage of mdp-e2e:\n") == std::string::npos) {
    __builtin_trap();
  }
  return 0;
}
