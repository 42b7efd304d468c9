// libFuzzer target: any byte stream, with timeouts anywhere, decodes into well-formed keys and
// leaves nothing held after a timeout. The byte 0xFE in the input stands for a timeout.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  cvrisk::KeyDecoder decoder;
  std::vector<cvrisk::Key> keys;
  std::size_t events = 0;
  for (std::size_t i = 0; i < size; ++i) {
    ++events;
    if (data[i] == 0xFE) {
      decoder.timeout(keys);
      if (decoder.pending()) std::abort();
    } else {
      decoder.feed(data[i], keys);
    }
  }
  decoder.timeout(keys);
  if (decoder.pending() || keys.size() > events + 1) std::abort();
  for (const cvrisk::Key& key : keys) {
    if (key.code < 0 || key.code > 255 || key.extended < 0 || key.extended > 255) std::abort();
    if (key.code != 0 && key.extended != 0) std::abort();
  }
  return 0;
}
