/*
 * Defines the fixed list of demo documents and fills a new database with a catalogue built on
 * them. seed_demo_catalogue first claims the work through a row in meta, then inserts blobs, the
 * folder tree, papers, categories and packages in one transaction. Blobs and folders come before
 * papers because each paper row stores the ids of both. Papers are dealt out to the term folders
 * in turn, while names, styles, ages and clicks come from a seeded generator, so the order of the
 * lists and of the random draws is part of the result.
 */
#include "demo/seed.hpp"

#include <iostream>
#include <map>
#include <random>
#include <set>

#include "common/util.hpp"
#include "store/db.hpp"

namespace lumora::service {

namespace {

struct Subject {
  const char* name;
  std::vector<const char*> grades;
  const char* description;
  const char* icon;
  const char* gradient;
  const char* group;  // which generated paper it shares
};

// The order here decides the folder ids, which papers land in which folder, and the category
// order. The 22 grades listed give 44 leaves, two terms each. A grade added ahead of 数学 would
// shift the leaf that kFolderRowLeaf points at.
const std::vector<Subject>& subjects() {
  static const std::vector<Subject> list = {
      {"语文",
       {"七年级", "八年级", "九年级"},
       "阅读理解、古诗文与作文",
       "Lightning",
       "linear-gradient(135deg, #667eea 0%, #764ba2 100%)",
       "chinese"},
      {"数学",
       {"七年级", "八年级", "九年级"},
       "代数几何同步训练",
       "Cpu",
       "linear-gradient(135deg, #f093fb 0%, #f5576c 100%)",
       "math"},
      {"英语",
       {"七年级", "八年级", "九年级"},
       "听说读写全面提升",
       "Microphone",
       "linear-gradient(135deg, #4facfe 0%, #00f2fe 100%)",
       "english"},
      {"物理",
       {"八年级", "九年级"},
       "力学电学实验专题",
       "MagicStick",
       "linear-gradient(135deg, #43e97b 0%, #38f9d7 100%)",
       "science"},
      {"化学",
       {"九年级"},
       "元素化合物与化学实验",
       "TrendCharts",
       "linear-gradient(135deg, #fa709a 0%, #fee140 100%)",
       "science"},
      {"生物",
       {"七年级", "八年级"},
       "生命科学基础",
       "View",
       "linear-gradient(135deg, #30cfd0 0%, #330867 100%)",
       "science"},
      {"历史",
       {"七年级", "八年级", "九年级"},
       "中外历史脉络梳理",
       "Monitor",
       "linear-gradient(135deg, #a8edea 0%, #fed6e3 100%)",
       "humanities"},
      {"地理",
       {"七年级", "八年级"},
       "自然与人文地理",
       "ArrowRight",
       "linear-gradient(135deg, #ff9a9e 0%, #fecfef 100%)",
       "humanities"},
      {"道德与法治",
       {"七年级", "八年级", "九年级"},
       "法治观念与道德修养",
       "Lightning",
       "linear-gradient(135deg, #fbc2eb 0%, #a6c1ee 100%)",
       "humanities"},
  };
  return list;
}

// First component of every folder path. paper_content in files.cpp reads subject, grade and term
// by their position after it, so none of these names may contain a slash.
const char* kRoot = "初中全科";
// The leaf (数学/七年级/下学期) whose sub-folder shows as a folder row, and its name.
constexpr size_t kFolderRowLeaf = 7;
const char* kSubFolder = "专题练习";

}  // namespace

// rel_path ties everything together: it is the key of the size map, the blob row's path, and what
// leads from a paper back to its template. The seeding below spells these paths out again, so a
// renamed entry has to change there too. A false fourth value means papers using the file share it
// as it is and get no document of their own. The list is static, so pointers to its entries stay
// valid.
const std::vector<DemoFile>& demo_files() {
  static const std::vector<DemoFile> list = {
      {"demo/math-exam.pdf", "pdf", "math"},
      {"demo/chinese-exam.pdf", "pdf", "chinese"},
      {"demo/english-exam.pdf", "pdf", "english"},
      {"demo/science-exam.pdf", "pdf", "science"},
      {"demo/humanities-exam.pdf", "pdf", "humanities"},
      {"demo/math-exam.docx", "docx", "math"},
      {"demo/chinese-exam.docx", "docx", "chinese"},
      {"demo/general-exam.docx", "docx", ""},
      // What real papers bring to the viewer: length, a font left out, figures.
      {"demo/long-exam.pdf", "pdf", "long", false},
      {"demo/plain-font-exam.pdf", "pdf", "plain-font", false},
      {"demo/full-exam.docx", "docx", "full", false},
      {"demo/exam.doc", "doc", ""},
      {"demo/answers.txt", "txt", ""},
      {"demo/scores.xlsx", "xlsx", ""},
      {"demo/review.pptx", "pptx", ""},
  };
  return list;
}

namespace {

// Entries of these lists are chosen by index modulo the list's size, so adding, removing or
// reordering them changes the generated names.
const std::vector<const char*> kRegions = {
    "北京市海淀区",   "北京市朝阳区", "北京市西城区", "上海市浦东新区", "上海市徐汇区",
    "广州市天河区",   "深圳市南山区", "深圳市福田区", "杭州市西湖区",   "南京市鼓楼区",
    "武汉市武昌区",   "成都市武侯区", "重庆市渝中区", "西安市雁塔区",   "天津市和平区",
    "苏州市工业园区", "长沙市岳麓区", "郑州市金水区", "济南市历下区",   "青岛市市南区",
    "合肥市蜀山区",   "福州市鼓楼区", "厦门市思明区", "昆明市五华区",   "沈阳市和平区"};
const std::vector<const char*> kKinds = {"期中考试", "期末考试", "第一次月考", "第二次月考",
                                         "开学考试", "单元测试", "阶段性检测", "寒假作业",
                                         "暑假作业", "专项练习", "期末复习",   "周测"};
const std::vector<const char*> kFinalKinds = {"中考模拟", "中考一模", "中考二模"};
const std::vector<const char*> kSuffixes = {"试卷（含答案）", "试题",   "试卷（解析版）",
                                            "试卷（原卷版）", "检测卷", "试卷（A卷）",
                                            "试卷（B卷）"};

}  // namespace

void seed_demo_catalogue(Db& store, const std::map<std::string, size_t>& sizes, size_t paper_count,
                         bool papers_given, int64_t now) {
  {
    Locked db(store);
    // A cheap look before opening the write transaction: on an ordinary restart the row exists and
    // nothing is written. The stored count is the one given at the first seeding, so a different
    // --papers value only earns a warning.
    Stmt s = db.prepare("SELECT value FROM meta WHERE key = 'catalogue_papers'");
    if (s.step()) {
      if (papers_given && s.text(0) != std::to_string(paper_count))
        std::cerr << "lumora-service: the data directory already holds " << s.text(0)
                  << " papers; --papers applies to a new data directory only" << std::endl;
      return;
    }
  }

  Tx db(store);
  // Instances starting together on one database: the first claims the seeding, the others
  // wait here for its commit and then find the catalogue in place.
  if (db.run("INSERT INTO meta (key, value) VALUES ('catalogue_papers', ?) "
             "ON CONFLICT(key) DO NOTHING",
             std::to_string(paper_count)) != 1)
    return;
  std::map<std::string, int64_t> blob_ids;
  for (const auto& f : demo_files()) {
    // A file without a known size is recorded as 0 rather than stopping the seeding.
    auto size = sizes.find(f.rel_path);
    blob_ids[f.rel_path] =
        db.insert_id("INSERT INTO blobs (rel_path, style, size) VALUES (?, ?, ?)", f.rel_path,
                     f.style, static_cast<int64_t>(size == sizes.end() ? 0 : size->second));
  }

  // One counter runs through the whole tree, so siblings sort in the order they were made: root 0,
  // 语文 1, its 七年级 2, then the two terms 3 and 4.
  int sort = 0;
  auto add_folder = [&](std::optional<int64_t> parent, const std::string& name,
                        const std::string& path) {
    return db.insert_id("INSERT INTO folders (parent_id, name, path, sort) VALUES (?, ?, ?, ?)",
                        parent, name, path, sort++);
  };
  // The bottom folder of a path, where papers are filed. The subject pointer leads into the static
  // list of subjects(), so it needs no copy.
  struct Leaf {
    int64_t id;
    const Subject* subject;
    std::string grade, term;
  };
  std::vector<Leaf> leaves;
  int64_t root = add_folder(std::nullopt, kRoot, kRoot);
  for (const Subject& subject : subjects()) {
    std::string subject_path = std::string(kRoot) + "/" + subject.name;
    int64_t sid = add_folder(root, subject.name, subject_path);
    for (const char* grade : subject.grades) {
      std::string grade_path = subject_path + "/" + grade;
      int64_t gid = add_folder(sid, grade, grade_path);
      for (const char* term : {"上学期", "下学期"})
        leaves.push_back({add_folder(gid, term, grade_path + "/" + term), &subject, grade, term});
    }
  }
  // One leaf holds a sub-folder, listed there as a folder row. Made last, so the folders
  // above keep their ids.
  const Leaf& parent_leaf = leaves[kFolderRowLeaf];
  std::string sub_path = std::string(kRoot) + "/" + parent_leaf.subject->name + "/" +
                         parent_leaf.grade + "/" + parent_leaf.term + "/" + kSubFolder;
  int64_t sub_folder = add_folder(parent_leaf.id, kSubFolder, sub_path);
  // Gives the folder row a blob id like any other paper row; it is not a generated document and so
  // is not in blob_ids.
  int64_t folder_blob =
      db.insert_id("INSERT INTO blobs (rel_path, style, size) VALUES ('', 'folder', 0)");

  // Fixed seed: the same demo catalogue on every machine.
  std::mt19937_64 rng(20240901);
  // A plain modulo instead of a standard distribution, whose results may differ between library
  // implementations; the engine's own output is fixed by the standard. An extra draw anywhere in
  // the loop changes every paper after it. n must not be 0.
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  // Names already used, per leaf. Papers moved to the sub-folder are still entered under their
  // leaf, so a name is not repeated between the two either.
  std::set<std::pair<int64_t, std::string>> taken;
  for (size_t i = 0; i < paper_count; ++i) {
    // Round robin, so folders differ by one paper at most: 1000 papers over 44 leaves give the
    // first 32 leaves 23 each and the rest 22.
    const Leaf& leaf = leaves[i % leaves.size()];
    const Subject& subject = *leaf.subject;
    size_t roll = pick(1000);
    // The thresholds are cumulative, per thousand: 70% pdf, 20% docx, 4% doc, 3% txt, 2% xlsx and
    // 1% pptx. A roll of 935 is a doc.
    std::string style = roll < 700   ? "pdf"
                        : roll < 900 ? "docx"
                        : roll < 940 ? "doc"
                        : roll < 970 ? "txt"
                        : roll < 990 ? "xlsx"
                                     : "pptx";
    int year = 2019 + static_cast<int>(pick(6));
    // About a third of the papers in the last term of 九年级 are mock finals; the draw for it happens
    // in that term alone.
    std::string kind = leaf.grade == "九年级" && leaf.term == "下学期" && pick(3) == 0
                           ? kFinalKinds[pick(kFinalKinds.size())]
                           : kKinds[pick(kKinds.size())];
    // Replaces the kind drawn above for about a quarter of the English papers, with units 1 to 8.
    if (std::string(subject.name) == "英语" && pick(4) == 0)
      kind = "Unit " + std::to_string(1 + pick(8)) + "单元测试";
    std::string suffix = style == "xlsx"   ? "成绩分析表"
                         : style == "pptx" ? "试卷讲评课件"
                         : style == "txt"  ? "答案速查"
                                           : kSuffixes[pick(kSuffixes.size())];
    std::string stem = std::to_string(year) + "-" + std::to_string(year + 1) + "学年" +
                       kRegions[pick(kRegions.size())] + leaf.grade + subject.name + leaf.term +
                       kind + suffix;
    std::string name = stem + "." + style;
    // insert() both tests and reserves the name. On a clash the number goes before the extension:
    // stem.pdf, then stem（2）.pdf, then stem（3）.pdf.
    for (int n = 2; !taken.insert({leaf.id, name}).second; ++n)
      name = stem + "（" + std::to_string(n) + "）." + style;

    std::string blob;
    // Each subject group has a PDF of its own, but only math and chinese have a DOCX; the other
    // groups share the general one. The remaining styles have a single file each.
    if (style == "pdf")
      blob = std::string("demo/") + subject.group + "-exam.pdf";
    else if (style == "docx")
      blob = std::string(subject.group) == "math"      ? "demo/math-exam.docx"
             : std::string(subject.group) == "chinese" ? "demo/chinese-exam.docx"
                                                       : "demo/general-exam.docx";
    else
      blob = style == "doc"    ? "demo/exam.doc"
             : style == "txt"  ? "demo/answers.txt"
             : style == "xlsx" ? "demo/scores.xlsx"
                               : "demo/review.pptx";
    // A few papers of every subject carry the long, the font-less and the full files.
    if (style == "pdf" && i % 40 == 1) blob = "demo/long-exam.pdf";
    // The remainders 1, 2 and 3 differ, so a paper meets one of these overrides at most, and only
    // if its drawn style fits: paper 42 gets this file if it is a pdf. Name and style stay as they
    // were.
    if (style == "pdf" && i % 40 == 2) blob = "demo/plain-font-exam.pdf";
    if (style == "docx" && i % 40 == 3) blob = "demo/full-exam.docx";
    // Spread over the last 400 days, with a few each week so "added this week" is alive.
    int64_t age = pick(100) < 3 ? static_cast<int64_t>(pick(7 * 86400))
                                : static_cast<int64_t>(pick(400 * 86400));
    // One paper in twenty is popular with 500 to 2999 clicks; the others have 0 to 499.
    int64_t clicks =
        pick(100) < 5 ? 500 + static_cast<int64_t>(pick(2500)) : static_cast<int64_t>(pick(500));
    int64_t folder = leaf.id;
    // at() throws if the path chosen above is not an entry of demo_files().
    int64_t blob_id = blob_ids.at(blob);
    // Here the constant serves as a paper number: paper 7 is the first one dealt to leaf 7. With
    // seven papers or fewer there is no folder row.
    if (i == kFolderRowLeaf) {
      // The leaf's first row stands for its sub-folder.
      name = kSubFolder;
      style = "folder";
      blob_id = folder_blob;
    } else if (i % leaves.size() == kFolderRowLeaf && (i / leaves.size()) % 2 == 1) {
      folder = sub_folder;  // same subject, grade and term, one level down
    }
    db.run(
        "INSERT INTO papers (folder_id, file_name, file_style, blob_id, create_time, "
        "click_count) VALUES (?, ?, ?, ?, ?, ?)",
        folder, name, style, blob_id, now - age, clicks);
  }

  // One category per subject, sorted in the order of subjects().
  int order = 0;
  for (const Subject& subject : subjects())
    db.run(
        "INSERT INTO categories (name, description, icon, gradient, sort) VALUES (?, ?, ?, ?, ?)",
        subject.name, subject.description, subject.icon, subject.gradient, order++);

  // Prices are in cents, so 1990 is 19.90, and duration is in days. An original price of 0 means
  // there is none and is stored as null.
  struct Package {
    const char* name;
    const char* description;
    int64_t price, original, duration;
    bool recommended;
  };
  const Package packages[] = {
      {"月度会员", "30天VIP会员，每天200次预览、50次下载", 1990, 2990, 30, false},
      {"季度会员", "90天VIP会员，每天200次预览、50次下载", 4990, 8970, 90, false},
      {"年度会员", "365天VIP会员，每天200次预览、50次下载，超值推荐", 16800, 35880, 365, true},
      {"永久会员", "一次开通永久有效，每天200次预览、50次下载", 39800, 0, 99999, false},
  };
  order = 0;
  for (const Package& p : packages)
    db.run(
        "INSERT INTO packages (name, description, price_cents, original_price_cents, duration, "
        "is_recommended, sort, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        p.name, p.description, p.price,
        p.original ? std::optional<int64_t>(p.original) : std::nullopt, p.duration,
        p.recommended ? 1 : 0, order++, now);

  // The claim row and the catalogue are committed together, so whoever finds catalogue_papers
  // finds the rows as well.
  db.commit();
}

}  // namespace lumora::service
