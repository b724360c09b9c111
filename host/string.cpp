/*
 * Keeps a text as a pointer to a counted block, null when there is nothing to hold, and does its
 * comparing, searching, hashing and number parsing on views of those bytes. Changes either write
 * in place, when the count is 1 and the block has room, or build a new block and drop the old
 * reference through Release. Since arguments may point into the text being changed, new contents
 * are completed before the old block is let go. Hashing mixes eight bytes at a time and then
 * scales the result to a bucket index.
 */
#include "host/string.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/serialize.h"

namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

int CompareBytes(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  int r = n ? std::memcmp(a.data(), b.data(), n) : 0;  // memcmp is unsigned
  if (r != 0) return Sign(r);
  return (a.size() > b.size()) - (a.size() < b.size());
}

// FoldWord must fold the same bytes as this, or texts equal under iCompare could get different
// iHash values.
unsigned char Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// A 64-bit mix of 8-byte words (multiply, rotate, xor), then a final avalanche.
uint64_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// Bit 5 set in every byte of w that is in 'A'..'Z'.
uint64_t FoldWord(uint64_t w) {
  const uint64_t hi = w & 0x8080808080808080ULL;
  const uint64_t x = w & ~0x8080808080808080ULL;
  // With the high bits cleared no byte sum passes 0xff, so nothing carries into the next byte: 'A'
  // is 0x41 + 0x3f = 0x80, '@' gives 0x7f.
  const uint64_t ge_a = x + 0x3f3f3f3f3f3f3f3fULL;  // byte >= 'A' sets bit 7
  // 'Z' is 0x5a + 0x25 = 0x7f and stays below bit 7; '[' reaches 0x80.
  const uint64_t gt_z = x + 0x2525252525252525ULL;  // byte >  'Z' sets bit 7
  // Bytes that had their high bit set are dropped here: 0xc1 would otherwise pass for 'A'. The
  // shift below turns the 0x80 mark into 0x20, making 0x41 into 0x61.
  const uint64_t upper = (ge_a & ~gt_z & ~hi) & 0x8080808080808080ULL;
  return w | upper >> 2;
}

template <bool kFold>
uint64_t HashImpl(const char* p, size_t n) {
  const size_t whole = n;
  const uint64_t kMul = 0x9e3779b97f4a7c15ULL;
  // The length goes into the seed because the tail is padded with zeros: "a" and "a" followed by a
  // NUL have the same tail word and differ only here.
  uint64_t h = 0x243f6a8885a308d3ULL ^ (n * kMul);
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if (kFold) w = FoldWord(w);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  // The last n < 8 bytes as a little-endian word (zero above them): from a
  // load that ends with them where the text is that long, else from two
  // overlapping ones, or bytes.
  uint64_t tail = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (n > 0 && whole >= 8) {
    // The load starts among bytes already hashed, and the shift throws those out. With n = 3 it
    // begins 5 bytes before p and shifts right by 40 bits.
    std::memcpy(&tail, p + n - 8, 8);
    tail >>= 8 * (8 - n);
  } else if (n >= 4) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    // For n = 6, hi holds bytes 2 to 5 and moves up 16 bits. Bytes 2 and 3 come from both loads
    // with equal values, so the OR leaves them unchanged.
    tail = lo | static_cast<uint64_t>(hi) << (8 * (n - 4));
  } else
#endif
  {
    for (size_t i = 0; i < n; ++i)
      tail |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  }
  if (kFold) tail = FoldWord(tail);
  h = (h ^ tail) * kMul;
  return Mix(h);
}

// The upper half of h is below 2^32, so the product shifted down stays below n: an upper half of
// 0x80000000 with n = 10 gives 5.
int Reduce(uint64_t h, int n) {
  if (n < 1) return 0;
  // Multiply-shift maps the high bits evenly onto 0 .. n-1.
  return static_cast<int>(((h >> 32) * static_cast<uint64_t>(n)) >> 32);
}

}  // namespace

// Header and bytes share one raw allocation, with one byte beyond capacity for the NUL. It must
// come from ::operator new, as Release frees it with ::operator delete.
String::Rep* String::NewRep(int capacity) {
  Rep* r =
      static_cast<Rep*>(::operator new(offsetof(Rep, chars) + static_cast<size_t>(capacity) + 1));
  r->length = 0;
  r->capacity = capacity;
  r->refs = 1;
  r->chars[0] = '\0';
  return r;
}

// Releases before it copies, so text must not lie in this String's own block. The constructors
// call it with rep_ still null.
void String::Assign(const char* text, size_t length) {
  if (length > static_cast<size_t>(INT_MAX - 64)) std::abort();  // beyond any text we keep
  Release();
  if (length == 0) return;
  rep_ = NewRep(static_cast<int>(length));
  std::memcpy(rep_->chars, text, length);
  rep_->chars[length] = '\0';
  rep_->length = static_cast<int>(length);
}

String::String(const char* text) : rep_(nullptr) {
  if (text) Assign(text, std::strlen(text));
}

