#include "internal/stats/diskstats.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "internal/stats/proc_fields.h"
#include "pkg/base/integer.h"
#include "pkg/base/lines.h"

namespace lumor::stats {

namespace {

// A device in a block: bytes read, bytes written and the name's length as
// variable-length numbers (seven bits a byte, lowest first, the high bit set
// on every byte but the last: a counter of a few gigabytes takes five bytes,
// not eight), then the name.
constexpr std::size_t kMaxHeader = 3 * 10;

char* PutNumber(char* p, std::uint64_t v) {
  for (; v >= 0x80; v >>= 7) *p++ = static_cast<char>(v | 0x80);
  *p++ = static_cast<char>(v);
  return p;
}

const char* GetNumber(const char* p, std::uint64_t& v) {
  v = 0;
  for (unsigned shift = 0;; shift += 7) {
    const auto b = static_cast<unsigned char>(*p++);
    v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    if (b < 0x80) return p;
  }
}

// The blocks double from the first, which holds a small machine's devices,
// to the largest, of which a 10,000-device reading takes about ten; all come
// from the heap's free space.
constexpr std::size_t kFirstBlockBytes = 1024;
constexpr std::size_t kBlockBytes = 16384;

}  // namespace

DiskReading::Device DiskReading::Iterator::operator*() const {
  const char* p = reading_->blocks_[block_].bytes.get() + at_;
  Device d;
  std::uint64_t name_size;
  p = GetNumber(p, d.counters.read_bytes);
  p = GetNumber(p, d.counters.write_bytes);
  p = GetNumber(p, name_size);
  d.name = std::string_view(p, name_size);
  return d;
}

DiskReading::Iterator& DiskReading::Iterator::operator++() {
  const char* const start = reading_->blocks_[block_].bytes.get();
  const char* p = start + at_;
  std::uint64_t v;
  p = GetNumber(p, v);
  p = GetNumber(p, v);
  p = GetNumber(p, v);
  at_ = static_cast<std::size_t>(p - start) + v;
  if (at_ == reading_->blocks_[block_].used) {
    ++block_;
    at_ = 0;
  }
  return *this;
}

void DiskReading::clear() {
  for (std::size_t i = 0; i < blocksUsed_; ++i) blocks_[i].used = 0;
  blocksUsed_ = 0;
  size_ = 0;
}

void DiskReading::add(std::string_view name, DiskCounters c) {
  char header[kMaxHeader];
  char* end = PutNumber(header, c.read_bytes);
  end = PutNumber(end, c.write_bytes);
  end = PutNumber(end, name.size());
  const auto header_size = static_cast<std::size_t>(end - header);
  const std::size_t need = header_size + name.size();
  if (blocksUsed_ == 0 ||
      blocks_[blocksUsed_ - 1].capacity - blocks_[blocksUsed_ - 1].used <
          need) {
    // The next block, kept from an earlier reading when it is big enough.
    if (blocksUsed_ == blocks_.size()) blocks_.emplace_back();
    Block& b = blocks_[blocksUsed_];
    if (b.capacity < need) {
      const std::size_t doubled =
          blocksUsed_ < 4 ? kFirstBlockBytes << blocksUsed_ : kBlockBytes;
      b.capacity = std::max(doubled, need);
      b.bytes = std::make_unique_for_overwrite<char[]>(b.capacity);
    }
    ++blocksUsed_;
  }
  Block& b = blocks_[blocksUsed_ - 1];
  char* p = b.bytes.get() + b.used;
  std::memcpy(p, header, header_size);
  std::memcpy(p + header_size, name.data(), name.size());
  b.used += need;
  ++size_;
}

namespace {

constexpr size_t kMinFields = 14;
constexpr size_t kCounters = 11;  // fields 4 to 14
constexpr std::uint64_t kSectorBytes = 512;

// Adds the device of one row to `out`, if it counts; the error that fails
// the reading otherwise.
std::optional<base::Error> addRow(std::string_view line, DiskReading& out) {
  // Major, minor and the name: the first three white-space separated fields
  // (the name empty when the row has fewer).
  const char* p = line.data();
  const char* const end = p + line.size();
  std::string_view name;
  for (int i = 0; i < 3; ++i) {
    while (p != end && base::IsAsciiSpace(*p)) ++p;
    const char* const start = p;
    while (p != end && !base::IsAsciiSpace(*p)) ++p;
    name = std::string_view(start, static_cast<size_t>(p - start));
  }
  if (name.empty()) return std::nullopt;  // fewer than 14 fields
  std::uint64_t c[kCounters];
  bool any = false;
  // The kernel's form, read in one pass: eleven counters of digits after
  // single spaces (at most 19 digits each, so that none can overflow).
  {
    size_t n = 0;
    for (; n < kCounters; ++n) {
      if (p == end || *p != ' ') break;
      ++p;
      const char* const start = p;
      std::uint64_t v = 0;
      while (p != end && static_cast<unsigned char>(*p - '0') < 10) {
        v = v * 10 + static_cast<std::uint64_t>(*p - '0');
        ++p;
      }
      if (p == start || p - start > 19 || (p != end && *p != ' ')) break;
      c[n] = v;
      any = any || v != 0;
    }
    if (n == kCounters) {
      // c[2] is field 6 (sectors read), c[6] is field 10 (sectors written).
      if (any) out.add(name, {c[2] * kSectorBytes, c[6] * kSectorBytes});
      return std::nullopt;
    }
    any = false;
  }
  // Anything else, field by field (fields past 14 are not looked at).
  std::vector<std::string_view> f = SplitFields(line);
  if (f.size() < kMinFields) return std::nullopt;
  for (size_t i = 0; i < kCounters; ++i) {
    auto v = base::ParseInt<std::uint64_t>(f[3 + i], base::IntSyntax::kDigits);
    if (!v.ok()) {
      return base::Error::New("/proc/diskstats: device " + std::string(f[2]) +
                              ": bad counter in field " +
                              std::to_string(4 + i) + " \"" +
                              std::string(f[3 + i]) + "\"");
    }
    c[i] = v.value;
    any = any || v.value != 0;
  }
  if (any) out.add(f[2], {c[2] * kSectorBytes, c[6] * kSectorBytes});
  return std::nullopt;
}

}  // namespace

base::Result<DiskReading> ParseDiskStats(std::string_view text) {
  DiskReading out;
  for (std::string_view line : base::Lines(text)) {
    if (auto err = addRow(line, out)) return *err;
  }
  return out;
}

base::Status ReadDiskStats(const base::Root& root, DiskReading& out) {
  out.clear();
  std::optional<base::Error> err;
  base::Status read = base::ForEachLine(root.Path("/proc/diskstats"),
                                        [&](std::string_view line) {
                                          err = addRow(line, out);
                                          return !err;
                                        });
  if (!read) return read.error();
  if (err) return *err;
  return {};
}

}  // namespace lumor::stats
