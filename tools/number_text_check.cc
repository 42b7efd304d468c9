// Checks number_text against two independent references: the exact arithmetic of
// number_text_exact.h and the C library's conversion of number_text_reference.h. With --all:
// every one of the 2^32 single-precision bit patterns. Without: a fixed sample that runs in seconds
// (a few million random patterns, every whole number up to 2^24 of either sign, and the patterns
// around each power of ten).

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "number_text_exact.h"
#include "number_text_reference.h"
#include "numbers/number_text.h"

namespace cvrisk::check {

// A number whose text differs from either reference's.
struct Difference {
  // The raw bits, so that the exact value can be reproduced, the sign of a zero included.
  std::uint32_t pattern;
  std::string text;
  std::string exact;
  std::string library;
};

struct CheckResult {
  std::uint64_t checked = 0;
  std::uint64_t skipped = 0;   // infinities and NaNs, which have no text
  // A value that differs from both references counts once here but in both counters below, so
  // those two can add up to more than this one.
  std::uint64_t differed = 0;  // from either reference
  std::uint64_t differed_from_exact = 0;
  std::uint64_t differed_from_library = 0;
  // In the order the threads found them, which need not be the order of the patterns and can
  // change between runs.
  std::vector<Difference> first_differences;
};

// Compares number_text with both references for pattern_at(0) .. pattern_at(count - 1), on all
// cores. `pattern_at` must be callable from several threads at once.
template <class PatternAt>
CheckResult check_patterns(std::uint64_t count, PatternAt pattern_at,
                           std::size_t differences_kept = 10) {
  // Large enough that the shared counters are touched once per 65536 values rather than once per
  // value.
  constexpr std::uint64_t kChunk = 1 << 16;
  std::atomic<std::uint64_t> next{0};
  std::atomic<std::uint64_t> checked{0};
  std::atomic<std::uint64_t> skipped{0};
  std::atomic<std::uint64_t> differed{0};
  std::atomic<std::uint64_t> differed_from_exact{0};
  std::atomic<std::uint64_t> differed_from_library{0};
  std::mutex differences_mutex;
  CheckResult result;

  auto work = [&] {
    for (;;) {
      // fetch_add hands each thread a range that no other gets, and a thread stops once its range
      // starts at or past `count`. With a count of 100000 the ranges are 0 to 65535 and 65536 to
      // 99999, the second cut short by `end`; the next begin, 131072, returns.
      const std::uint64_t begin = next.fetch_add(kChunk);
      if (begin >= count) return;
      const std::uint64_t end = begin + kChunk < count ? begin + kChunk : count;
      std::uint64_t local_checked = 0;
      std::uint64_t local_skipped = 0;
      std::uint64_t local_differed = 0;
      std::uint64_t local_from_exact = 0;
      std::uint64_t local_from_library = 0;
      for (std::uint64_t i = begin; i < end; ++i) {
        const std::uint32_t pattern = pattern_at(i);
        const float value = std::bit_cast<float>(pattern);
        if (!std::isfinite(value)) {
          ++local_skipped;
          continue;
        }
        ++local_checked;
        std::string text = number_text(value);
        std::string exact = exact_number_text(value);
        std::string library = reference_number_text(value);
        const bool from_exact = text != exact;
        const bool from_library = text != library;
        if (!from_exact && !from_library) continue;
        ++local_differed;
        local_from_exact += from_exact ? 1 : 0;
        local_from_library += from_library ? 1 : 0;
        // Guards `first_differences`, the one part of `result` that the threads write. Matching
        // values have already gone on to the next turn of the loop, so only differing ones wait
        // for the lock.
        const std::lock_guard<std::mutex> lock(differences_mutex);
        if (result.first_differences.size() < differences_kept) {
          result.first_differences.push_back(
              {pattern, std::move(text), std::move(exact), std::move(library)});
        }
      }
      checked += local_checked;
      skipped += local_skipped;
      differed += local_differed;
      differed_from_exact += local_from_exact;
      differed_from_library += local_from_library;
    }
  };

  // hardware_concurrency() may return 0 when the number of cores is unknown; without the fallback
  // no thread would start and the result would claim zero differences with nothing checked.
  const unsigned threads =
      std::thread::hardware_concurrency() ? std::thread::hardware_concurrency() : 1;
  std::vector<std::thread> pool;
  // Each thread gets its own copy of `work`, but the captures are references, so all copies share
  // the counters and `result`.
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
  // The threads use locals of this function, so they must all end before the totals are read and
  // before it returns.
  for (std::thread& thread : pool) thread.join();
  result.checked = checked;
  result.skipped = skipped;
  result.differed = differed;
  result.differed_from_exact = differed_from_exact;
  result.differed_from_library = differed_from_library;
  return result;
}

}  // namespace cvrisk::check

