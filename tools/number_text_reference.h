#pragma once

// An independent way to the text of a single-precision number, and a parallel comparison of
// number_text with it over sets of bit patterns.
//
// The reference lets the C library do the decimal conversion: "%.0f" for whole numbers and
// "%.15e" for 16 significant digits, both exact and rounded to nearest with ties to even on
// the exact binary value (the float widens to double without change). Only the layout rules
// are applied here, by string editing.

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/number_text.h"

namespace cvrisk::check {

inline std::string reference_number_text(float value) {
  if (value == 0.0f) return " 0 ";
  const double magnitude = std::fabs(static_cast<double>(value));
  const std::string sign = std::signbit(value) ? "-" : " ";
  char buffer[512];
  if (magnitude == std::floor(magnitude) && magnitude < 1e16) {
    std::snprintf(buffer, sizeof buffer, "%.0f", magnitude);
    return sign + buffer + " ";
  }
  // d.ddddddddddddddde[+-]xx
  std::snprintf(buffer, sizeof buffer, "%.15e", magnitude);
  const std::string scientific = buffer;
  const std::size_t e = scientific.find('e');
  const std::string digits = scientific.substr(0, 1) + scientific.substr(2, e - 2);
  const int exponent = std::atoi(scientific.c_str() + e + 1);

  std::string body;
  if (exponent >= 0 && exponent <= 15) {
    body = digits.substr(0, exponent + 1) + "." + digits.substr(exponent + 1);
  } else if (exponent == -1) {
    body = "." + digits;
  } else {
    body = digits.substr(0, 1) + "." + digits.substr(1);
  }
  while (body.back() == '0') body.pop_back();
  if (body.back() == '.') body.pop_back();
  if (exponent < -1 || exponent > 15) {
    std::snprintf(buffer, sizeof buffer, "E%c%03d", exponent < 0 ? '-' : '+', std::abs(exponent));
    body += buffer;
  }
  return sign + body + " ";
}

struct Difference {
  std::uint32_t pattern;
  std::string text;
  std::string expected;
};

struct CheckResult {
  std::uint64_t checked = 0;
  std::uint64_t skipped = 0;  // infinities and NaNs, which have no text
  std::uint64_t differed = 0;
  std::vector<Difference> first_differences;
};

// Compares number_text with the reference for pattern_at(0) .. pattern_at(count - 1), on all
// cores. `pattern_at` must be callable from several threads at once.
template <class PatternAt>
CheckResult check_patterns(std::uint64_t count, PatternAt pattern_at,
                           std::size_t differences_kept = 10) {
  constexpr std::uint64_t kChunk = 1 << 16;
  std::atomic<std::uint64_t> next{0};
  std::atomic<std::uint64_t> checked{0};
  std::atomic<std::uint64_t> skipped{0};
  std::atomic<std::uint64_t> differed{0};
  std::mutex differences_mutex;
  CheckResult result;

  auto work = [&] {
    for (;;) {
      const std::uint64_t begin = next.fetch_add(kChunk);
      if (begin >= count) return;
      const std::uint64_t end = begin + kChunk < count ? begin + kChunk : count;
      std::uint64_t local_checked = 0;
      std::uint64_t local_skipped = 0;
      std::uint64_t local_differed = 0;
      for (std::uint64_t i = begin; i < end; ++i) {
        const std::uint32_t pattern = pattern_at(i);
        const float value = std::bit_cast<float>(pattern);
        if (!std::isfinite(value)) {
          ++local_skipped;
          continue;
        }
        ++local_checked;
        std::string text = number_text(value);
        std::string expected = reference_number_text(value);
        if (text == expected) continue;
        ++local_differed;
        const std::lock_guard<std::mutex> lock(differences_mutex);
        if (result.first_differences.size() < differences_kept) {
          result.first_differences.push_back({pattern, std::move(text), std::move(expected)});
        }
      }
      checked += local_checked;
      skipped += local_skipped;
      differed += local_differed;
    }
  };

  const unsigned threads =
      std::thread::hardware_concurrency() ? std::thread::hardware_concurrency() : 1;
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
  for (std::thread& thread : pool) thread.join();
  result.checked = checked;
  result.skipped = skipped;
  result.differed = differed;
  return result;
}

}  // namespace cvrisk::check
