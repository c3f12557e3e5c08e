// A PDF page against the same page with each text drawn on its own: the
// printed glyphs, their places, fonts and colours must be the same whatever
// way the painter hands texts to the PDF writer.
#include <gtest/gtest.h>

#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/report/page_painter.h"
#include "platform/report/pdf_printer.h"
#include "platform/report/text_measure.h"
#include "platform/ui/ui_text.h"
#include "report_test_support.h"
#include "test_seed.h"

namespace kt7 {
namespace {

constexpr const char* kSeedVariable = "KT7_PDF_TEXT_SEED";
constexpr int kPdfDpi = 1200;  // the PDF printer's

using testsupport::CommandOutput;

// One word as pdftotext finds it: its page, its text and its box in points.
struct Word {
  int page = 0;
  std::string text;
  double box[4] = {};
};

std::vector<Word> Words(const std::string& file) {
  std::vector<Word> words;
  const std::string out = CommandOutput("pdftotext -bbox '" + file + "' -");
  int page = 0;
  for (size_t at = 0; (at = out.find('<', at)) != std::string::npos; ++at) {
    if (out.compare(at, 6, "<page ") == 0) ++page;
    if (out.compare(at, 6, "<word ") != 0) continue;
    Word w;
    w.page = page;
    if (std::sscanf(out.c_str() + at, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\">",
                    &w.box[0], &w.box[1], &w.box[2], &w.box[3]) != 4) {
      continue;
    }
    const size_t start = out.find('>', at) + 1;
    w.text = out.substr(start, out.find("</word>", start) - start);
    words.push_back(std::move(w));
  }
  return words;
}

// How near two boxes must be, in points: a 64th of a unit, the step of text
// positions, is 0.0117; the writers' decimals differ far below 0.001.
constexpr double kSamePlace = 0.001;

// How near two pixels' channels must be: a glyph's edge may shade a level
// apart where the writers' decimals differ.
constexpr int kSameShade = 4;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A text the way the page painter drew every text before it kept glyphs:
// the face set for the device's resolution, then the text drawn whole.
void DrawTextAlone(QPainter& p, const PageText& t, double device_per_unit) {
  p.save();
  p.scale(device_per_unit, device_per_unit);
  QFont face = TextMeasure::MakeFont(t.font);
  face.setPointSizeF(std::max(0.5, t.font.Size) * kUnitsPerInch / p.device()->logicalDpiY());
  p.setFont(face);
  p.setPen(QColor(t.font.Color & 0xFF, (t.font.Color >> 8) & 0xFF, (t.font.Color >> 16) & 0xFF));
  p.drawText(QPointF(t.x, t.y + t.ascent), ToQString(t.text));
  p.restore();
}

// The pages written with every text drawn alone, everything else by the
// page painter, in the page's order.
void WriteReference(const std::string& path, const TPageModel& model) {
  QPdfWriter writer(QString::fromStdString(path));
  writer.setResolution(kPdfDpi);
  QPainter painter;
  for (int n = 1; n <= model.PageCount(); ++n) {
    const TReportPage& page = model.Page(n);
    writer.setPageLayout(QPageLayout(
        QPageSize(QSizeF(page.width / kUnitsPerInch, page.height / kUnitsPerInch), QPageSize::Inch),
        QPageLayout::Portrait, QMarginsF()));
    if (n == 1) {
      ASSERT_TRUE(painter.begin(&writer));
    } else {
      ASSERT_TRUE(writer.newPage());
    }
    const double k = writer.logicalDpiX() / kUnitsPerInch;
    for (const PageItem& item : page.items) {
      if (const auto* text = std::get_if<PageText>(&item)) {
        DrawTextAlone(painter, *text, k);
      } else {
        TReportPage one;
        one.width = page.width;
        one.height = page.height;
        one.items.push_back(item);
        PagePainter::Paint(painter, one, k);
      }
    }
  }
  painter.end();
}

// CP1252 text: letters, figures, punctuation, accented letters and signs,
// with now and then a character the faces may lack.
std::string RandomText(std::mt19937& rng) {
  static const std::string kCommon =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 ,.-/()$%&:'";
  static const std::string kRare =
      "\x80\x84\x85\x89\x8A\x93\x94\x99\xA3\xA7\xB0\xBD\xC4\xC9\xD6"
      "\xDF\xE0\xE7\xE9\xF1\xF6\xFC\xFF";
  std::string out;
  const int length = static_cast<int>(rng() % 24) + 1;
  for (int i = 0; i < length; ++i) {
    if (rng() % 8 == 0) {
      out += kRare[rng() % kRare.size()];
    } else {
      out += kCommon[rng() % kCommon.size()];
    }
  }
  return out;
}

TPageModel RandomPages(std::mt19937& rng, int pages) {
  // The last face has symbols only: its texts take their letters from
  // another font.
  static const char* const kNames[] = {"Arial",       "Times New Roman",  "Courier New",
                                       "DejaVu Sans", "Liberation Serif", "D050000L"};
  static const double kSizes[] = {7, 8, 9, 10, 12, 14.5, 20};
  static const TColor kColors[] = {0x000000, 0x0000FF, 0x800000, 0x808080};
  // Captions and names recur on a page and from page to page.
  std::vector<std::string> recurring;
  for (int i = 0; i < 12; ++i) recurring.push_back(RandomText(rng));
  TPageModel model;
  for (int n = 0; n < pages; ++n) {
    TReportPage& page = model.AddPage(816, 1056);
    TReportFont font;
    for (int i = 0; i < 220; ++i) {
      const unsigned pick = rng() % 100;
      if (pick < 6) {
        const double y = (rng() % 10000) / 10.0;
        page.items.emplace_back(
            PageLine{40, y, 776, y, (rng() % 3) * 0.5 + 0.5, kColors[rng() % 4]});
        continue;
      }
      if (pick < 9) {
        page.items.emplace_back(PageShape{TPageShapeKind::Rectangle, (rng() % 700) * 1.0,
                                          (rng() % 1000) * 1.0, 60, 14, 0, 0, true, 0xEEEEDA});
        continue;
      }
      // Runs of texts in one face, as rows of a report print them.
      if (pick < 25) {
        font = TReportFont{};
        font.Name = kNames[rng() % std::size(kNames)];
        font.Size = kSizes[rng() % std::size(kSizes)];
        font.Bold = rng() % 3 == 0;
        font.Italic = rng() % 5 == 0;
        font.Underline = rng() % 12 == 0;
        font.StrikeOut = rng() % 20 == 0;
      }
      if (pick < 30) font.Color = kColors[rng() % std::size(kColors)];
      PageText t;
      t.font = font;
      t.text = rng() % 3 == 0 ? recurring[rng() % recurring.size()] : RandomText(rng);
      if (rng() % 40 == 0) t.text.insert(t.text.size() / 2, "\t");
      const TextMetrics m = TextMeasure::Metrics(font);
      t.width = TextMeasure::Width(font, t.text);
      t.height = m.height;
      t.ascent = m.ascent;
      t.x = 20 + (rng() % 70000) / 100.0 + (rng() % 1000) / 7919.0;
      t.y = (rng() % 100000) / 100.0 + (rng() % 1000) / 6007.0;
      page.items.emplace_back(std::move(t));
    }
  }
  return model;
}

// Generated pages of texts in several faces, sizes, styles and colours,
// among rules and shaded boxes: the job the PDF printer writes prints the
// same words in the same places (to a thousandth of a point), in the same
// fonts, and looks the same to a shade at every pixel, as the pages
// written with each text drawn alone.
TEST(PagePainterPdfTest, APdfJobPrintsEachTextAsDrawingItAloneDoes) {
  reporttest::EnsureApplication();
  if (!reporttest::HavePdfToText() || CommandOutput("command -v pdftoppm").empty() ||
      CommandOutput("command -v pdffonts").empty()) {
    GTEST_SKIP() << "the poppler tools are not installed";
  }
  for (uint32_t seed : testsupport::SeedsFromEnvironment(kSeedVariable, {20261218, 7, 1009})) {
    SCOPED_TRACE(testsupport::SeedTrace(kSeedVariable, seed));
    std::mt19937 rng(seed);
    const TPageModel model = RandomPages(rng, 3);
    reporttest::PrinterSandbox sandbox;
    const std::string job = PdfPrinter::WriteJob(sandbox.Folder(), "Glyphs", model, 1, 3);
    const std::string reference = sandbox.Folder() + "/reference.pdf";
    WriteReference(reference, model);
    if (HasFatalFailure()) return;

    const std::vector<Word> words = Words(job);
    ASSERT_FALSE(words.empty());
    const std::vector<Word> reference_words = Words(reference);
    ASSERT_EQ(words.size(), reference_words.size());
    for (size_t i = 0; i < words.size(); ++i) {
      const Word& a = words[i];
      const Word& b = reference_words[i];
      EXPECT_EQ(a.page, b.page) << i;
      EXPECT_EQ(a.text, b.text) << i;
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(a.box[c], b.box[c], kSamePlace) << a.text;
    }
    // Font names, kinds, encodings and embedding; object numbers aside.
    const auto fonts = [](const std::string& file) {
      return CommandOutput("pdffonts '" + file + "' | awk '{ $NF = \"\"; $(NF-1) = \"\"; print }'");
    };
    EXPECT_EQ(fonts(job), fonts(reference));
    for (const char* name : {"new", "old"}) {
      CommandOutput("pdftoppm -r 110 '" + (std::string(name) == "new" ? job : reference) + "' '" +
                    sandbox.Folder() + "/" + name + "'");
    }
    for (int n = 1; n <= 3; ++n) {
      const std::string page = "-" + std::to_string(n) + ".ppm";
      const std::string ours = ReadFile(sandbox.Folder() + "/new" + page);
      const std::string theirs = ReadFile(sandbox.Folder() + "/old" + page);
      ASSERT_GT(ours.size(), 1000u) << n;
      ASSERT_EQ(ours.size(), theirs.size()) << n;
      size_t differ = 0;
      for (size_t i = 0; i < ours.size(); ++i) {
        if (std::abs(static_cast<unsigned char>(ours[i]) - static_cast<unsigned char>(theirs[i])) >
            kSameShade) {
          ++differ;
        }
      }
      EXPECT_EQ(differ, 0u) << "page " << n;
    }
  }
}

}  // namespace
}  // namespace kt7
