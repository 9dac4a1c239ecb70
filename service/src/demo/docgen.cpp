/*
 * Builds the sample documents and pictures of the demo in memory and returns each as a string of
 * bytes. sample_exam fills an ExamContent, which the exam_ functions render as PDF, DOCX, RTF or
 * plain text; the spreadsheet and the slides need only a title. Pictures and one kind of PDF are
 * drawn with cairo, which hands its output to append_bytes, while the other PDF is assembled
 * object by object. The Office formats are sets of XML parts put into a ZipWriter, and their part
 * names, relationship ids and content types have to agree with each other.
 */
#include "demo/docgen.hpp"

#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/util.hpp"
#include "demo/zip.hpp"

namespace lumora::service {

namespace {

// cairo may deliver one document in several pieces, so each is appended. The closure must be the
// std::string given when the stream was set up, and it has to outlive the writing.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// The entities html_escape produces are valid in XML as well: four predefined names and the
// numeric &#39; for the apostrophe.
std::string xml_escape(const std::string& text) { return html_escape(text); }

// Draws text at (x, y) wrapped to width; returns the height used.
double draw_text(cairo_t* cr, const std::string& text, double x, double y, double width,
                 const char* font) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* desc = pango_font_description_from_string(font);
  pango_layout_set_font_description(layout, desc);
  // Pango measures layout widths in units of 1 / PANGO_SCALE, so the width is scaled up here. The
  // height read below is already in whole pixels.
  pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
  // Lines break between words where possible and inside a word where one is too long for the
  // width.
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_text(layout, text.c_str(), -1);
  // The current point becomes the top left corner of the layout, not the baseline of its first
  // line. The colour is whatever source the caller has set.
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  // The layout keeps its own copy of the font description, so both objects are released here.
  pango_font_description_free(desc);
  g_object_unref(layout);
  return h;
}

}  // namespace

ExamContent sample_exam(const std::string& subject, const std::string& grade,
                        const std::string& kind) {
  ExamContent e;
  e.title = "2024-2025学年" + grade + subject + kind + "试卷";
  e.subtitle = "（满分120分，考试时间120分钟）";
  ExamSection choice{"一、选择题（本大题共10小题，每小题3分，共30分）", {}};
  ExamSection blank{"二、填空题（本大题共6小题，每小题3分，共18分）", {}};
  ExamSection answer{"三、解答题（本大题共8小题，共72分）", {}};
  // Numbering runs on through the sections: 1 to 10, 11 to 16, 17 to 24. The loop bounds give the
  // 10, 6 and 8 questions that the headings announce, so change them together.
  for (int i = 1; i <= 10; ++i)
    choice.questions.push_back(
        std::to_string(i) + ". 下列关于" + subject + "知识的说法中，正确的是（　　）\n" +
        "A. 选项甲的表述　　B. 选项乙的表述　　C. 选项丙的表述　　D. 选项丁的表述");
  for (int i = 11; i <= 16; ++i)
    blank.questions.push_back(std::to_string(i) + ". 根据所学" + subject +
                              "知识，填写下列空白：________，理由是________。");
  for (int i = 17; i <= 24; ++i)
    answer.questions.push_back(
        std::to_string(i) + ". （" + std::to_string(6 + i % 4) +
        "分）阅读下列材料，结合所学知识回答问题，并写出必要的步骤与推理过程。");
  e.sections = {choice, blank, answer};
  return e;
}

// Only reads the surface; the caller still owns it and destroys it.
std::string surface_png(cairo_surface_t* surface) {
  std::string out;
  cairo_surface_write_to_png_stream(surface, append_bytes, &out);
  return out;
}

std::string figure_png() {
  // exam_docx shows this picture at 3048000 by 1905000 EMU, which is 320 by 200 pixels at 9525 EMU
  // each. A new size here needs new extents there.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 320, 200);
  cairo_t* cr = cairo_create(s);
  // A new RGB24 surface is black, so the white background has to be painted before anything else.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  cairo_set_line_width(cr, 2);
  cairo_move_to(cr, 40, 170);
  cairo_line_to(cr, 280, 170);
  cairo_line_to(cr, 120, 30);
  // Closing the path draws the third side and joins the last corner properly. cairo_stroke then
  // clears the path, so the arc below starts without a line leading to it.
  cairo_close_path(cr);
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 0.2, 0.4, 0.9);
  cairo_arc(cr, 160, 120, 40, 0, 2 * M_PI);
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  // The letters sit just outside the three corners (40,170), (280,170) and (120,30).
  draw_text(cr, "A", 28, 170, 30, "Noto Sans CJK SC 12");
  draw_text(cr, "B", 284, 170, 30, "Noto Sans CJK SC 12");
  draw_text(cr, "C", 114, 8, 30, "Noto Sans CJK SC 12");
  // The drawing context goes first; the surface has its own reference and stays alive until it has
  // been encoded.
  cairo_destroy(cr);
  std::string png = surface_png(s);
  cairo_surface_destroy(s);
  return png;
}

