#include "page_buffer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "host/html.h"

namespace {

// Appends of every kind and size, some across and some beyond a piece,
// come out in order, escaped as html::AppendEscaped escapes.
TEST(PageBuffer, WritesEveryByteInOrder) {
  const std::string special(PageBuffer::kPiece / 3, '\'');  // escapes to 5 bytes each
  const std::string plain(PageBuffer::kPiece + 17, 'p');
  std::string expected;
  std::ostringstream out;
  {
    PageBuffer page(out);
    for (int round = 0; round < 3; ++round) {
      for (size_t size : {size_t{0}, size_t{1}, size_t{100}, PageBuffer::kPiece - 1,
                          PageBuffer::kPiece, plain.size()}) {
        page.Append(std::string_view(plain).substr(0, size));
        expected.append(plain, 0, size);
        page.AppendEscaped(std::string_view(special).substr(0, size));
        html::AppendEscaped(&expected, std::string_view(special).substr(0, size));
        page.Append('c');
        expected.push_back('c');
        page.AppendInt(-9223372036854775807 - 1);
        expected += "-9223372036854775808";
        page.AppendLink("/a'b", "<x>");
        expected += "<a href='/a&#39;b'>&lt;x&gt;</a>";
        page.AppendLink("javascript:x", "j");
        expected += "<a href='#'>j</a>";
      }
    }
    page.Flush();
    EXPECT_EQ(out.str(), expected) << "Flush hands over everything";
    page.Append("tail");
    expected += "tail";
  }
  EXPECT_EQ(out.str(), expected) << "so does the destructor";
}

// Holding a part for a later writer: a part within the limit stays held,
// whole and in order, in memory kept for the next part; a longer one asks
// for the stream once, when it passes the limit, and all of it arrives
// there in order, nothing left held.
TEST(PageBuffer, HoldsAPartUntilItPassesTheLimit) {
  const std::string special(3000, '<');  // escapes to 4 bytes each
  const std::string plain(PageBuffer::kPiece + 17, 'p');
  // Appends of every kind, about 160 KiB in all.
  auto make = [&](PageBuffer& page, std::string* expected) {
    for (size_t size : {size_t{0}, size_t{1}, size_t{3000}, plain.size()}) {
      page.Append(std::string_view(plain).substr(0, size));
      expected->append(plain, 0, size);
      page.AppendEscaped(std::string_view(special).substr(0, size));
      html::AppendEscaped(expected, std::string_view(special).substr(0, size));
      page.Append('c');
      expected->push_back('c');
      page.AppendInt(42);
      *expected += "42";
    }
  };
  HeldBytes held;
  for (const size_t limit : {size_t{1} << 20, PageBuffer::kPiece}) {
    std::ostringstream out;
    int releases = 0;
    std::string expected;
    {
      PageBuffer page(&held, limit, [&]() -> std::ostream& {
        ++releases;
        EXPECT_TRUE(out.str().empty()) << "nothing reaches the stream before";
        return out;
      });
      make(page, &expected);
      page.Flush();  // nothing to flush to while holding
    }
    if (limit > expected.size()) {
      EXPECT_EQ(releases, 0);
      EXPECT_TRUE(std::string(held.data.get(), held.size) == expected);
      EXPECT_TRUE(out.str().empty());
      // The next part, no longer, is made in the same memory.
      const char* memory = held.data.get();
      std::string again;
      {
        PageBuffer page(&held, limit, [&]() -> std::ostream& { return out; });
        make(page, &again);
      }
      EXPECT_EQ(held.data.get(), memory);
      EXPECT_TRUE(std::string(held.data.get(), held.size) == again);
    } else {
      EXPECT_EQ(releases, 1);
      EXPECT_EQ(held.size, 0u);
      EXPECT_TRUE(out.str() == expected);
    }
  }
}

}  // namespace
