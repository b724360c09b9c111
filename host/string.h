// String: a text of bytes whose representation is shared by reference count.
// Copying a String never allocates; a change to a shared text first makes it
// unshared. Every operation is defined for every argument: positions and
// counts outside the text are clamped, and nothing reads or writes outside it.
// The count is not atomic: a String and its copies belong to one thread.
//
// CSString is a String whose comparison ignores ASCII letter case.
#ifndef BREAKOUT_HOST_STRING_H_
#define BREAKOUT_HOST_STRING_H_

#include <ostream>
#include <string>
#include <string_view>

#include "containers/object.h"

class Serialize;

class String : public Object {
 public:
  String() : rep_(nullptr) {}
  String(const char* text);  // NOLINT: implicit, as texts are passed everywhere
  String(const char* text, int length);
  explicit String(std::string_view text);
  explicit String(char c);
  String(const String& other) : Object(other), rep_(other.rep_) {
    if (rep_) ++rep_->refs;
  }
  String(String&& other) noexcept : rep_(other.rep_) { other.rep_ = nullptr; }
  ~String() override { Release(); }

  String& operator=(const String& other) { return cpy(other); }
  String& operator=(String&& other) noexcept;
  String& cpy(const String& other);
  String& cpy(const char* text);

  // Appends the first n bytes of s (all of it when n is negative or too large).
  String& cat(const String& s, int n = -1);
  String& cat(const char* text, int n = -1);
  String& cat(std::string_view text);
  String& cat(char c);

  int length() const { return rep_ ? rep_->length : 0; }
  bool empty() const { return length() == 0; }
  // Always NUL-terminated; the text may itself hold NUL bytes.
  const char* c_str() const { return rep_ ? rep_->chars : ""; }
  std::string_view view() const { return std::string_view(c_str(), static_cast<size_t>(length())); }
  // The byte at i, or 0 outside the text.
  char operator[](int i) const { return (i >= 0 && i < length()) ? rep_->chars[i] : '\0'; }

  // Sign only: bytes compare as unsigned values, a prefix sorts first.
  int Compare(const Object& other) const override;
  int Compare(const String& other) const;
  // As Compare, with ASCII letters folded to lower case.
  int iCompare(const String& other) const;
  // Compares the first n bytes of both texts; n = -1 compares over the
  // length of other, so 0 then means this text begins with other.
  int nCompare(const String& other, int n) const;

  // Index of c at or after start (-1 if none or start outside the text).
  int strchr(char c, int start = 0) const;
  // Index of the last c at or before start; start -1 means the end.
  int strrchr(char c, int start = -1) const;

  // Keep the first / last n bytes (n clamped to 0 .. length).
  String& Left(int n);
  String& Right(int n);
  // Makes the representation unshared (and able to hold at least
  // new_length bytes when new_length >= 0); returns the writable bytes.
  char* mutate(int new_length = -1);
  // Replaces every non-overlapping occurrence, left to right; returns the count.
  int ReplaceSubString(const String& old_text, const String& new_text);

  static String IntToStr(int value);
  static String DoubleToStr(double value, int digits);
  // Optional blanks, optional sign, digits in base (2..36); stops at the
  // first other byte; 0 when there are no digits; saturates at INT_MIN/INT_MAX.
  int atoi(int base = 10) const;

  // A bucket index in 0 .. n-1 (0 for n < 1); iHash ignores ASCII case.
  static int Hash(const String& key, int n);
  static int iHash(const String& key, int n);
  static uint64_t HashBytes(std::string_view bytes);

  Serialize& SaveState(Serialize& s) const;
  Serialize& RestoreState(Serialize& s);

  std::ostream& print(std::ostream& out) const override;

  bool operator==(const String& o) const { return view() == o.view(); }
  bool operator!=(const String& o) const { return view() != o.view(); }

  // How many Strings share this representation (0 for the empty text).
  int ShareCount() const { return rep_ ? rep_->refs : 0; }

 private:
  struct Rep {
    int length;
    int capacity;  // bytes the representation can hold, without the NUL
    int refs;
    char chars[1];
  };
  static Rep* NewRep(int capacity);
  void Assign(const char* text, size_t length);
  void Release() {
    if (rep_ && --rep_->refs == 0) ::operator delete(rep_);
    rep_ = nullptr;
  }
  Rep* rep_;
};

inline std::ostream& operator<<(std::ostream& out, const String& s) {
  return out.write(s.c_str(), s.length());
}

class CSString : public String {
 public:
  using String::String;
  CSString() = default;
  CSString(const String& s) : String(s) {}  // NOLINT: implicit
  int Compare(const Object& other) const override;
  int Compare(const String& other) const { return iCompare(other); }
  static int Hash(const CSString& key, int n) { return String::iHash(key, n); }
};

#endif  // BREAKOUT_HOST_STRING_H_
