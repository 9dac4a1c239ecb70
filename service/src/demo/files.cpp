/*
 * Turns the list of demo files into real documents on disk, and builds a separate document for a
 * single paper on request. ensure_demo_files fills in the shared files and reports their sizes.
 * For one paper, paper_document works out the path and write_paper_document generates the bytes;
 * both ask own_document_template, so they agree on which papers have a document of their own. A
 * file that exists is left as it is, so a change to the generators shows only after the old file
 * is deleted.
 */
#include "demo/files.hpp"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <stdexcept>

#include "common/util.hpp"
#include "demo/docgen.hpp"
#include "demo/seed.hpp"
#include "store/catalogue.hpp"

namespace lumora::service {

namespace {

// The group picks subject and grade, then group or style picks the generator. A group absent from
// the table makes at() throw, so a new group in demo_files() needs a row here.
std::string content_of(const DemoFile& f) {
  static const std::map<std::string, std::pair<std::string, std::string>> subject_of = {
      {"math", {"数学", "七年级"}},       {"chinese", {"语文", "八年级"}},
      {"english", {"英语", "七年级"}},    {"science", {"物理", "八年级"}},
      {"humanities", {"历史", "九年级"}}, {"", {"数学", "九年级"}},
      {"long", {"语文", "九年级"}},       {"plain-font", {"英语", "八年级"}},
      {"full", {"物理", "九年级"}}};
  auto [subject, grade] = subject_of.at(f.group);
  ExamContent exam = sample_exam(subject, grade, "期中考试");
  // Tested before the style: both groups have style "pdf" and would otherwise come out as ordinary
  // two-page papers.
  if (f.group == "long") return exam_pdf(exam, 64);
  if (f.group == "plain-font") return exam_pdf_unembedded(exam, 3);
  if (f.style == "pdf") return exam_pdf(exam, f.group == "chinese" ? 4 : f.group == "math" ? 3 : 2);
  if (f.style == "docx") return exam_docx(exam, f.group == "full" ? 2 : 0);
  if (f.style == "doc") return exam_doc(exam);
  if (f.style == "txt") return exam_txt(exam);
  if (f.style == "xlsx") return score_xlsx("七年级数学期中考试成绩分析表");
  return review_pptx("九年级数学期末考试试卷讲评");
}

// Written beside its place under a name no other writer uses, then renamed over it: a reader
// sees the whole file or none.
void write_file(const std::filesystem::path& file, const std::string& bytes) {
  static std::atomic<uint64_t> counter{0};
  std::filesystem::create_directories(file.parent_path());
  auto temp = file;
  // The process id separates instances sharing the directory, the counter separates calls within
  // one. Staying in the same directory keeps the rename within one file system.
  temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  {
    // The inner scope closes the stream, flushing its buffer, before the rename.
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
  // Not part of the returned sizes, which cover demo_files() only.
  auto avatar = files_dir / "avatars" / "default.png";
  if (!std::filesystem::exists(avatar)) write_file(avatar, avatar_png());
  return sizes;
}

namespace {

std::string paper_content(const std::string& style, const std::string& group,
                          const std::string& title, const std::string& folder_path) {
  // The root is part 0, so subject, grade and term are parts 1 to 3. A deeper sub-folder is
  // ignored, and a shorter path falls back to the defaults.
  auto parts = split(folder_path, '/');
  // "初中全科/数学/七年级/上学期[/...]"
  std::string subject = parts.size() > 1 ? parts[1] : "数学";
  std::string grade = parts.size() > 2 ? parts[2] : "七年级";
  std::string term = parts.size() > 3 ? parts[3] : "上学期";
  ExamContent exam = sample_exam(subject, grade, "");
  exam.title = title;
  exam.subtitle = grade + subject + "（" + term + "）　满分120分，考试时间120分钟";
  if (style == "pdf") return exam_pdf(exam, group == "chinese" ? 4 : group == "math" ? 3 : 2);
  if (style == "docx") return exam_docx(exam, 0);
  if (style == "doc") return exam_doc(exam);
  if (style == "txt") return exam_txt(exam);
  if (style == "xlsx") return score_xlsx(title);
  return review_pptx(title);
}

}  // namespace

namespace {
// Null when the blob is unknown, matches no demo file, or matches one with per_paper off. The
// pointer leads into the static list, so it stays valid after the call.
const DemoFile* own_document_template(const Catalogue& catalogue, const Paper& paper) {
  const Blob* blob = catalogue.blob(paper.blob_id);
  if (!blob) return nullptr;
  for (const auto& f : demo_files())
    if (f.rel_path == blob->rel_path) return f.per_paper ? &f : nullptr;
  return nullptr;
}
}  // namespace

std::optional<PaperDocument> paper_document(const std::filesystem::path& files_dir,
                                            const Catalogue& catalogue, const Paper& paper) {
  const DemoFile* shared = own_document_template(catalogue, paper);
  if (!shared) return std::nullopt;
  // Named by the record's id and the template's kind only: nothing from the name or the
  // folder reaches the path.
  auto file = files_dir / "papers" / (std::to_string(paper.id) + "." + shared->style);
  return PaperDocument{file, std::filesystem::exists(file)};
}

void write_paper_document(const PaperDocument& document, const Catalogue& catalogue,
                          const Paper& paper) {
  const DemoFile* shared = own_document_template(catalogue, paper);
  // A request queued behind another for the same paper finds it written.
  if (!shared || std::filesystem::exists(document.path)) return;
  std::string name = paper.file_name;
  // Cuts at the last dot only: "a.b.pdf" gives the title "a.b".
  auto dot = name.rfind('.');
  std::string title = dot == std::string::npos ? name : name.substr(0, dot);
  write_file(document.path, paper_content(shared->style, shared->group, title,
                                          catalogue.folders()[paper.folder].path));
}

}  // namespace lumora::service
