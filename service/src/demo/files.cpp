#include "demo/files.hpp"

#include <fstream>
#include <map>
#include <stdexcept>

#include "demo/docgen.hpp"
#include "demo/seed.hpp"

namespace lumora::service {

namespace {

std::string content_of(const DemoFile& f) {
  static const std::map<std::string, std::pair<std::string, std::string>> subject_of = {
      {"math", {"数学", "七年级"}},       {"chinese", {"语文", "八年级"}},
      {"english", {"英语", "七年级"}},    {"science", {"物理", "八年级"}},
      {"humanities", {"历史", "九年级"}}, {"", {"数学", "九年级"}}};
  auto [subject, grade] = subject_of.at(f.group);
  ExamContent exam = sample_exam(subject, grade, "期中考试");
  if (f.style == "pdf") return exam_pdf(exam, f.group == "chinese" ? 4 : f.group == "math" ? 3 : 2);
  if (f.style == "docx") return exam_docx(exam);
  if (f.style == "doc") return exam_doc(exam);
  if (f.style == "txt") return exam_txt(exam);
  if (f.style == "xlsx") return score_xlsx("七年级数学期中考试成绩分析表");
  return review_pptx("九年级数学期末考试试卷讲评");
}

void write_file(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  auto temp = file;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
  }
  std::filesystem::rename(temp, file);
}

}  // namespace

std::map<std::string, size_t> ensure_demo_files(const std::filesystem::path& files_dir) {
  std::map<std::string, size_t> sizes;
  for (const auto& f : demo_files()) {
    auto path = files_dir / f.rel_path;
    if (!std::filesystem::exists(path)) write_file(path, content_of(f));
    sizes[f.rel_path] = std::filesystem::file_size(path);
  }
  auto avatar = files_dir / "avatars" / "default.png";
  if (!std::filesystem::exists(avatar)) write_file(avatar, avatar_png());
  return sizes;
}

}  // namespace lumora::service
