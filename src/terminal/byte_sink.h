#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "terminal/terminal_capabilities.h"

namespace cvrisk {

// A plan's bytes with its parameter strings still to expand: weighing a plan into it costs
// little more than counting, and the plan that wins is written out without a second run.
class PendingBytes {
 public:
  void clear() {
    bytes_.clear();
    count_ = 0;
    overflowed_ = false;
  }
  void reserve(std::size_t size) {
    if (bytes_.capacity() < size) bytes_.reserve(size);
  }
  // Whether a plan had more parameter strings than are kept, or a number too large for them: it
  // is then run again.
  bool overflowed() const { return overflowed_; }
  // Onto the end of `out`, each parameter string expanded as an appending sink would.
  void write_to(std::string& out) const {
    std::size_t from = 0;
    for (std::size_t at = 0; at < count_; ++at) {
      const Expansion& one = expansions_[at];
      out.append(bytes_, from, one.at - from);
      one.string->append(out, one.first, one.second);
      from = one.at;
    }
    out.append(bytes_, from);
  }

 private:
  friend class ByteSink;
  struct Expansion {
    const ParameterString* string;
    std::uint32_t at;  // where in bytes_ it stands
    std::int16_t first;
    std::int16_t second;
  };
  // A frame's moves and erases with numbers; a full screen of text takes about 40.
  static constexpr std::size_t kMostExpansions = 64;

  void add(const ParameterString& string, int first, int second) {
    constexpr int kLeast = INT16_MIN;
    constexpr int kMost = INT16_MAX;
    if (count_ == kMostExpansions || first < kLeast || first > kMost || second < kLeast ||
        second > kMost) {
      overflowed_ = true;
      return;
    }
    expansions_[count_++] = {&string, static_cast<std::uint32_t>(bytes_.size()),
                             static_cast<std::int16_t>(first), static_cast<std::int16_t>(second)};
  }

  std::string bytes_;
  std::array<Expansion, kMostExpansions> expansions_;
  std::size_t count_ = 0;
  bool overflowed_ = false;
};

// Where a frame's bytes go: onto the end of a string, or only into a count. A plan is weighed
// by running the very code that sends it with a counting sink, so that what a choice costs and
// what it sends cannot drift apart.
class ByteSink {
 public:
  // Counts.
  ByteSink() = default;
  // Appends to `out`.
  explicit ByteSink(std::string& out) : out_(&out) {}
  // Appends to `pending`, counting its parameter strings as a counting sink does.
  explicit ByteSink(PendingBytes& pending) : out_(&pending.bytes_), pending_(&pending) {}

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
    if (out_ == nullptr || pending_ != nullptr) {
      count_ += string.cost(first, second);
      if (pending_ != nullptr) pending_->add(string, first, second);
      return;
    }
    const std::size_t before = out_->size();
    string.append(*out_, first, second);
    count_ += static_cast<int>(out_->size() - before);
  }

  int count() const { return count_; }

 private:
  std::string* out_ = nullptr;
  PendingBytes* pending_ = nullptr;
  int count_ = 0;
};

}  // namespace cvrisk
