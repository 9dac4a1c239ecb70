// Real demo documents: exam papers as PDF (cairo + pango, CJK font), DOCX, RTF-based
// DOC and plain text, plus a score sheet (XLSX) and a review deck (PPTX).
#pragma once

#include <cairo.h>

#include <string>
#include <vector>

namespace lumora::service {

struct ExamSection {
  std::string heading;
  std::vector<std::string> questions;
};

struct ExamContent {
  std::string title;
  std::string subtitle;
  std::vector<ExamSection> sections;
};

ExamContent sample_exam(const std::string& subject, const std::string& grade,
                        const std::string& kind);

std::string surface_png(cairo_surface_t* surface);
std::string figure_png();
std::string exam_pdf(const ExamContent& exam, int pages);
std::string exam_docx(const ExamContent& exam);
std::string exam_doc(const ExamContent& exam);
std::string exam_txt(const ExamContent& exam);
std::string score_xlsx(const std::string& title);
std::string review_pptx(const std::string& title);
std::string avatar_png();

}  // namespace lumora::service