// A photo-like picture (soft colour fields with grain) that does not compress away, so a
// document holding a few of them has the size of a real paper with scanned figures.
std::string photo_png(int width, int height, uint32_t seed) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  // Pending drawing must be flushed before the pixels are touched directly, and
  // cairo_surface_mark_dirty tells cairo about the change afterwards.
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  // The state is derived from the seed alone, so the same seed and size give the same picture.
  // Adding 1 gives seed 0 a usable start, because the shifts below would keep a zero state at zero
  // for ever.
  uint32_t state = seed * 2654435761u + 1;
  for (int y = 0; y < height; ++y) {
    // The stride counts bytes and may exceed four times the width, so it is applied to the byte
    // pointer before the cast.
    auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
    for (int x = 0; x < width; ++x) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      // The low six bits give 0 to 63, shifted to -32 to 31. One value serves all three channels
      // of a pixel, so the grain changes brightness rather than hue.
      int grain = static_cast<int>(state & 0x3f) - 32;
      auto channel = [&](double phase) {
        // The waves keep v between 70 and 230. With grain the range is 38 to 261, so the clamp is
        // needed at the upper end, where a larger value would spill into the neighbouring channel.
        double v = 150 + 80 * std::sin(x * 0.021 + phase) * std::cos(y * 0.017 - phase);
        return static_cast<uint32_t>(std::clamp(static_cast<int>(v) + grain, 0, 255));
      };
      // RGB24 pixels are 32-bit words with red in bits 16 to 23, green in 8 to 15 and blue in 0 to
      // 7. The three phases shift the waves so that the colours differ across the picture.
      row[x] = (channel(0.0) << 16) | (channel(1.3) << 8) | channel(2.6);
    }
  }
  cairo_surface_mark_dirty(s);
  std::string png = surface_png(s);
  cairo_surface_destroy(s);
  return png;
}

std::string avatar_png() {
  // ARGB32 starts fully transparent, so the corners outside the large circle remain see-through in
  // the PNG.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 128, 128);
  cairo_t* cr = cairo_create(s);
  cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 128, 128);
  cairo_pattern_add_color_stop_rgb(g, 0, 0.40, 0.49, 0.92);
  cairo_pattern_add_color_stop_rgb(g, 1, 0.46, 0.29, 0.64);
  cairo_set_source(cr, g);
  cairo_arc(cr, 64, 64, 64, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_arc(cr, 64, 50, 22, 0, 2 * M_PI);
  cairo_fill(cr);
  // Angles grow clockwise on the screen because y points down, so the sweep from pi to 2 pi is the
  // upper half of the circle. Filling closes it along its diameter at y = 118, and its top is at
  // 118 - 42 = 76.
  cairo_arc(cr, 64, 118, 42, M_PI, 2 * M_PI);
  cairo_fill(cr);
  cairo_pattern_destroy(g);
  cairo_destroy(cr);
  std::string png = surface_png(s);
  cairo_surface_destroy(s);
  return png;
}

// Draws with cairo and Pango and returns a PDF of exactly `pages` A4 pages, measured in points.
// The exam must have at least one section, because lines are picked modulo their number.
std::string exam_pdf(const ExamContent& exam, int pages) {
  std::string out;
  const double width = 595, height = 842, margin = 56;
  cairo_surface_t* s = cairo_pdf_surface_create_for_stream(append_bytes, &out, width, height);
  cairo_pdf_surface_set_metadata(s, CAIRO_PDF_METADATA_TITLE, exam.title.c_str());
  // A fixed date: every instance writes the same paper to the same bytes (and validator).
  cairo_pdf_surface_set_metadata(s, CAIRO_PDF_METADATA_CREATE_DATE, "2024-09-01T00:00:00Z");
  cairo_pdf_surface_set_metadata(s, CAIRO_PDF_METADATA_MOD_DATE, "2024-09-01T00:00:00Z");
  cairo_t* cr = cairo_create(s);
  // Sections are flattened into one list, with "#" marking a heading. The mark is taken off again
  // before drawing and only selects the font.
  std::vector<std::string> lines;
  for (const auto& section : exam.sections) {
    lines.push_back("#" + section.heading);
    for (const auto& q : section.questions) lines.push_back(q);
  }
  // Counts on across pages, so a page continues where the one before stopped and the modulo below
  // starts over at the end of the list.
  size_t next = 0;
  for (int page = 1; page <= pages; ++page) {
    cairo_set_source_rgb(cr, 0, 0, 0);
    double y = margin;
    if (page == 1) {
      y +=
          draw_text(cr, exam.title, margin, y, width - 2 * margin, "Noto Serif CJK SC Bold 17") + 6;
      y += draw_text(cr, exam.subtitle, margin, y, width - 2 * margin, "Noto Sans CJK SC 10") + 6;
      y += draw_text(cr, "学校：__________　班级：__________　姓名：__________　考号：__________",
                     margin, y, width - 2 * margin, "Noto Sans CJK SC 10") +
           14;
    }
    // Later pages repeat the questions so that every page carries text.
    while (y < height - 2 * margin) {
      // The limit of 842 - 112 = 730 is tested before a block is drawn, so the last block may
      // extend below it. The space down to the page number at 796 is there for that.
      const std::string& line = lines[next % lines.size()];
      ++next;
      if (line[0] == '#')
        y += draw_text(cr, line.substr(1), margin, y, width - 2 * margin,
                       "Noto Sans CJK SC Bold 12") +
             8;
      else
        y += draw_text(cr, line, margin, y, width - 2 * margin, "Noto Serif CJK SC 10.5") + 8;
    }
    cairo_set_source_rgb(cr, 0.4, 0.4, 0.4);
    // Drawn at a fixed position, independent of y: 842 - 56 + 10 = 796 points from the top.
    draw_text(cr, "第 " + std::to_string(page) + " 页　共 " + std::to_string(pages) + " 页",
              width / 2 - 40, height - margin + 10, 120, "Noto Sans CJK SC 9");
    cairo_show_page(cr);
  }
  // The context is released first, then finishing the surface writes the rest of the PDF through
  // append_bytes. `out` is complete only after that, and must not be returned earlier.
  cairo_destroy(cr);
  cairo_surface_finish(s);
  cairo_surface_destroy(s);
  return out;
}

