#include "host/html.h"

#include <gtest/gtest.h>

namespace {

TEST(Html, EscapesEveryCharacterThatCanEndAnAttribute) {
  EXPECT_EQ(html::Escape(String("<a href='x'>\"&\"</a>")),
            String("&lt;a href=&#39;x&#39;&gt;&quot;&amp;&quot;&lt;/a&gt;"));
  String plain("/plain/path.html");
  String same = html::Escape(plain);
  EXPECT_EQ(same.c_str(), plain.c_str());  // nothing to escape: shared, not copied
}

TEST(Html, OnlySafeLinkTargetsSurvive) {
  struct Case { const char* target; const char* href; } cases[] = {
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
