#pragma once

#include <string>
#include <string_view>

#include "terminal/terminal_capabilities.h"

namespace cvrisk {

// Where a frame's bytes go: onto the end of a string, or only into a count. A plan is weighed
// by running the very code that sends it with a counting sink, so that what a choice costs and
// what it sends cannot drift apart.
class ByteSink {
 public:
  // Counts.
  ByteSink() = default;
  // Appends to `out`.
  explicit ByteSink(std::string& out) : out_(&out) {}

  void put(std::string_view bytes) {
    count_ += static_cast<int>(bytes.size());
    if (out_ != nullptr) out_->append(bytes);
  }
  void put(char byte) {
    ++count_;
    if (out_ != nullptr) out_->push_back(byte);
  }
  void put(std::string_view bytes, int times) {
    for (int i = 0; i < times; ++i) put(bytes);
  }
  // A counting sink takes the string's length from its samples (ParameterString::cost).
  void put(const ParameterString& string, int first, int second = 0) {
    if (out_ == nullptr) {
      count_ += string.cost(first, second);
      return;
    }
    const std::size_t before = out_->size();
    string.append(*out_, first, second);
    count_ += static_cast<int>(out_->size() - before);
  }

  int count() const { return count_; }

 private:
  std::string* out_ = nullptr;
  int count_ = 0;
};

}  // namespace cvrisk
