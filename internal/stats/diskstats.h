// Per-device disk counters from /proc/diskstats.
#ifndef LUMOR_INTERNAL_STATS_DISKSTATS_H_
#define LUMOR_INTERNAL_STATS_DISKSTATS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/stats/sysstat.h"
#include "pkg/base/fs.h"
#include "pkg/base/result.h"

namespace lumor::stats {

// The counted devices of one reading in file order, their names side by
// side in one buffer: a large machine lists thousands of devices, and the
// previous reading is kept between snapshots.
class DiskReading {
 public:
  struct Device {
    std::string_view name;
    DiskCounters counters;
  };

  std::size_t size() const { return devices_.size(); }
  bool empty() const { return devices_.empty(); }
  Device operator[](std::size_t i) const {
    const Entry& e = devices_[i];
    return {std::string_view(names_).substr(e.name_at, e.name_size),
            {e.read_bytes, e.write_bytes}};
  }

  // Empties the reading, keeping its memory for the next one.
  void clear() {
    devices_.clear();
    names_.clear();
  }
  void reserve(std::size_t devices, std::size_t name_bytes) {
    devices_.reserve(devices);
    names_.reserve(name_bytes);
  }
  std::size_t name_bytes() const { return names_.size(); }
  void add(std::string_view name, DiskCounters c) {
    devices_.push_back({c.read_bytes, c.write_bytes,
                        static_cast<std::uint32_t>(names_.size()),
                        static_cast<std::uint32_t>(name.size())});
    names_.append(name);
  }

 private:
  struct Entry {
    std::uint64_t read_bytes, write_bytes;
    std::uint32_t name_at, name_size;
  };
  std::vector<Entry> devices_;
  std::string names_;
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