String::String(const char* text, int length) : rep_(nullptr) {
  if (text && length > 0) Assign(text, static_cast<size_t>(length));
}

String::String(std::string_view text) : rep_(nullptr) { Assign(text.data(), text.size()); }

String::String(char c) : rep_(nullptr) { Assign(&c, 1); }

String& String::operator=(String&& other) noexcept {
  if (this != &other) {
    Release();
    rep_ = other.rep_;
    other.rep_ = nullptr;
  }
  return *this;
}

String& String::cpy(const String& other) {
  // Equal pointers cover self-assignment and texts already shared; the count is then right as it
  // is.
  if (rep_ != other.rep_) {
    Rep* r = other.rep_;
    if (r) ++r->refs;
    Release();
    rep_ = r;
  }
  return *this;
}

String& String::cpy(const char* text) {
  // The copy is made first because text may point into this String's own bytes, which the
  // assignment can free.
  String t(text);
  return *this = std::move(t);
}

// Leaves the length as it was, so a caller that writes past it must set length and the closing NUL
// itself. The pointer holds until the next change to this String.
char* String::mutate(int new_length) {
  int len = length();
  int need = new_length > len ? new_length : len;
  if (rep_ && rep_->refs == 1 && rep_->capacity >= need) return rep_->chars;
  // Nothing to hold, so nothing is allocated. The result may be the literal behind c_str() and
  // must not be written to.
  if (need == 0) return const_cast<char*>(c_str());
  int cap = need;
  // Growth by half keeps a run of small appends from copying the text each time: a need of 10
  // reserves 10 + 5 + 16 = 31. Unsharing without growth takes the exact size.
  if (rep_ && new_length > len) {
    // Growing: leave room for further appends.
    int64_t grown = static_cast<int64_t>(need) + need / 2 + 16;
    cap = grown > INT_MAX - 64 ? INT_MAX - 64 : static_cast<int>(grown);
  }
  Rep* r = NewRep(cap);
  if (len) std::memcpy(r->chars, rep_->chars, static_cast<size_t>(len));
  r->chars[len] = '\0';
  r->length = len;
  Release();
  rep_ = r;
  return rep_->chars;
}

String& String::cat(std::string_view text) {
  if (text.empty()) return *this;
  int len = length();
  // Written as a subtraction so that the sum is formed only once it is known to fit an int.
  if (text.size() > static_cast<size_t>(INT_MAX - 64 - len)) std::abort();
  int total = len + static_cast<int>(text.size());
  if (rep_ && rep_->refs == 1 && rep_->capacity >= total) {
    // Room left in our own representation: append in place.
    std::memmove(rep_->chars + len, text.data(), text.size());
    rep_->length = total;
    rep_->chars[total] = '\0';
    return *this;
  }
  // text may point into our own representation; keep it alive while copying.
  String keep(*this);
  // Holding keep makes the count of an existing block at least 2, so mutate moves to a new block
  // and the one text may point into lives until the return.
  char* p = mutate(total);
  std::memmove(p + len, text.data(), text.size());
  rep_->length = total;
  rep_->chars[total] = '\0';
  return *this;
}

String& String::cat(const String& s, int n) {
  std::string_view v = s.view();
  if (n >= 0 && static_cast<size_t>(n) < v.size()) v = v.substr(0, static_cast<size_t>(n));
  // When s is this String, the extra reference also rules out the in-place append and forces the
  // copying path.
  String keep(s);
  return cat(v);
}

String& String::cat(const char* text, int n) {
  if (!text) return *this;
  // The length is measured up to the NUL before n applies, so text needs its terminator even when
  // n is small.
  std::string_view v(text);
  if (n >= 0 && static_cast<size_t>(n) < v.size()) v = v.substr(0, static_cast<size_t>(n));
  return cat(v);
}

String& String::cat(char c) { return cat(std::string_view(&c, 1)); }

int String::Compare(const Object& other) const {
  // The cast is unchecked: other must really be a String.
  return Compare(static_cast<const String&>(other));
}

int String::Compare(const String& other) const { return CompareBytes(view(), other.view()); }

