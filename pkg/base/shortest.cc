#include "pkg/base/shortest.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace lumor::base {

namespace {

// An unsigned integer of up to 1280 bits. The conversion below never needs
// more than 1090: its largest figure is ten times the scale of the smallest
// subnormal (2^1076) or of the largest double (4 * 10^309 < 2^1030).
class Big {
 public:
  explicit Big(std::uint64_t v = 0) {  // NOLINT: w_ is filled as needed
    while (v != 0) {
      w_[n_++] = static_cast<std::uint32_t>(v);
      v >>= 32;
    }
  }

  Big(const Big&) = delete;
  Big& operator=(const Big&) = delete;

  void Assign(const Big& o) {
    n_ = o.n_;
    std::memcpy(w_, o.w_, static_cast<std::size_t>(n_) * sizeof w_[0]);
  }

  void MulSmall(std::uint32_t m) {
    std::uint64_t carry = 0;
    for (int i = 0; i < n_; ++i) {
      const std::uint64_t p = std::uint64_t{w_[i]} * m + carry;
      w_[i] = static_cast<std::uint32_t>(p);
      carry = p >> 32;
    }
    if (carry != 0) w_[n_++] = static_cast<std::uint32_t>(carry);
  }

  void MulPow10(int k) {
    static constexpr std::uint32_t kPow10[] = {
        1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
    for (; k >= 9; k -= 9) MulSmall(1000000000);
    if (k > 0) MulSmall(kPow10[k]);
  }

  void ShiftLeft(int bits) {
    if (n_ == 0) return;
    const int limbs = bits / 32;
    const int rest = bits % 32;
    if (rest != 0) {
      std::uint32_t carry = 0;
      for (int i = 0; i < n_; ++i) {
        const std::uint32_t x = w_[i];
        w_[i] = (x << rest) | carry;
        carry = x >> (32 - rest);
      }
      if (carry != 0) w_[n_++] = carry;
    }
    if (limbs != 0) {
      std::memmove(w_ + limbs, w_, static_cast<std::size_t>(n_) * sizeof w_[0]);
      std::memset(w_, 0, static_cast<std::size_t>(limbs) * sizeof w_[0]);
      n_ += limbs;
    }
  }

  void Add(const Big& o) {
    const int n = std::max(n_, o.n_);
    std::uint64_t carry = 0;
    for (int i = 0; i < n; ++i) {
      const std::uint64_t sum = std::uint64_t{i < n_ ? w_[i] : 0u} +
                                (i < o.n_ ? o.w_[i] : 0u) + carry;
      w_[i] = static_cast<std::uint32_t>(sum);
      carry = sum >> 32;
    }
    n_ = n;
    if (carry != 0) w_[n_++] = 1;
  }

  // *this -= q * o, where q * o <= *this.
  void SubMul(const Big& o, std::uint32_t q) {
    std::uint64_t carry = 0;
    for (int i = 0; i < n_; ++i) {
      const std::uint64_t p =
          std::uint64_t{i < o.n_ ? o.w_[i] : 0u} * q + carry;
      const auto low = static_cast<std::uint32_t>(p);
      carry = (p >> 32) + (w_[i] < low ? 1 : 0);
      w_[i] -= low;
    }
    while (n_ > 0 && w_[n_ - 1] == 0) --n_;
  }

  // *this -= o, where o <= *this.
  void Sub(const Big& o) {
    std::uint64_t borrow = 0;
    for (int i = 0; i < n_; ++i) {
      const std::uint64_t d =
          std::uint64_t{w_[i]} - (i < o.n_ ? o.w_[i] : 0u) - borrow;
      w_[i] = static_cast<std::uint32_t>(d);
      borrow = d >> 63;
    }
    while (n_ > 0 && w_[n_ - 1] == 0) --n_;
  }

  // The quotient of *this by o, where *this < 10 * o, and *this becomes the
  // remainder. A first guess from the leading limbs never exceeds the
  // quotient; what it leaves is taken off one o at a time.
  int DivSmallQuotient(const Big& o) {
    int q = 0;
    if (o.n_ > 0 && n_ >= o.n_) {
      const int t = o.n_ - 1;
      const std::uint64_t top =
          (n_ > o.n_ ? std::uint64_t{w_[t + 1]} << 32 : 0) | w_[t];
      const std::uint64_t guess = top / (std::uint64_t{o.w_[t]} + 1);
      if (guess > 0) {
        q = static_cast<int>(std::min<std::uint64_t>(guess, 9));
        SubMul(o, static_cast<std::uint32_t>(q));
      }
    }
    while (Compare(*this, o) >= 0) {
      Sub(o);
      ++q;
    }
    return q;
  }

  friend int Compare(const Big& a, const Big& b) {
    if (a.n_ != b.n_) return a.n_ < b.n_ ? -1 : 1;
    for (int i = a.n_ - 1; i >= 0; --i) {
      if (a.w_[i] != b.w_[i]) return a.w_[i] < b.w_[i] ? -1 : 1;
    }
    return 0;
  }

 private:
  // Only the first n_ limbs are ever read; the rest stay uninitialised so
  // that copies and temporaries cost nothing beyond the used limbs.
  std::uint32_t w_[40];
  int n_ = 0;
};

int CompareSum(const Big& a, const Big& b, const Big& c) {
  Big sum;
  sum.Assign(a);
  sum.Add(b);
  return Compare(sum, c);
}

}  // namespace

// The free-format algorithm of Steele & White as refined by Burger & Dybvig
// ("Printing floating-point numbers quickly and accurately", 1996), in exact
// integer arithmetic: v = r / s, and the doubles next to v lie m- below and
// m+ above it (halfway to them is where reading back stops giving v).
// Digits are produced until the number so far, or the one with its last
// digit raised, lies inside that interval; the closer of the two is taken.
// An exact tie between them cannot occur for binary doubles.
ShortestDecimal Shortest(double v) {
  ShortestDecimal out{};
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  if (biased == 0 && fraction == 0) {
    out.digits[0] = '0';
    out.count = 1;
    return out;
  }

  // v = f * 2^e; subnormals share the exponent of the smallest normal.
  const std::uint64_t f =
      biased == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
  const int e = (biased == 0 ? 1 : biased) - 1075;
  // Round-to-nearest-even reads the ends of the interval back as v when
  // v's significand is even.
  const bool ends_in = (f & 1) == 0;
  // At a power of two the double below is half as far as the one above
  // (except at the smallest normal, below which the spacing stays).
  const bool narrow_below = fraction == 0 && biased > 1;

  Big r(f), s(1), m_plus(1), m_minus(1);
  if (e >= 0) {
    r.ShiftLeft(e + (narrow_below ? 2 : 1));
    s.Assign(Big(narrow_below ? 4 : 2));
    m_plus.ShiftLeft(e + (narrow_below ? 1 : 0));
    m_minus.ShiftLeft(e);
  } else {
    r.ShiftLeft(narrow_below ? 2 : 1);
    s.ShiftLeft(-e + (narrow_below ? 2 : 1));
    if (narrow_below) m_plus.Assign(Big(2));
  }

  // k: the decimal exponent with 10^(k-1) <= v < 10^k, estimated from the
  // binary exponent (never too high) and then raised until the top of the
  // interval lies below 10^k.
  const int log2_floor = e + 63 - std::countl_zero(f);
  int k =
      static_cast<int>(std::ceil(log2_floor * 0.30102999566398119521 - 1e-10));
  if (k >= 0) {
    s.MulPow10(k);
  } else {
    r.MulPow10(-k);
    m_plus.MulPow10(-k);
    m_minus.MulPow10(-k);
  }
  for (;;) {
    const int c = CompareSum(r, m_plus, s);
    if (c < 0 || (c == 0 && !ends_in)) break;
    s.MulSmall(10);
    ++k;
  }

  int n = 0;
  while (n < static_cast<int>(sizeof out.digits)) {
    r.MulSmall(10);
    m_plus.MulSmall(10);
    m_minus.MulSmall(10);
    int d = r.DivSmallQuotient(s);
    const int low_cmp = Compare(r, m_minus);
    const bool low = low_cmp < 0 || (low_cmp == 0 && ends_in);
    const int high_cmp = CompareSum(r, m_plus, s);
    const bool high = high_cmp > 0 || (high_cmp == 0 && ends_in);
    if (!low && !high) {
      out.digits[n++] = static_cast<char>('0' + d);
      continue;
    }
    if (low && high) {
      Big twice;
      twice.Assign(r);
      twice.ShiftLeft(1);
      const int c = Compare(twice, s);
      if (c > 0 || (c == 0 && d % 2 == 1)) ++d;
    } else if (high) {
      ++d;
    }
    out.digits[n++] = static_cast<char>('0' + d);
    break;
  }
  out.count = n;
  out.exponent = k - 1;
  return out;
}

void AppendPlain(std::string& out, const ShortestDecimal& d) {
  const auto count = static_cast<std::size_t>(d.count);
  if (d.exponent < 0) {
    out.append("0.").append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out.append(d.digits, count);
    return;
  }
  const auto int_len = static_cast<std::size_t>(d.exponent) + 1;
  if (count <= int_len) {
    out.append(d.digits, count).append(int_len - count, '0');
  } else {
    out.append(d.digits, int_len).push_back('.');
    out.append(d.digits + int_len, count - int_len);
  }
}

void AppendExponentForm(std::string& out, const ShortestDecimal& d,
                        int min_exponent_digits) {
  out.push_back(d.digits[0]);
  if (d.count > 1) {
    out.push_back('.');
    out.append(d.digits + 1, static_cast<std::size_t>(d.count - 1));
  }
  out.push_back('e');
  out.push_back(d.exponent < 0 ? '-' : '+');
  // At most three digits: decimal exponents of doubles lie in [-324, 308].
  const int mag = d.exponent < 0 ? -d.exponent : d.exponent;
  const char text[3] = {static_cast<char>('0' + mag / 100),
                        static_cast<char>('0' + mag / 10 % 10),
                        static_cast<char>('0' + mag % 10)};
  const int len = mag >= 100 ? 3 : mag >= 10 ? 2 : 1;
  for (int i = len; i < min_exponent_digits; ++i) out.push_back('0');
  out.append(text + 3 - len, static_cast<std::size_t>(len));
}

}  // namespace lumor::base
