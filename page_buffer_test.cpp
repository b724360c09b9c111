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
      for (size_t size : {size_t{0}, size_t{1}, size_t{100}, PageBuffer::kPiece - 1, PageBuffer::kPiece,
                          plain.size()}) {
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

}  // namespace
