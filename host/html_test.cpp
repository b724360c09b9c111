#include "host/html.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

TEST(Html, EscapesEveryCharacterThatCanEndAnAttribute) {
  EXPECT_EQ(html::Escape(String("<a href='x'>\"&\"</a>")),
            String("&lt;a href=&#39;x&#39;&gt;&quot;&amp;&quot;&lt;/a&gt;"));
  String plain("/plain/path.html");
  String same = html::Escape(plain);
  EXPECT_EQ(same.c_str(), plain.c_str());  // nothing to escape: shared, not copied
}

// Texts of every length up to a few words, special bytes at every place
// (alone, in runs, next to word edges), through each way of escaping.
TEST(Html, EveryWayOfEscapingAgreesWithTheReferences) {
  auto reference = [](const std::string& text) {
    std::string out;
    for (char c : text) {
      switch (c) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&quot;";
          break;
        case '\'':
          out += "&#39;";
          break;
        case '\0':
          out += "\xEF\xBF\xBD";
          break;  // U+FFFD
        default:
          out += c;
      }
    }
    return out;
  };
  const char alphabet[] = "ab/.?=&<>\"'\x80\xff%\0";
  std::mt19937 random(5);
  for (int round = 0; round < 3000; ++round) {
    // Plain letters with now and then one byte from the alphabet, or the
    // alphabet throughout.
    std::string text(random() % 40, 'x');
    const unsigned every = round % 3 == 0 ? 1 : 5 + random() % 20;
    for (char& c : text) {
      c = random() % every == 0 ? alphabet[random() % (sizeof alphabet - 1)]
                                : static_cast<char>('a' + random() % 26);
    }
    const std::string want = reference(text);
    std::string appended;
    html::AppendEscaped(&appended, text);
    EXPECT_EQ(appended, want);
    std::string buffer(text.size() * html::kMaxReference, '\0');
    char* end = html::EscapeTo(&buffer[0], text);
    EXPECT_EQ(std::string(&buffer[0], end), want);
    EXPECT_EQ(std::string(html::Escape(String(std::string_view(text))).view()), want);
  }
}

// Texts longer than one step of the escaper, with a special byte at every
// place around its step edges, or none: written where the room is exactly
// what the escaper may use.
TEST(Html, LongTextsEscapeByteForByte) {
  for (size_t size : {15u, 16u, 17u, 31u, 32u, 33u, 47u, 48u, 64u, 100u}) {
    for (size_t at = 0; at <= size; ++at) {  // at == size: no special byte
      std::string text(size, 'q');
      if (at < size) text[at] = "&<>\"'\0"[at % 6];
      const char* const references[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&#39;", "\xEF\xBF\xBD"};
      const std::string want =
          at < size ? text.substr(0, at) + references[at % 6] + text.substr(at + 1) : text;
      std::string buffer(size * html::kMaxReference, '\0');
      char* end = html::EscapeTo(&buffer[0], text);
      EXPECT_EQ(std::string(&buffer[0], end), want) << size << " " << at;
      std::string appended;
      html::AppendEscaped(&appended, text);
      EXPECT_EQ(appended, want) << size << " " << at;
    }
  }
}

// A NUL byte is never written raw, at any place of a short text or a long
// one, in text and in a link alike.
TEST(Html, NulBecomesTheReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  for (size_t size = 1; size <= 40; ++size) {
    for (size_t at = 0; at < size; ++at) {
      std::string text(size, 'n');
      text[at] = '\0';
      const std::string want = text.substr(0, at) + fffd + text.substr(at + 1);
      std::string buffer(size * html::kMaxReference, '\0');
      EXPECT_EQ(std::string(&buffer[0], html::EscapeTo(&buffer[0], text)), want)
          << size << " " << at;
      EXPECT_EQ(std::string(html::Escape(String(std::string_view(text))).view()), want);
      EXPECT_EQ(std::string(html::Href(String(std::string_view("/" + text))).view()), "/" + want);
    }
  }
}

TEST(Html, OnlySafeLinkTargetsSurvive) {
  struct Case {
    const char* target;
    const char* href;
  } cases[] = {
      {"/a/b.html", "/a/b.html"},
      {"http://h/p", "http://h/p"},
      {"HTTPS://h/p?q=1", "HTTPS://h/p?q=1"},
      {"page.html", "page.html"},
      {"dir/x:y", "dir/x:y"},
      {"?a=b:c", "?a=b:c"},
      {"", ""},
      {"javascript:alert(1)", "#"},
      {"JavaScript:alert(1)", "#"},
      {"data:text/html,<script>", "#"},
      {" javascript:x", "#"},
      {"java\tscript:x", "#"},
      {"mailto:a@b", "#"},
      {"/x'><script>", "/x&#39;&gt;&lt;script&gt;"},
  };
  for (const Case& c : cases) EXPECT_EQ(html::Href(String(c.target)), String(c.href)) << c.target;
}

}  // namespace
