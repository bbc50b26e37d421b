// Per-device disk counters from /proc/diskstats.
#ifndef LUMOR_INTERNAL_STATS_DISKSTATS_H_
#define LUMOR_INTERNAL_STATS_DISKSTATS_H_

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/stats/sysstat.h"
#include "pkg/base/fs.h"
#include "pkg/base/result.h"

namespace lumor::stats {

// The counted devices of one reading in file order. A large machine lists
// thousands of devices and the previous reading is kept between snapshots,
// so each device takes only what the rates need: its two counters (in as
// few bytes as their values need) and its name, packed one after another
// into blocks. A block is never moved or
// grown, and clear() keeps the blocks for the next reading, so that reading
// a large file neither copies nor reserves more than the devices kept.
class DiskReading {
 public:
  struct Device {
    std::string_view name;
    DiskCounters counters;
  };

  // The devices in the order they were added.
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Device;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Device;

    Iterator() = default;
    Device operator*() const;
    Iterator& operator++();
    Iterator operator++(int) {
      Iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const Iterator&) const = default;

   private:
    friend class DiskReading;
    Iterator(const DiskReading* r, std::size_t block, std::size_t at)
        : reading_(r), block_(block), at_(at) {}
    const DiskReading* reading_ = nullptr;
    std::size_t block_ = 0;
    std::size_t at_ = 0;  // the device's offset in its block
  };

  DiskReading() = default;
  DiskReading(DiskReading&&) = default;
  DiskReading& operator=(DiskReading&&) = default;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Iterator begin() const { return {this, 0, 0}; }
  Iterator end() const { return {this, blocksUsed_, 0}; }

  // Empties the reading, keeping its blocks for the next one.
  void clear();
  void add(std::string_view name, DiskCounters c);

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
    std::size_t used = 0;
  };
  std::vector<Block> blocks_;
  std::size_t blocksUsed_ = 0;  // the blocks holding devices, from the first
  std::size_t size_ = 0;
};

// The file's rules: one device per row, named by the third field, with
// bytes read = sectors read (field 6) x 512 and bytes written = sectors
// written (field 10) x 512. Rows with fewer than 14 fields are skipped, and
// so are rows whose eleven counters (fields 4 to 14) are all zero (devices
// that never did any I/O, such as unused loop and ram devices). A counter
// among fields 4 to 14 that is not an unsigned decimal number fails the
// whole reading. Whole disks and their partitions each give a device.

// Parses the whole of /proc/diskstats.
base::Result<DiskReading> ParseDiskStats(std::string_view text);

// Reads /proc/diskstats under `root` into `out` (its earlier contents
// replaced; on failure its contents are unspecified), a piece at a time, so
// that the memory used is that of the devices kept.
base::Status ReadDiskStats(const base::Root& root, DiskReading& out);

}  // namespace lumor::stats

#endif  // LUMOR_INTERNAL_STATS_DISKSTATS_H_