namespace {

// UTF-16BE hex of a text, as a PDF string for a UCS-2 encoded CJK font.
std::string ucs2_hex(const std::string& text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out = "<";
  for (uint32_t cp : utf8_codepoints(text)) {
    if (cp > 0xffff) cp = 0x3000;  // outside UCS-2: an ideographic space
    // Each character gives four digits, highest first: 中 becomes 4E2D. As hex, the text needs no
    // escaping of parentheses or backslashes inside the PDF string.
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(digits[(cp >> shift) & 0xf]);
  }
  return out + ">";
}

// Splits a text into lines of at most `columns` full-width characters (ASCII counts half).
std::vector<std::string> wrap_columns(const std::string& text, double columns) {
  std::vector<std::string> lines;
  std::string line;
  double used = 0;
  std::vector<uint32_t> cps = utf8_codepoints(text);
  for (uint32_t cp : cps) {
    // The half width for ASCII matches the font object in exam_pdf_unembedded, which sets 500
    // units for those glyphs and 1000 for the rest.
    double w = cp < 0x80 ? 0.5 : 1.0;
    // The line is closed before the character that would not fit, at any character and without
    // regard to words. With 43.9 columns, 43 full-width characters fit; a 44th starts a new line.
    if (used + w > columns) {
      lines.push_back(line);
      line.clear();
      used = 0;
    }
    // Encodes the code point back into UTF-8, since the lines are kept as ordinary strings until
    // ucs2_hex. For 0x4E2D the third branch gives E4 B8 AD.
    std::string one;
    if (cp < 0x80) {
      one.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      one = {static_cast<char>(0xc0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3f))};
    } else if (cp < 0x10000) {
      one = {static_cast<char>(0xe0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3f)),
             static_cast<char>(0x80 | (cp & 0x3f))};
    } else {
      one = {static_cast<char>(0xf0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3f)),
             static_cast<char>(0x80 | ((cp >> 6) & 0x3f)), static_cast<char>(0x80 | (cp & 0x3f))};
    }
    line += one;
    used += w;
  }
  // The last, partly filled line is added here; empty text yields no lines at all.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

std::string exam_pdf_unembedded(const ExamContent& exam, int pages) {
  // Written by hand: the text is set in the standard Chinese font STSong-Light, which the
  // file names but does not carry, as many scanned-and-typed exam papers do. A reader
  // needs the UniGB-UCS2-H character map and a font of its own to show it.
  const double width = 595, height = 842, margin = 56, size = 11, leading = 19;
  // A full-width character is as wide as the font size, so (595 - 112) / 11 gives about 43.9
  // columns.
  const double columns = (width - 2 * margin) / size;
  std::vector<std::pair<std::string, double>> lines;  // text, font size
  for (const auto& section : exam.sections) {
    // Headings are set at 13 points and are not wrapped, so a heading has to fit on one line.
    lines.push_back({section.heading, 13});
    for (const auto& q : section.questions)
      for (auto& l : wrap_columns(q, columns)) lines.push_back({l, size});
  }
  std::vector<std::string> contents;
  size_t next = 0;
  for (int page = 1; page <= pages; ++page) {
    std::string c = "BT\n";
    // PDF coordinates start at the bottom of the page, so y begins at 842 - 56 = 786 and falls
    // with each line.
    double y = height - margin;
    // Writes one line at the current y and moves y down. It changes c and y of the page around it,
    // so the order of the calls is the order on the page.
    auto put = [&](const std::string& text, double font, double x) {
      // Tm sets an absolute position each time, so a line does not depend on where the previous
      // one ended. Sizes and positions are cut to whole numbers.
      c += "/F1 " + std::to_string(static_cast<int>(font)) + " Tf 1 0 0 1 " +
           std::to_string(static_cast<int>(x)) + " " + std::to_string(static_cast<int>(y)) +
           " Tm " + ucs2_hex(text) + " Tj\n";
      // Every line leaves 8 points besides its own size: body text of 11 moves down 19, a heading
      // of 13 moves down 21.
      y -= font + (leading - size);
    };
    if (page == 1) {
      put(exam.title, 17, margin);
      put(exam.subtitle, 10, margin);
      y -= 10;
    }
    // On page 1 the title and subtitle take y from 786 to 761 and 743, and the extra gap to 733.
    // Lines are then drawn while y is above 86, which keeps them clear of the page number at 56.
    while (y > margin + 30) {
      const auto& [text, font] = lines[next++ % lines.size()];
      put(text, font, margin);
    }
    // Moves y to the bottom margin on purpose, so that put can be used for the page number too.
    y = margin;
    put("第 " + std::to_string(page) + " 页　共 " + std::to_string(pages) + " 页", 9,
        width / 2 - 40);
    c += "ET\n";
    contents.push_back(c);
  }

  // Objects: 1 catalog, 2 pages, 3 font, 4 CID font, 5 descriptor, then page/content pairs.
  std::vector<std::string> objects(5);
  objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  std::string kids;
  // Page i is object 6 + 2 * i, so three pages give "6 0 R 8 0 R 10 0 R". The loop that appends
  // pages must keep this order.
  for (int i = 0; i < pages; ++i) kids += std::to_string(6 + 2 * i) + " 0 R ";
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
  objects[2] =
      "<< /Type /Font /Subtype /Type0 /BaseFont /STSong-Light /Encoding /UniGB-UCS2-H "
      "/DescendantFonts [4 0 R] >>";
  // The W entry gives glyphs 1 to 95 a width of 500 and DW gives the others 1000. wrap_columns
  // counts on the same proportion.
  objects[3] =
      "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /STSong-Light /CIDSystemInfo "
      "<< /Registry (Adobe) /Ordering (GB1) /Supplement 4 >> /FontDescriptor 5 0 R "
      "/DW 1000 /W [1 95 500] >>";
  objects[4] =
      "<< /Type /FontDescriptor /FontName /STSong-Light /Flags 6 /FontBBox [-25 -254 1000 880] "
      "/ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 880 /StemV 93 >>";
  for (int i = 0; i < pages; ++i) {
    // The page goes in first and its content right after it, as object 7 + 2 * i, which is what
    // Contents refers to.
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources "
        "<< /Font << /F1 3 0 R >> >> /Contents " +
        std::to_string(7 + 2 * i) + " 0 R >>");
    // Length must be the exact byte count of the content. The text ends with its own line break,
    // so "endstream" follows on a new line without an extra byte.
    objects.push_back("<< /Length " + std::to_string(contents[i].size()) + " >>\nstream\n" +
                      contents[i] + "endstream");
  }
  // The comment line with four bytes above 127 is the customary sign that the file is binary, so
  // that tools do not treat it as plain text.
  std::string out = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before the object is appended, because the table must point at the first
    // byte of "n 0 obj". Object 1 starts at 15, right after the two header lines.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  // The table has one entry more than there are objects: entry 0 is the fixed head of the list of
  // free objects.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char entry[24];
    // An entry must be exactly 20 bytes, since readers jump to it by number: 10 digits, a space, 5
    // digits, a space, "n", a space and the line break. The blank before the line break is part of
    // that count.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    out += entry;
  }
  // startxref gives the offset of the word "xref", which is where a reader begins after looking at
  // the end of the file.
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

