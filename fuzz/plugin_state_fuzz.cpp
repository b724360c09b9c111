// Feeds arbitrary bytes to a report plug-in as its saved state: the first
// byte picks the plug-in, the rest is the Serialize stream for LoadState.
// Then the state is saved, the saved bytes must load back in full into a
// fresh instance, the saved state and the bytes are merged, and the page
// is written with empty settings (and, for DetailedBreakout when the first
// byte says so, as a listing too).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "detailed_breakout.h"
#include "host/plugin.h"
#include "host/serialize.h"
#include "host/string.h"
#include "host/vtexp.h"
#include "path_breakout.h"

namespace {

std::unique_ptr<Plugin> Make(bool path) {
  int err = 0;
  std::unique_ptr<Plugin> p;
  if (path) {
    p = std::make_unique<PathBreakout>(err);
  } else {
    p = std::make_unique<DetailedBreakout>(err);
  }
  if (err != 0) std::abort();
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A state of a foreign version makes the plug-in print a message.
  std::cout.setstate(std::ios::badbit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool path = (data[0] & 1) != 0;
  HostContext context(String("images"));

  std::unique_ptr<Plugin> p = Make(path);
  p->hostContext = &context;
  Serialize in(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  p->LoadState(in);

  Serialize saved;
  p->SaveState(saved);
  std::unique_ptr<Plugin> again = Make(path);
  again->hostContext = &context;
  Serialize reread(saved.bytes());
  again->LoadState(reread);
  if (!reread.AtEnd()) std::abort();

  // The state merged with the raw bytes: when the merge takes them, its sum
  // loads back in full; the saved state is always taken.
  {
    std::vector<Serialize> states;
    states.emplace_back(saved.bytes());
    states.emplace_back(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    Serialize sum;
    const size_t merged = Make(path)->MergeStates(states, sum);
    if (merged < 1) std::abort();
    if (merged == states.size()) {
      Serialize back(sum.Release());
      Make(path)->LoadState(back);
      if (!back.AtEnd()) std::abort();
    }
  }

  Settings settings(&CSString::Hash);
  std::ostringstream html;
  p->OutputHTML(html, settings);
  if (!path && (data[0] & 2) != 0) {
    TextValue listing(String("Listing"));
    settings.Add(CSString("Mode"), &listing);
    p->OutputHTML(html, settings);
  }
  return 0;
}
