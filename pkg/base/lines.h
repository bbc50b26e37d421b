// Lines of a text, split at line feeds; the one line splitter of the kernel
// table and configuration file parsers.
//
// A text in memory:
//
//   for (std::string_view line : base::Lines(text)) ...
//
// A file, line by line with bounded memory, for kernel tables and
// configuration files that can be far larger than what they are read for (a
// route table of 150,000 entries is about 20 MB):
//
//   base::Status st = base::ForEachLine(path, [&](std::string_view line) {
//     if (line == "wanted") return false;  // stop here
//     return true;                         // next line
//   });
//
// Every form gives the same lines: each without its line feed (a carriage
// return before it stays), a last line without a line feed counts, an empty
// text gives no line, and a text ending in a line feed no empty last line.
#ifndef LUMOR_PKG_BASE_LINES_H_
#define LUMOR_PKG_BASE_LINES_H_

#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "pkg/base/result.h"

namespace lumor::base {

// Takes the first line off `text` into `line`: the bytes before the first
// line feed, which is taken off too, or all of `text` when it has none (then
// `*terminated`, when given, is false). False, touching nothing, when `text`
// is empty.
inline bool NextLine(std::string_view& text, std::string_view& line,
                     bool* terminated = nullptr) {
  if (text.empty()) return false;
  const char* const begin = text.data();
  const auto* nl =
      static_cast<const char*>(std::memchr(begin, '\n', text.size()));
  if (terminated) *terminated = nl != nullptr;
  if (nl == nullptr) {
    line = text;
    text = {};
  } else {
    const auto size = static_cast<std::size_t>(nl - begin);
    line = std::string_view(begin, size);
    text = std::string_view(nl + 1, text.size() - size - 1);
  }
  return true;
}

// The lines of a text in memory, for a range-for. Views into the text.
class Lines {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string_view*;
    using reference = const std::string_view&;

    iterator() = default;
    explicit iterator(std::string_view rest) : rest_(rest) { ++*this; }
    reference operator*() const { return line_; }
    pointer operator->() const { return &line_; }
    iterator& operator++() {
      done_ = !NextLine(rest_, line_);
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(const iterator& o) const { return done_ == o.done_; }

   private:
    std::string_view rest_;
    std::string_view line_;
    bool done_ = true;
  };

  explicit Lines(std::string_view text) : text_(text) {}
  iterator begin() const { return iterator(text_); }
  iterator end() const { return iterator(); }

 private:
  std::string_view text_;
};

// The longest line handed over whole; the rest of a longer line is dropped.
inline constexpr std::size_t kMaxLineSize = 64 << 10;

// Gathers the lines of a text that arrives in pieces (the reads of a file).
// Lines within one piece are handed over where they lie; only a line that
// spans pieces is copied, and of it no more than `max_line` bytes, so the
// memory used stays bounded whatever the text holds.
class LineBuffer {
 public:
  explicit LineBuffer(std::size_t max_line = kMaxLineSize)
      : max_line_(max_line) {}

  // Calls `fn(line, cut)` for each line that `piece` completes; `cut` says
  // that the line was longer than `max_line` and is handed over cut to its
  // first `max_line` bytes. False once `fn` returned false to stop (then
  // nothing more is to be fed).
  template <typename F>
  bool Feed(std::string_view piece, F&& fn) {
    std::string_view line;
    bool terminated = false;
    while (NextLine(piece, line, &terminated)) {
      if (!terminated) {
        Append(line);
        break;
      }
      bool more;
      if (pending_) {
        Append(line);
        more = fn(std::string_view(partial_), cut_);
        partial_.clear();
        pending_ = cut_ = false;
      } else {
        const bool cut = line.size() > max_line_;
        more = fn(cut ? line.substr(0, max_line_) : line, cut);
      }
      if (!more) return false;
    }
    return true;
  }

  // At the end of the text: hands over a last line that had no line feed.
  template <typename F>
  void Finish(F&& fn) {
    if (!pending_) return;
    (void)fn(std::string_view(partial_), cut_);
    partial_.clear();
    pending_ = cut_ = false;
  }

 private:
  void Append(std::string_view part) {
    pending_ = true;
    const std::size_t room = max_line_ - partial_.size();
    if (part.size() > room) cut_ = true;
    partial_.append(part.substr(0, room));
  }

  std::size_t max_line_;
  std::string partial_;  // a line begun in an earlier piece
  bool pending_ = false;
  bool cut_ = false;
};

// A callable taking a line and saying whether to go on, borrowed for the
// length of one call: what ForEachLine is handed. Two pointers, made from the
// caller's lambda in place, where a std::function would copy the lambda's
// captures and call through its own manager.
class LineFn {
 public:
  template <typename F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, LineFn> &&
           std::is_invocable_r_v<bool, F&, std::string_view>)
      LineFn(F&& fn)  // NOLINT: made implicitly from the caller's lambda
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(fn)))),
        call_([](void* obj, std::string_view line) -> bool {
          return (*static_cast<std::remove_reference_t<F>*>(obj))(line);
        }) {}
  bool operator()(std::string_view line) const { return call_(obj_, line); }

 private:
  void* obj_;
  bool (*call_)(void*, std::string_view);
};

// Calls `fn` with each line of the regular file at `path`, in order, until
// `fn` returns false or the file ends, read through a LineBuffer of
// `max_line` (a longer line is handed over cut). Anything but a regular file
// is refused without waiting (a FIFO, a device, a socket, a directory);
// symbolic links are followed. Errors carry the errno and name the path.
Status ForEachLine(const std::string& path, LineFn fn,
                   std::size_t max_line = kMaxLineSize);

}  // namespace lumor::base

#endif  // LUMOR_PKG_BASE_LINES_H_