namespace {

// The style has to be one of the style ids defined in exam_docx; without one the paragraph takes
// the default style. Preserving space keeps blanks at the ends of the text.
std::string w_para(const std::string& text, const std::string& style = "") {
  std::string p = "<w:p>";
  if (!style.empty()) p += "<w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>";
  return p + "<w:r><w:t xml:space=\"preserve\">" + xml_escape(text) + "</w:t></w:r></w:p>";
}

// A table cell must contain a paragraph, so an empty text still produces one. The width is in
// twentieths of a point: 1800 is 1.25 inches.
std::string w_cell(const std::string& text) {
  return "<w:tc><w:tcPr><w:tcW w:w=\"1800\" w:type=\"dxa\"/></w:tcPr>" + w_para(text) + "</w:tc>";
}

const char* kRels =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"%s\"/></Relationships>";

// Fills in the "%s" of the template by plain replacement, not by printf. The 2 is the length of
// that placeholder, which must stay in kRels for find to succeed.
std::string root_rels(const std::string& target) {
  std::string s = kRels;
  return s.replace(s.find("%s"), 2, target);
}

}  // namespace

// Builds the document body first and the package around it afterwards, because the relationships
// and media files depend on how many photos were really placed.
std::string exam_docx(const ExamContent& exam, int photos) {
  std::string body;
  body += w_para(exam.title, "Title");
  body += w_para(exam.subtitle);
  body += w_para("一、成绩登记", "Heading1");
  body +=
      "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblW w:w=\"0\" w:type=\"auto\"/>"
      "<w:tblBorders><w:top w:val=\"single\" w:sz=\"4\"/><w:left w:val=\"single\" w:sz=\"4\"/>"
      "<w:bottom w:val=\"single\" w:sz=\"4\"/><w:right w:val=\"single\" w:sz=\"4\"/>"
      "<w:insideH w:val=\"single\" w:sz=\"4\"/><w:insideV w:val=\"single\" w:sz=\"4\"/>"
      "</w:tblBorders></w:tblPr><w:tblGrid>";
  // Five columns of 1800 make 9000, just inside the 9026 that the page leaves between its margins
  // (11906 - 2 * 1440).
  for (int i = 0; i < 5; ++i) body += "<w:gridCol w:w=\"1800\"/>";
  body += "</w:tblGrid>";
  const char* rows[3][5] = {{"题号", "一", "二", "三", "总分"},
                            {"满分", "30", "18", "72", "120"},
                            {"得分", "", "", "", ""}};
  for (auto& row : rows) {
    body += "<w:tr>";
    for (auto* cell : row) body += w_cell(cell);
    body += "</w:tr>";
  }
  body += "</w:tbl>";
  body += w_para("示意图", "Heading2");
  // The picture is tied to its file by rIdImage, which the relationships part below maps to
  // media/figure.png. The extent is given twice, for the frame and for the picture inside it.
  body +=
      "<w:p><w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\">"
      "<wp:extent cx=\"3048000\" cy=\"1905000\"/><wp:docPr id=\"1\" name=\"图1\"/>"
      "<a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
      "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
      "<pic:pic xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
      "<pic:nvPicPr><pic:cNvPr id=\"1\" name=\"figure.png\"/><pic:cNvPicPr/></pic:nvPicPr>"
      "<pic:blipFill><a:blip r:embed=\"rIdImage\"/><a:stretch><a:fillRect/></a:stretch>"
      "</pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/>"
      "<a:ext cx=\"3048000\" cy=\"1905000\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/>"
      "</a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing>"
      "</w:r></w:p>";
  // Builds the same markup for a photo. cx and cy are EMU in text form and each is used in both
  // extents; id must be unique in the document, as it also names the picture.
  auto drawing = [](const std::string& rel, int id, const char* cx, const char* cy) {
    std::string n = std::to_string(id);
    return std::string(
               "<w:p><w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" "
               "distR=\"0\"><wp:extent cx=\"") +
           cx + "\" cy=\"" + cy + "\"/><wp:docPr id=\"" + n + "\" name=\"图" + n +
           "\"/><a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
           "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
           "<pic:pic xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
           "<pic:nvPicPr><pic:cNvPr id=\"" +
           n + "\" name=\"photo" + n +
           ".png\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"" + rel +
           "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm>"
           "<a:off x=\"0\" y=\"0\"/><a:ext cx=\"" +
           cx + "\" cy=\"" + cy +
           "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr>"
           "</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>";
  };
  // Counts the photos placed so far. At most one follows each section, so with three sections a
  // request for five still gives three.
  int photo = 0;
  for (const auto& section : exam.sections) {
    body += w_para(section.heading, "Heading1");
    for (const auto& q : section.questions) body += w_para(q);
    if (photo < photos) {
      ++photo;
      body += w_para("图" + std::to_string(photo) + "　实验记录", "Heading2");
      // Ids start at 2 because the figure above has 1. The size is 5.5 inches wide with the 3:2
      // proportion of the 600 by 400 pixel image, so nothing is distorted.
      body += drawing("rIdPhoto" + std::to_string(photo), 1 + photo, "5029200", "3352800");
      body += "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/></w:tblPr><w:tblGrid>";
      for (int i = 0; i < 4; ++i) body += "<w:gridCol w:w=\"1800\"/>";
      body += "</w:tblGrid>";
      for (int r = 0; r < 4; ++r) {
        body += "<w:tr>";
        // Row 0 holds the column headings and column 0 the row labels. The other cells show 10 * r
        // + k, so row 2, column 3 reads 23.
        for (int k = 0; k < 4; ++k)
          body += w_cell(r == 0 ? std::string(k == 0 ? "组别" : "第" + std::to_string(k) + "次")
                         : k == 0 ? "第" + std::to_string(r) + "组"
                                  : std::to_string(10 * r + k));
        body += "</w:tr>";
      }
      body += "</w:tbl>";
    }
  }
  // The section properties must be the last child of the body. Sizes are twentieths of a point:
  // 11906 by 16838 is A4, and 1440 is a margin of one inch.
  std::string document =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
      "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\">"
      "<w:body>" +
      body +
      "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1440\" w:right=\"1440\" "
      "w:bottom=\"1440\" w:left=\"1440\"/></w:sectPr></w:body></w:document>";
  // Font sizes are in half points, so the 36, 28 and 24 passed below mean 18, 14 and 12 points.
  // The ids are the ones w_para is called with.
  auto style = [](const char* id, const char* name, int size, bool bold) {
    return std::string("<w:style w:type=\"paragraph\" w:styleId=\"") + id + "\"><w:name w:val=\"" +
           name +
           "\"/><w:basedOn w:val=\"Normal\"/><w:qFormat/><w:pPr><w:spacing w:before=\"240\" "
           "w:after=\"120\"/><w:outlineLvl w:val=\"0\"/></w:pPr><w:rPr>" +
           (bold ? "<w:b/>" : "") + "<w:sz w:val=\"" + std::to_string(size) +
           "\"/></w:rPr></w:style>";
  };
  std::string styles =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
      "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Noto Sans CJK SC\" "
      "w:eastAsia=\"Noto Sans CJK SC\" w:hAnsi=\"Noto Sans CJK SC\"/><w:sz w:val=\"22\"/>"
      "<w:lang w:eastAsia=\"zh-CN\"/></w:rPr></w:rPrDefault></w:docDefaults>"
      "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name "
      "w:val=\"Normal\"/>"
      "<w:pPr><w:spacing w:after=\"80\"/></w:pPr></w:style>" +
      style("Title", "Title", 36, true) + style("Heading1", "heading 1", 28, true) +
      style("Heading2", "heading 2", 24, true) +
      "<w:style w:type=\"table\" w:styleId=\"TableGrid\"><w:name w:val=\"Table Grid\"/></w:style>"
      "</w:styles>";
  std::string photo_rels;
  // Runs to `photo`, the number placed, not to the number asked for. Otherwise the package would
  // list pictures that the text does not use.
  for (int i = 1; i <= photo; ++i)
    photo_rels += "<Relationship Id=\"rIdPhoto" + std::to_string(i) +
                  "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                  "relationships/image\" Target=\"media/photo" +
                  std::to_string(i) + ".png\"/>";
  ZipWriter zip;
  // Every part needs a content type. rels, xml and png files get theirs by extension, and the two
  // main parts are overridden by name, so a new kind of file needs an entry here.
  zip.add("[Content_Types].xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
          "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
          "<Default Extension=\"rels\" "
          "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
          "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
          "<Default Extension=\"png\" ContentType=\"image/png\"/>"
          "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
          "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
          "<Override PartName=\"/word/styles.xml\" ContentType=\"application/"
          "vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/></Types>");
  zip.add("_rels/.rels", root_rels("word/document.xml"));
  // The ids must match those used in the document text, and targets are relative to the word
  // folder.
  zip.add("word/_rels/document.xml.rels",
          "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"rIdStyles\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
          "2006/relationships/styles\" Target=\"styles.xml\"/>"
          "<Relationship Id=\"rIdImage\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
          "2006/relationships/image\" Target=\"media/figure.png\"/>" +
              photo_rels + "</Relationships>");
  zip.add("word/document.xml", document);
  zip.add("word/styles.xml", styles);
  zip.add("word/media/figure.png", figure_png());
  // The number serves as the seed, so the photos differ from one another. Names and numbers must
  // match the relationships built above.
  for (int i = 1; i <= photo; ++i)
    zip.add("word/media/photo" + std::to_string(i) + ".png",
            photo_png(600, 400, static_cast<uint32_t>(i)));
  return zip.finish();
}

