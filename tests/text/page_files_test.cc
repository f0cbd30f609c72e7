#include "text/page_files.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using text::PageFiles;

TEST(TextPageFiles, NumberedPagesAreNamedAsTheReportNamesThem) {
  const PageFiles pages = PageFiles::numbered("/tmp/voq73-paginas-ab", 10000);
  ASSERT_EQ(pages.size(), 10000u);
  EXPECT_EQ(pages[0], "/tmp/voq73-paginas-ab/pagina-0001.wmf");
  EXPECT_EQ(pages.at(41), "/tmp/voq73-paginas-ab/pagina-0042.wmf");
  EXPECT_EQ(pages[9998], "/tmp/voq73-paginas-ab/pagina-9999.wmf");
  EXPECT_EQ(pages.back(), "/tmp/voq73-paginas-ab/pagina-10000.wmf") << "five digits past 9999";
  EXPECT_THROW(pages.at(10000), std::out_of_range);
  EXPECT_TRUE(PageFiles::numbered("/x", 0).empty());

  std::size_t n = 0;
  for (const std::string& name : pages) {
    ASSERT_EQ(name, PageFiles::page_name("/tmp/voq73-paginas-ab", n + 1));
    ++n;
  }
  EXPECT_EQ(n, pages.size());
}

// However many pages are added one by one, a folder's run of numbered pages
// is one stretch: the list costs its folder, not a name a page.
TEST(TextPageFiles, ManyPagesCostNoMoreThanTheirFolder) {
  PageFiles pages;
  for (std::size_t n = 1; n <= 100000; ++n) pages.push_back(PageFiles::page_name("/tmp/run", n));
  EXPECT_EQ(pages.size(), 100000u);
  EXPECT_EQ(pages.stretches(), 1u);
  EXPECT_EQ(pages, PageFiles::numbered("/tmp/run", 100000));
  EXPECT_EQ(pages[99999], "/tmp/run/pagina-100000.wmf");
}

// Names that are not the next numbered page of the last folder start a new
// stretch and come back byte for byte, in order.
TEST(TextPageFiles, AnyOtherNamesAreKeptAsGiven) {
  const std::vector<std::string> names = {
      "/tmp/a/pagina-0001.wmf",
      "/tmp/a/pagina-0002.wmf",
      "/tmp/b/pagina-0003.wmf",   // another folder
      "/tmp/a/pagina-0005.wmf",   // a gap in the numbers
      "/tmp/a/pagina-01.wmf",     // too few digits
      "/tmp/a/pagina-00006.wmf",  // a zero the report never writes
      "/tmp/a/pagina-0000.wmf",   // no page 0
      "/tmp/a/pagina-00x7.wmf",
      "/tmp/a/pagina-0008.WMF",
      "pagina-0009.wmf",  // no folder
      "/tmp/a/p1.wmf",
      "",
      "/tmp/\xE1rbol/pagina-0001.wmf",
      "/tmp/\xE1rbol/pagina-0002.wmf",
  };
  const PageFiles pages(names);
  ASSERT_EQ(pages.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(pages[i], names[i]) << i;
  EXPECT_EQ(pages.stretches(), names.size() - 2) << "only the two runs of two join";
  EXPECT_EQ(pages, PageFiles(std::vector<std::string>(pages.begin(), pages.end())));
  EXPECT_FALSE(pages == PageFiles::numbered("/tmp/a", names.size()));
}

TEST(TextPageFiles, AppendingKeepsTheOrderAndJoinsWhatContinues) {
  PageFiles twice = PageFiles::numbered("/r", 3);
  twice.append(PageFiles::numbered("/r", 3));
  EXPECT_EQ(twice, (PageFiles{"/r/pagina-0001.wmf", "/r/pagina-0002.wmf", "/r/pagina-0003.wmf",
                              "/r/pagina-0001.wmf", "/r/pagina-0002.wmf", "/r/pagina-0003.wmf"}));
  EXPECT_EQ(twice.stretches(), 2u);

  PageFiles joined = PageFiles::numbered("/r", 3);
  joined.append(PageFiles{"/r/pagina-0004.wmf", "/r/pagina-0005.wmf", "/otra.wmf"});
  EXPECT_EQ(joined.size(), 6u);
  EXPECT_EQ(joined.stretches(), 2u);
  EXPECT_EQ(joined[4], "/r/pagina-0005.wmf");
  EXPECT_EQ(joined[5], "/otra.wmf");
}

TEST(TextPageFiles, ConvertingMapsEveryFolderAndName) {
  PageFiles pages = PageFiles::numbered("/tmp/a", 2);
  pages.push_back("/tmp/b.wmf");
  const PageFiles upper = pages.converted([](std::string s) {
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
  });
  EXPECT_EQ(upper, (PageFiles{"/TMP/A/pagina-0001.wmf", "/TMP/A/pagina-0002.wmf", "/TMP/B.WMF"}));
}

}  // namespace
