// libFuzzer target: any byte stream, with pauses anywhere, decodes into well-formed keys; a
// pause of the timeout or longer leaves nothing held, a shorter one changes nothing. The byte
// 0xFE in the input stands for a pause of as many milliseconds as the next byte says.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "terminal/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  cvrisk::KeyDecoder decoder;
  std::vector<cvrisk::Key> keys;
  std::size_t events = 0;
  for (std::size_t i = 0; i < size; ++i) {
    ++events;
    if (data[i] == 0xFE && i + 1 < size) {
      const std::chrono::milliseconds pause(data[++i]);
      const bool was_pending = decoder.pending();
      const std::size_t keys_before = keys.size();
      decoder.time_passed(pause, keys);
      if (pause.count() >= cvrisk::kEscTimeoutMs && decoder.pending()) std::abort();
      if (pause.count() < cvrisk::kEscTimeoutMs &&
          (decoder.pending() != was_pending || keys.size() != keys_before)) {
        std::abort();
      }
    } else {
      decoder.feed(data[i], keys);
    }
  }
  decoder.time_passed(std::chrono::milliseconds(cvrisk::kEscTimeoutMs), keys);
  if (decoder.pending() || keys.size() > events + 1) std::abort();
  for (const cvrisk::Key& key : keys) {
    if (key.code < 0 || key.code > 255 || key.extended < 0 || key.extended > 255) std::abort();
    if (key.code != 0 && key.extended != 0) std::abort();
  }
  return 0;
}