std::string exam_doc(const ExamContent& exam) {
  // Word opens RTF content saved under a .doc name.
  auto rtf = [](const std::string& text) {
    std::string out;
    for (uint32_t cp : utf8_codepoints(text)) {
      // Backslash and braces are RTF syntax and need a backslash in front. A line break inside a
      // question becomes a line break within the same paragraph.
      if (cp == '\\' || cp == '{' || cp == '}') {
        out.push_back('\\');
        out.push_back(static_cast<char>(cp));
      } else if (cp == '\n') {
        out += "\\line ";
      } else if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
      } else {
        out += "\\u" + std::to_string(cp > 0x7fff ? static_cast<int>(cp) - 0x10000 : cp) + "?";
      }
    }
    return out;
  };
  // Sizes are in half points: fs22 is 11 points and the title's fs32 is 16. The blank after a
  // control word ends it and is not printed.
  std::string out = "{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl{\\f0 SimSun;}}\\fs22 ";
  out += "{\\b\\fs32 " + rtf(exam.title) + "}\\par " + rtf(exam.subtitle) + "\\par ";
  for (const auto& s : exam.sections) {
    // The braces confine bold to the heading, so the questions after it return to normal type
    // without a command of their own. The brace opened in the header is closed at the end.
    out += "{\\b " + rtf(s.heading) + "}\\par ";
    for (const auto& q : s.questions) out += rtf(q) + "\\par ";
  }
  return out + "}";
}