namespace {

constexpr std::uint64_t kRandomPatterns = 4'000'000;
constexpr std::uint64_t kWholeLimit = 1 << 24;  // every whole number up to here is a single
constexpr int kAroundPowerOfTen = 512;

// The pattern depends on the index alone, so each run checks the same sample. Different indexes
// may give the same pattern, because the result is cut to its low 32 bits.
std::uint32_t random_pattern(std::uint64_t index) {
  // splitmix64: stateless, so any thread can compute any element of the sample.
  std::uint64_t z = index * 0x9E3779B97F4A7C15ULL + 0x5EED;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return static_cast<std::uint32_t>(z ^ (z >> 31));
}

std::vector<std::uint32_t> around_powers_of_ten() {
  std::vector<std::uint32_t> patterns;
  // The range of powers a single can hold: 1e-45 rounds to the smallest subnormal, pattern 1, and
  // 1e38 is still finite.
  for (int exponent = -45; exponent <= 38; ++exponent) {
    const float power = std::pow(10.0f, static_cast<float>(exponent));
    const std::uint32_t centre = std::bit_cast<std::uint32_t>(power);
    for (int offset = -kAroundPowerOfTen; offset < kAroundPowerOfTen; ++offset) {
      // Neighbouring patterns are neighbouring singles. Near the smallest powers the unsigned sum
      // wraps: centre 1 with offset -512 gives 0xFFFFFE01, a NaN, which check_patterns counts as
      // skipped.
      const std::uint32_t pattern = centre + static_cast<std::uint32_t>(offset);
      patterns.push_back(pattern);
      // Setting the sign bit gives the negative of the same value.
      patterns.push_back(pattern | 0x80000000u);
    }
  }
  return patterns;
}

void merge(cvrisk::check::CheckResult& total, const cvrisk::check::CheckResult& part) {
  total.checked += part.checked;
  total.skipped += part.skipped;
  total.differed += part.differed;
  total.differed_from_exact += part.differed_from_exact;
  total.differed_from_library += part.differed_from_library;
  for (const auto& difference : part.first_differences) {
    // Each part may bring up to 10 differences of its own, so the limit is applied again here;
    // parts merged earlier take the places first.
    if (total.first_differences.size() < 10) total.first_differences.push_back(difference);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool all = argc > 1 && std::strcmp(argv[1], "--all") == 0;
  // Refuses a second argument or an unknown first one with status 2, which keeps a usage error
  // apart from status 1 for differences found.
  if (argc > 2 || (argc == 2 && !all)) {
    std::fprintf(stderr, "usage: %s [--all]\n", argv[0]);
    return 2;
  }
  const auto started = std::chrono::steady_clock::now();
  cvrisk::check::CheckResult result;
  if (all) {
    // The index itself is the bit pattern; it stays below 2^32, so the cast loses nothing.
    result = cvrisk::check::check_patterns(
        std::uint64_t{1} << 32, [](std::uint64_t i) { return static_cast<std::uint32_t>(i); });
  } else {
    merge(result, cvrisk::check::check_patterns(kRandomPatterns, random_pattern));
    // Two indexes for each whole number from 0 to 2^24 inclusive, the even one positive and the
    // odd one negative: 6 gives 3 and 7 gives -3. Indexes 0 and 1 give zero and negative zero,
    // which have different patterns.
    merge(result, cvrisk::check::check_patterns(2 * (kWholeLimit + 1), [](std::uint64_t i) {
            const float whole = static_cast<float>(i / 2);
            return std::bit_cast<std::uint32_t>(i % 2 == 0 ? whole : -whole);
          }));
    // The lambda below holds a reference to this vector, which the threads only read and which
    // outlives the call.
    const std::vector<std::uint32_t> near = around_powers_of_ten();
    merge(result,
          cvrisk::check::check_patterns(near.size(), [&near](std::uint64_t i) { return near[i]; }));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  std::printf(
      "%s: %llu values checked, %llu differed (%llu from the exact arithmetic, %llu from the "
      "C library), %llu infinities and NaNs skipped, %.1f s\n",
      all ? "all bit patterns" : "sample", static_cast<unsigned long long>(result.checked),
      static_cast<unsigned long long>(result.differed),
      static_cast<unsigned long long>(result.differed_from_exact),
      static_cast<unsigned long long>(result.differed_from_library),
      static_cast<unsigned long long>(result.skipped), seconds);
  for (const auto& difference : result.first_differences) {
    // Nine significant digits are enough to tell any two singles apart.
    std::printf("  0x%08x (%.9g): \"%s\"", difference.pattern,
                static_cast<double>(std::bit_cast<float>(difference.pattern)),
                difference.text.c_str());
    // Only a reference that disagrees is printed, so a line with one of them means that the other
    // gave the same text as number_text.
    if (difference.text != difference.exact) {
      std::printf(", exact arithmetic \"%s\"", difference.exact.c_str());
    }
    if (difference.text != difference.library) {
      std::printf(", C library \"%s\"", difference.library.c_str());
    }
    std::printf("\n");
  }
  // Skipped infinities and NaNs do not affect the exit status; a single differing value makes it
  // 1.
  return result.differed == 0 ? 0 : 1;
}
