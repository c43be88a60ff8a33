// The screen analysis extension: the extension host creates the principal class and runs the
// broadcast on it.
#include <memory>

#include "platform/replaykit/extension_main.h"
#include "targets/scanvex/sample_handler.h"

int main(int argc, char** argv) {
  return ravo::replaykit::extensionMain(
      argc, argv, [] { return std::make_shared<scanvex::SampleHandler>(); });
}