// Titles, headings and questions are copied as they are, one after another, with a blank line
// after the subtitle and after each section.
std::string exam_txt(const ExamContent& exam) {
  std::string out = exam.title + "\n" + exam.subtitle + "\n\n";
  for (const auto& s : exam.sections) {
    out += s.heading + "\n";
    for (const auto& q : s.questions) out += q + "\n";
    out += "\n";
  }
  return out;
}

// Writes a one-sheet workbook: the title in row 1, column headings in row 2 and eight made-up
// results from row 3 on.
std::string score_xlsx(const std::string& title) {
  std::string rows;
  // Text is stored inside the cell itself, so the package needs no table of shared strings.
  auto cell = [](const std::string& ref, const std::string& text) {
    return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + xml_escape(text) + "</t></is></c>";
  };
  auto num = [](const std::string& ref, int v) {
    return "<c r=\"" + ref + "\"><v>" + std::to_string(v) + "</v></c>";
  };
  rows += "<row r=\"1\">" + cell("A1", title) + "</row>";
  rows += "<row r=\"2\">" + cell("A2", "学号") + cell("B2", "姓名") + cell("C2", "选择题") +
          cell("D2", "填空题") + cell("E2", "解答题") + cell("F2", "总分") + "</row>";
  const char* names[] = {"张明", "李华", "王芳", "赵磊", "陈静", "刘洋", "杨帆", "周婷"};
  for (int i = 0; i < 8; ++i) {
    // Students start below the two heading rows, so i = 0 is written to row 3. The loop count must
    // match the length of names.
    std::string r = std::to_string(i + 3);
    // The remainders spread the marks while keeping them within 30, 18 and 72: a is 18 to 30, b is
    // 9 to 18 and c is 40 to 72. For i = 1 they are 25, 14 and 51, and the total is 90.
    int a = 18 + (i * 7) % 13, b = 9 + (i * 5) % 10, c = 40 + (i * 11) % 33;
    // The total is stored as a plain number, not a formula, so it does not follow if a mark is
    // edited later.
    rows += "<row r=\"" + r + "\">" + num("A" + r, 2024001 + i) + cell("B" + r, names[i]) +
            num("C" + r, a) + num("D" + r, b) + num("E" + r, c) + num("F" + r, a + b + c) +
            "</row>";
  }
  ZipWriter zip;
  zip.add("[Content_Types].xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
          "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
          "<Default Extension=\"rels\" "
          "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
          "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
          "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
          "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
          "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/"
          "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/></Types>");
  zip.add("_rels/.rels", root_rels("xl/workbook.xml"));
  zip.add("xl/workbook.xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
          "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
          "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
          "<sheets><sheet name=\"成绩\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
  // rId1 is the id that the sheet entry in the workbook refers to. The target is relative to the
  // xl folder.
  zip.add("xl/_rels/workbook.xml.rels",
          "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
          "relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>");
  zip.add("xl/worksheets/sheet1.xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
          "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
          "<sheetData>" +
              rows + "</sheetData></worksheet>");
  return zip.finish();
}

// Writes a presentation with a single slide. The slide needs a layout, the layout a master and the
// master a theme, so most of the parts exist only to complete that chain.
std::string review_pptx(const std::string& title) {
  const std::string ns =
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
      "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
  const std::string rel_ns =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  const std::string rel_type =
      "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  // A shape tree with nothing in it, shared by the layout and the master; all visible content is
  // on the slide.
  const std::string empty_tree =
      "<p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/>"
      "</p:nvGrpSpPr><p:grpSpPr/></p:spTree></p:cSld>";
  // Positions are in EMU and font sizes in hundredths of a point, so 3600 is 36 points. The left
  // edge 685800 plus the width 7772400 leaves 685800 free on the right of a slide 9144000 wide.
  auto text_box = [](int id, const std::string& text, int y, int size) {
    return "<p:sp><p:nvSpPr><p:cNvPr id=\"" + std::to_string(id) +
           "\" name=\"文本\"/><p:cNvSpPr txBox=\"1\"/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm>"
           "<a:off x=\"685800\" y=\"" +
           std::to_string(y) +
           "\"/><a:ext cx=\"7772400\" cy=\"1000000\"/>"
           "</a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr><p:txBody>"
           "<a:bodyPr/><a:lstStyle/><a:p><a:r><a:rPr lang=\"zh-CN\" sz=\"" +
           std::to_string(size) + "\"/><a:t>" + html_escape(text) +
           "</a:t></a:r></a:p></p:txBody></p:sp>";
  };
  // The text boxes take ids 2 and 3 because the group around them has 1. The first box ends at
  // 1500000 + 1000000, well above the second at 3000000.
  std::string slide =
      head + "<p:sld " + ns +
      "><p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/>"
      "</p:nvGrpSpPr><p:grpSpPr/>" +
      text_box(2, title, 1500000, 3600) +
      text_box(3, "试卷讲评 · 易错题分析 · 方法总结", 3000000, 2000) +
      "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>";
  // The format scheme needs at least three entries in each of its lists for fills, lines, effects
  // and backgrounds, which is why the same simple entry is repeated.
  std::string theme =
      head +
      "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"Lumora\">"
      "<a:themeElements><a:clrScheme name=\"Lumora\">"
      "<a:dk1><a:srgbClr val=\"000000\"/></a:dk1><a:lt1><a:srgbClr val=\"FFFFFF\"/></a:lt1>"
      "<a:dk2><a:srgbClr val=\"1F2937\"/></a:dk2><a:lt2><a:srgbClr val=\"F5F7FA\"/></a:lt2>"
      "<a:accent1><a:srgbClr val=\"409EFF\"/></a:accent1><a:accent2><a:srgbClr "
      "val=\"67C23A\"/></a:accent2>"
      "<a:accent3><a:srgbClr val=\"E6A23C\"/></a:accent3><a:accent4><a:srgbClr "
      "val=\"F56C6C\"/></a:accent4>"
      "<a:accent5><a:srgbClr val=\"909399\"/></a:accent5><a:accent6><a:srgbClr "
      "val=\"764BA2\"/></a:accent6>"
      "<a:hlink><a:srgbClr val=\"0000FF\"/></a:hlink><a:folHlink><a:srgbClr "
      "val=\"800080\"/></a:folHlink>"
      "</a:clrScheme><a:fontScheme name=\"Lumora\"><a:majorFont><a:latin typeface=\"Arial\"/>"
      "<a:ea typeface=\"\"/><a:cs typeface=\"\"/></a:majorFont><a:minorFont><a:latin "
      "typeface=\"Arial\"/>"
      "<a:ea typeface=\"\"/><a:cs typeface=\"\"/></a:minorFont></a:fontScheme>"
      "<a:fmtScheme name=\"Lumora\"><a:fillStyleLst><a:solidFill><a:schemeClr "
      "val=\"phClr\"/></a:solidFill>"
      "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill><a:solidFill><a:schemeClr "
      "val=\"phClr\"/>"
      "</a:solidFill></a:fillStyleLst><a:lnStyleLst><a:ln w=\"9525\"><a:solidFill><a:schemeClr "
      "val=\"phClr\"/>"
      "</a:solidFill></a:ln><a:ln w=\"25400\"><a:solidFill><a:schemeClr "
      "val=\"phClr\"/></a:solidFill></a:ln>"
      "<a:ln w=\"38100\"><a:solidFill><a:schemeClr "
      "val=\"phClr\"/></a:solidFill></a:ln></a:lnStyleLst>"
      "<a:effectStyleLst><a:effectStyle><a:effectLst/></a:effectStyle><a:effectStyle><a:effectLst/>"
      "</a:effectStyle><a:effectStyle><a:effectLst/></a:effectStyle></a:effectStyleLst>"
      "<a:bgFillStyleLst><a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill><a:solidFill>"
      "<a:schemeClr val=\"phClr\"/></a:solidFill><a:solidFill><a:schemeClr "
      "val=\"phClr\"/></a:solidFill>"
      "</a:bgFillStyleLst></a:fmtScheme></a:themeElements></a:theme>";
  ZipWriter zip;
  zip.add(
      "[Content_Types].xml",
      head +
          "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
          "<Default Extension=\"rels\" "
          "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
          "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
          "<Override PartName=\"/ppt/presentation.xml\" "
          "ContentType=\"application/"
          "vnd.openxmlformats-officedocument.presentationml.presentation.main+xml\"/>"
          "<Override PartName=\"/ppt/slides/slide1.xml\" "
          "ContentType=\"application/vnd.openxmlformats-officedocument.presentationml.slide+xml\"/>"
          "<Override PartName=\"/ppt/slideLayouts/slideLayout1.xml\" "
          "ContentType=\"application/"
          "vnd.openxmlformats-officedocument.presentationml.slideLayout+xml\"/>"
          "<Override PartName=\"/ppt/slideMasters/slideMaster1.xml\" "
          "ContentType=\"application/"
          "vnd.openxmlformats-officedocument.presentationml.slideMaster+xml\"/>"
          "<Override PartName=\"/ppt/theme/theme1.xml\" "
          "ContentType=\"application/vnd.openxmlformats-officedocument.theme+xml\"/>"
          "</Types>");
  zip.add("_rels/.rels", root_rels("ppt/presentation.xml"));
  // Slide ids start at 256 and master ids at 2147483648 in this format. The layout's id in the
  // master continues with 2147483649, since masters and layouts must not share a number.
  zip.add(
      "ppt/presentation.xml",
      head + "<p:presentation " + ns +
          "><p:sldMasterIdLst><p:sldMasterId id=\"2147483648\" r:id=\"rId1\"/></p:sldMasterIdLst>"
          "<p:sldIdLst><p:sldId id=\"256\" r:id=\"rId2\"/></p:sldIdLst>"
          "<p:sldSz cx=\"9144000\" cy=\"6858000\"/><p:notesSz cx=\"6858000\" cy=\"9144000\"/>"
          "</p:presentation>");
  // rId1 and rId2 are the ids used in the presentation part above; the theme is only reached
  // through its relationship type.
  zip.add("ppt/_rels/presentation.xml.rels",
          head + rel_ns + "<Relationship Id=\"rId1\" Type=\"" + rel_type +
              "slideMaster\" Target=\"slideMasters/slideMaster1.xml\"/><Relationship Id=\"rId2\" "
              "Type=\"" +
              rel_type + "slide\" Target=\"slides/slide1.xml\"/><Relationship Id=\"rId3\" Type=\"" +
              rel_type + "theme\" Target=\"theme/theme1.xml\"/></Relationships>");
  zip.add("ppt/slides/slide1.xml", slide);
  // Targets are relative to the folder of the part they belong to, so the path first leaves
  // ppt/slides with "..".
  zip.add("ppt/slides/_rels/slide1.xml.rels",
          head + rel_ns + "<Relationship Id=\"rId1\" Type=\"" + rel_type +
              "slideLayout\" Target=\"../slideLayouts/slideLayout1.xml\"/></Relationships>");
  zip.add("ppt/slideLayouts/slideLayout1.xml",
          head + "<p:sldLayout " + ns + " type=\"blank\">" + empty_tree +
              "<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>");
  zip.add("ppt/slideLayouts/_rels/slideLayout1.xml.rels",
          head + rel_ns + "<Relationship Id=\"rId1\" Type=\"" + rel_type +
              "slideMaster\" Target=\"../slideMasters/slideMaster1.xml\"/></Relationships>");
  // The colour map ties background and text to the theme's lt1 and dk1, which makes black text on
  // white. The layout list refers to rId1 in the relationships below.
  zip.add(
      "ppt/slideMasters/slideMaster1.xml",
      head + "<p:sldMaster " + ns + ">" + empty_tree +
          "<p:clrMap bg1=\"lt1\" tx1=\"dk1\" bg2=\"lt2\" tx2=\"dk2\" accent1=\"accent1\" "
          "accent2=\"accent2\" accent3=\"accent3\" accent4=\"accent4\" accent5=\"accent5\" "
          "accent6=\"accent6\" hlink=\"hlink\" folHlink=\"folHlink\"/>"
          "<p:sldLayoutIdLst><p:sldLayoutId id=\"2147483649\" r:id=\"rId1\"/></p:sldLayoutIdLst>"
          "</p:sldMaster>");
  // Master and layout point at each other: the layout names its master, and the master lists the
  // layout besides its theme.
  zip.add("ppt/slideMasters/_rels/slideMaster1.xml.rels",
          head + rel_ns + "<Relationship Id=\"rId1\" Type=\"" + rel_type +
              "slideLayout\" Target=\"../slideLayouts/slideLayout1.xml\"/><Relationship "
              "Id=\"rId2\" Type=\"" +
              rel_type + "theme\" Target=\"../theme/theme1.xml\"/></Relationships>");
  zip.add("ppt/theme/theme1.xml", theme);
  return zip.finish();
}

}  // namespace lumora::service