int String::iCompare(const String& other) const {
  std::string_view a = view(), b = other.view();
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = Fold(static_cast<unsigned char>(a[i]));
    unsigned char y = Fold(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return (a.size() > b.size()) - (a.size() < b.size());
}

int String::nCompare(const String& other, int n) const {
  // A negative n makes this a prefix test: "/docs/x" against "/docs/" is cut to six bytes and
  // gives 0, while "/do" stays shorter and gives -1.
  if (n < 0) n = other.length();
  std::string_view a = view(), b = other.view();
  size_t m = static_cast<size_t>(n);
  if (a.size() > m) a = a.substr(0, m);
  if (b.size() > m) b = b.substr(0, m);
  return CompareBytes(a, b);
}

int String::strchr(char c, int start) const {
  int len = length();
  // Past this test the text is not empty, so rep_ is not null.
  if (start < 0 || start >= len) return -1;
  const void* p = std::memchr(rep_->chars + start, static_cast<unsigned char>(c),
                              static_cast<size_t>(len - start));
  return p ? static_cast<int>(static_cast<const char*>(p) - rep_->chars) : -1;
}

int String::strrchr(char c, int start) const {
  int len = length();
  if (len == 0) return -1;
  // A start beyond the end means the last byte here, whereas strchr finds nothing from such a
  // start.
  if (start == -1 || start >= len) start = len - 1;
  if (start < 0) return -1;
  for (int i = start; i >= 0; --i) {
    if (rep_->chars[i] == c) return i;
  }
  return -1;
}

String& String::Left(int n) {
  int len = length();
  if (n >= len) return *this;
  if (n <= 0) {
    Release();
    return *this;
  }
  // A sole owner just moves the terminator and keeps its capacity; a shared block must stay whole
  // for its other holders.
  if (rep_->refs == 1) {
    rep_->length = n;
    rep_->chars[n] = '\0';
  } else {
    String t(rep_->chars, n);
    *this = std::move(t);
  }
  return *this;
}

String& String::Right(int n) {
  int len = length();
  if (n >= len) return *this;
  if (n <= 0) {
    Release();
    return *this;
  }
  // Copies even when unshared, since the kept bytes have to move to the front of a block.
  String t(rep_->chars + (len - n), n);
  *this = std::move(t);
  return *this;
}

int String::ReplaceSubString(const String& old_text, const String& new_text) {
  std::string_view s = view(), o = old_text.view(), r = new_text.view();
  // An empty old_text would match at every position without moving forward, so it counts as no
  // match.
  if (o.empty() || s.size() < o.size()) return 0;
  size_t pos = s.find(o);
  if (pos == std::string_view::npos) return 0;
  std::string out;
  int count = 0;
  size_t from = 0;
  while (pos != std::string_view::npos) {
    out.append(s.substr(from, pos - from));
    out.append(r);
    from = pos + o.size();
    ++count;
    // Searching resumes after the replaced piece in the old text, so inserted text is not matched
    // again: "aaa" with "aa" to "b" gives "ba".
    pos = s.find(o, from);
  }
  out.append(s.substr(from));
  String t(out);
  *this = std::move(t);
  return count;
}

String String::IntToStr(int value) {
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, "%d", value);
  return String(buf, n);
}

String String::DoubleToStr(double value, int digits) {
  if (digits < 0) digits = 0;
  if (digits > 17) digits = 17;
  // Large enough for the greatest double: 309 digits, a sign, a point and 17 decimals come to 328
  // characters.
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, "%.*f", digits, value);
  if (n < 0) return String();
  if (n >= static_cast<int>(sizeof buf)) n = sizeof buf - 1;
  return String(buf, n);
}

int String::atoi(int base) const {
  if (base < 2 || base > 36) return 0;
  std::string_view s = view();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' ||
                          s[i] == '\f' || s[i] == '\v')) {
    ++i;
  }
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  int64_t value = 0;
  // Digits add up as a positive magnitude, so the negative limit is one larger, 2147483648, and
  // INT_MIN is reached exactly.
  const int64_t limit = negative ? -static_cast<int64_t>(INT_MIN) : INT_MAX;
  for (; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'z')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z')
      d = c - 'A' + 10;
    else
      break;
    // A letter too large for the base ends the number like other foreign bytes: "17x" in base 10
    // stops at x, whose digit would be 33.
    if (d >= base) break;
    value = value * base + d;
    if (value > limit) value = limit;  // saturate, and keep value small
  }
  return static_cast<int>(negative ? -value : value);
}

// Whole words are loaded in the machine's byte order, so for texts of eight bytes or more the
// value can differ between machines.
uint64_t String::HashBytes(std::string_view bytes) {
  return HashImpl<false>(bytes.data(), bytes.size());
}

int String::Hash(const String& key, int n) {
  return Reduce(HashImpl<false>(key.c_str(), static_cast<size_t>(key.length())), n);
}

int String::iHash(const String& key, int n) {
  return Reduce(HashImpl<true>(key.c_str(), static_cast<size_t>(key.length())), n);
}

Serialize& String::SaveState(Serialize& s) const {
  return s.Write(Serialize::kTagString, c_str(), static_cast<unsigned int>(length()));
}

Serialize& String::RestoreState(Serialize& s) {
  std::string_view v;
  s.ReadVariable(Serialize::kTagString, &v);
  // After a failed read v is empty, so the old text is replaced by an empty one. The bytes are
  // copied, so the String does not depend on the stream's lifetime.
  String t(v);
  *this = std::move(t);
  return s;
}

std::ostream& String::print(std::ostream& out) const { return out << *this; }

// Overrides the virtual form so that a comparison through an Object reference ignores case just as
// the direct overload does.
int CSString::Compare(const Object& other) const {
  return iCompare(static_cast<const String&>(other));
}
