// `lumora-service import`: a fixture tree through the HTTP API, re-imported after changes,
// and a run killed between batches then run again. On SQLite, or PostgreSQL with
// LUMORA_TEST_ENGINE=postgres.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "harness.hpp"
#include "postgres_cluster.hpp"

namespace lumora::service::testing {
namespace {

namespace fs = std::filesystem;

// A normal exit fills exit_code and leaves signal at 0; a death by signal fills signal and leaves
// exit_code at -1.
struct ImportRun {
  int exit_code = -1;
  int signal = 0;
  std::string out;
};

// The test build's import (it knows --kill-after-batch), its output read to the end.
ImportRun run_import(const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> all = {LUMORA_TESTING_SERVICE_BINARY, "import"};
  all.insert(all.end(), args.begin(), args.end());
  pid_t pid = fork();
  if (pid == 0) {
    // Both streams share the pipe, so the tests find a message in `out` whichever stream it was
    // printed on.
    dup2(pipe_fds[1], STDOUT_FILENO);
    dup2(pipe_fds[1], STDERR_FILENO);
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  ImportRun run;
  char buf[4096];
  // The output is drained before waitpid. An import that printed more than the pipe holds would
  // block on its write, and waiting for it first would never end.
  for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;)
    run.out.append(buf, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

void write(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  // Replaces a file already there. The temporary stream closes at the end of the statement, so the
  // bytes are written out before an import starts.
  std::ofstream(file, std::ios::binary) << bytes;
}

// The text sits in a PDF comment line, so equal texts give equal bytes and different texts
// different ones, which the duplicate, move and update checks rely on.
std::string pdf(const std::string& text) {
  std::string out = "%PDF-1.4\n% ";
  out += text;
  out += "\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
  return out;
}

// The URL the client builds for a stored file: each segment percent-encoded.
std::string static_url(const std::string& folder, const std::string& name) {
  std::string out = "/static";
  for (const auto& part : {folder, name}) {
    size_t b = 0;
    // Slashes inside a folder stay separators. For "a/b", of size 3, e is 1 and then 3, giving
    // "/a" and "/b"; b becomes 4 and the loop ends.
    for (size_t e; b <= part.size(); b = e + 1) {
      e = part.find('/', b);
      if (e == std::string::npos) e = part.size();
      out += '/';
      out += url_encode(part.substr(b, e - b));
    }
  }
  return out;
}

// Gives each test a source tree and a data directory under one temporary folder, so TearDown
// removes both. The import and the service must be pointed at the same store, which is why both
// take data_ and database_ from here; an empty database_ means no --database option is passed.
class Import : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only dir_ exists after this; write() creates the tree along with its first file.
    dir_ = make_temp_dir("lumora-import");
    tree_ = dir_ / "tree";
    data_ = dir_ / "data";
    if (testing_on_postgres()) database_ = PostgresCluster::shared().fresh_database();
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::string> store_args() const {
    std::vector<std::string> args = {"--data-dir", data_.string()};
    if (!database_.empty()) args.insert(args.end(), {"--database", database_});
    return args;
  }
  ImportRun import(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {tree_.string()};
    auto store = store_args();
    args.insert(args.end(), store.begin(), store.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return run_import(args);
  }
  // The service stops when the returned pointer goes out of scope. The test's inner blocks use
  // that to end it before the next import.
  std::unique_ptr<ServiceProcess> start() {
    std::vector<std::string> args;
    if (!database_.empty()) args = {"--database", database_};
    return std::make_unique<ServiceProcess>(data_, args);
  }

  fs::path dir_, tree_, data_;
  std::string database_;
};

// Every paper of the list, by "folder/name".
std::map<std::string, json> all_papers(const Api& a, const std::string& token,
                                       const std::string& query = "") {
  // Asks for a single page of 100, so it suits catalogues up to that size. `query` is appended as
  // it is and must start with "&".
  Reply r = a.get("/api/paper/list?page_size=100" + query, token);
  EXPECT_EQ(r.code(), 0) << r.raw;
  std::map<std::string, json> out;
  for (const json& p : r.data()["list"])
    out[p["file_path"].get<std::string>() + "/" + p["file_name"].get<std::string>()] = p;
  // Fails if the page was cut short, or if two papers shared a folder and name and so collapsed
  // into one map entry.
  EXPECT_EQ(r.data()["total"], out.size());
  return out;
}

// Collects the paths of the nodes and, by recursion, of their children. A set makes the comparison
// independent of the order of the tree.
std::set<std::string> folder_paths(const json& nodes) {
  std::set<std::string> out;
  for (const json& n : nodes) {
    out.insert(n["folder_path"].get<std::string>());
    for (const auto& p : folder_paths(n["children"])) out.insert(p);
  }
  return out;
}

// One continuous story: each stage builds on the store the previous one left, so stages cannot be
// reordered. The catalogue holds 4 papers after the first import, 4 after the sync, 6 after the
// killed run, 9 after its re-run and 10 at the end.
TEST_F(Import, FixtureTreeSyncsThroughTheApi) {
  const std::string pdf_a = pdf("同一份试卷"), pdf_b = pdf("伪装"), pdf_c = pdf("单元");
  const std::string doc = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "old word file";
  write(tree_ / "初中" / "数学" / "七年级" / "期中.pdf", pdf_a);
  write(tree_ / "初中" / "语文" / "八年级" / "期中副本.pdf", pdf_a);
  write(tree_ / "初中" / "数学" / "七年级" / "旧卷.doc", doc);
  // PDF bytes under a .docx name, to be refused because content and extension disagree.
  write(tree_ / "初中" / "数学" / "七年级" / "伪装.docx", pdf_b);
  write(tree_ / "初中" / "英语" / "九年级" / "单元测试.pdf", pdf_c);
  write(tree_ / "初中" / "英语" / "空白.pdf", "");
  // The bytes ff and fe occur nowhere in valid UTF-8, so this name cannot be stored as text.
  write(tree_ / "初中" / "英语" / std::string("乱码\xff\xfe.pdf"), pdf("x"));
  // Lies beside the tree, not in it, so the link made next resolves to a place outside.
  write(dir_ / "outside.pdf", pdf("outside the tree"));
  fs::create_symlink(dir_ / "outside.pdf", tree_ / "初中" / "英语" / "外链.pdf");

  // The demo first, with a download charged on one of its papers.
  std::string demo_path, token;
  int64_t download_points = 0;
  {
    auto service = start();
    Api a(service->port());
    // The token is used until the end of the test: later services start on the same data with the
    // same signing secret, so they still accept it.
    token = a.sign_in(random_openid()).token;
    json demo = a.get("/api/paper/list?keyword=pdf", token).data()["list"][0];
    demo_path = static_url(demo["file_path"], demo["file_name"]);
    ASSERT_EQ(a.get("/api/paper/" + std::to_string(demo["id"].get<int64_t>()) + "/download", token)
                  .status,
              200);
    // Read after the download, so it includes the charge; the later comparison shows that retiring
    // the demo does not undo it.
    download_points = a.get("/api/point/info", token).data()["download_points"];
  }

  // The exit status is 1 although nothing went wrong with the run itself: files that would be
  // skipped count, as in the real import below.
  ImportRun dry = import({"--dry-run"});
  EXPECT_EQ(dry.exit_code, 1) << dry.out;
  EXPECT_NE(dry.out.find("add 初中/数学/七年级/期中.pdf"), std::string::npos) << dry.out;
  EXPECT_FALSE(fs::exists(data_ / "files" / "store")) << "a dry run writes nothing";

  ImportRun first = import();
  EXPECT_EQ(first.exit_code, 1) << "files were skipped\n" << first.out;
  // The tree has eight entries. Four fail a check and are named in the loop below, which leaves
  // four to add.
  EXPECT_NE(first.out.find("added 4, updated 0, moved 0"), std::string::npos) << first.out;
  // The report spells the invalid bytes out as text, hence the doubled backslashes in the third
  // entry.
  for (const char* skipped : {"skipped 初中/数学/七年级/伪装.docx: the content is PDF",
                              "skipped 初中/英语/空白.pdf: an empty file",
                              "skipped 初中/英语/乱码\\xff\\xfe.pdf: the name is not valid UTF-8",
                              "skipped 初中/英语/外链.pdf: a symbolic link leading out"})
    EXPECT_NE(first.out.find(skipped), std::string::npos) << skipped << "\n" << first.out;
  // The same bytes in two folders are stored once.
  size_t stored = 0;
  for (const auto& e : fs::recursive_directory_iterator(data_ / "files" / "store"))
    stored += e.is_regular_file() ? 1 : 0;
  // Four papers but three distinct contents: pdf_a twice, the .doc and pdf_c.
  EXPECT_EQ(stored, 3u);

  int64_t moved_id = 0;
  std::string etag_before;
  {
    auto service = start();
    Api a(service->port());
    // Folders such as 初中 hold no paper directly, yet they are listed as parents of those that do.
    EXPECT_EQ(folder_paths(a.get("/api/folder/tree", token).data()),
              (std::set<std::string>{"初中", "初中/数学", "初中/数学/七年级", "初中/英语",
                                     "初中/英语/九年级", "初中/语文", "初中/语文/八年级"}));
    auto papers = all_papers(a, token);
    ASSERT_EQ(papers.size(), 4u);
    EXPECT_EQ(papers["初中/数学/七年级/旧卷.doc"]["file_style"], "doc");
    EXPECT_EQ(papers["初中/数学/七年级/期中.pdf"]["file_style"], "pdf");
    // The keyword matches part of a name, here 期中.pdf and 期中副本.pdf. The folder filter on the next
    // line takes in subfolders: both of its papers lie in 七年级.
    EXPECT_EQ(all_papers(a, token, "&keyword=" + url_encode("期中")).size(), 2u);
    EXPECT_EQ(all_papers(a, token, "&file_path=" + url_encode("初中/数学")).size(), 2u);
    for (const auto& [path, bytes] :
         std::map<std::string, std::string>{{"初中/数学/七年级/期中.pdf", pdf_a},
                                            {"初中/语文/八年级/期中副本.pdf", pdf_a},
                                            {"初中/数学/七年级/旧卷.doc", doc},
                                            {"初中/英语/九年级/单元测试.pdf", pdf_c}}) {
      const json& p = papers[path];
      Reply r = a.get(static_url(p["file_path"], p["file_name"]));
      EXPECT_EQ(r.status, 200) << path;
      EXPECT_EQ(r.raw, bytes) << path;
    }
    // 410 rather than 404: the service still knows the address of a retired paper.
    EXPECT_EQ(a.get(demo_path).status, 410) << "the demo is retired";
    EXPECT_EQ(a.get("/api/point/info", token).data()["download_points"], download_points)
        << "what the demo's download charged stays";
    Reply copy = a.get(static_url("初中/语文/八年级", "期中副本.pdf"));
    // Two papers with the same bytes share one ETag, although their folders and names differ.
    EXPECT_EQ(copy.header("ETag"),
              a.get(static_url("初中/数学/七年级", "期中.pdf")).header("ETag"));
    etag_before = a.get(static_url("初中/英语/九年级", "单元测试.pdf")).header("ETag");
    EXPECT_NE(etag_before, "");
    // The id and the two clicks mark this paper, so that after the move it can be told from a new
    // paper with the same content.
    moved_id = papers["初中/数学/七年级/期中.pdf"]["id"];
    a.post("/api/paper/" + std::to_string(moved_id) + "/increment-click", json::object(), token);
    a.post("/api/paper/" + std::to_string(moved_id) + "/increment-click", json::object(), token);
  }

  // Nothing in the tree changed, so all four papers must be recognised and none written again.
  ImportRun again = import();
  EXPECT_NE(again.out.find("added 0, updated 0, moved 0, retired 0, unchanged 4"),
            std::string::npos)
      << again.out;

  // Change one, move one, remove one, add one.
  write(tree_ / "初中" / "英语" / "九年级" / "单元测试.pdf", pdf("单元，第二版"));
  // rename does not create the target's folder, so it has to exist first.
  fs::create_directories(tree_ / "初中" / "数学" / "八年级");
  fs::rename(tree_ / "初中" / "数学" / "七年级" / "期中.pdf",
             tree_ / "初中" / "数学" / "八年级" / "期中.pdf");
  fs::remove(tree_ / "初中" / "数学" / "七年级" / "旧卷.doc");
  write(tree_ / "初中" / "物理" / "新卷.pdf", pdf("新"));
  // The copy in 初中/语文 has the same bytes as the moved file but stays where it was, so it must not
  // count as a second move.
  ImportRun sync = import();
  EXPECT_NE(sync.out.find("added 1, updated 1, moved 1, retired 1"), std::string::npos) << sync.out;
  {
    auto service = start();
    Api a(service->port());
    auto papers = all_papers(a, token);
    EXPECT_EQ(papers.size(), 4u);
    EXPECT_FALSE(papers.count("初中/数学/七年级/旧卷.doc"));
    EXPECT_EQ(papers["初中/数学/八年级/期中.pdf"]["id"], moved_id) << "a move keeps the paper";
    Reply moved = a.get("/api/paper/" + std::to_string(moved_id));
    EXPECT_EQ(moved.data()["click_count"], 2);
    EXPECT_EQ(moved.data()["file_path"], "初中/数学/八年级");
    EXPECT_EQ(a.get(static_url("初中/数学/七年级", "旧卷.doc")).status, 410);
    Reply changed = a.get(static_url("初中/英语/九年级", "单元测试.pdf"));
    EXPECT_EQ(changed.raw, pdf("单元，第二版"));
    EXPECT_NE(changed.header("ETag"), etag_before) << "the validator follows the content";
    EXPECT_EQ(a.get(static_url("初中/物理", "新卷.pdf")).raw, pdf("新"));
    EXPECT_EQ(all_papers(a, token, "&keyword=" + url_encode("旧卷")).size(), 0u);
  }

  // Killed after the folders and the first batch of two files; the re-run finishes the rest.
  for (int i = 1; i <= 5; ++i)
    write(tree_ / "初中" / "化学" / ("练习" + std::to_string(i) + ".pdf"), pdf(std::to_string(i)));
  // The folders take the first of the two batches counted here, so one batch of files is in when
  // the process dies: 2 of the 5.
  ImportRun killed = import({"--batch", "2", "--kill-after-batch", "2"});
  EXPECT_EQ(killed.signal, SIGKILL) << killed.out;
  {
    auto service = start();
    Api a(service->port());
    EXPECT_EQ(all_papers(a, token, "&file_path=" + url_encode("初中/化学")).size(), 2u)
        << "the first batch wholly in, the next wholly out";
  }
  ImportRun rerun = import({"--batch", "2"});
  // Three of the five are still missing; the 6 unchanged are the four from the sync and the two
  // that survived the kill.
  EXPECT_NE(rerun.out.find("added 3, updated 0, moved 0, retired 0, unchanged 6"),
            std::string::npos)
      << rerun.out;
  auto service = start();
  Api a(service->port());
  EXPECT_EQ(all_papers(a, token).size(), 9u);

  // A running service takes an import in without a restart, within its reload interval.
  write(tree_ / "初中" / "生物" / "复习.pdf", pdf("复习"));
  // The service started above keeps running during this import, unlike in the earlier stages.
  ImportRun live = import();
  EXPECT_NE(live.out.find("added 1, updated 0, moved 0, retired 0"), std::string::npos) << live.out;
  json total;
  // Polls every 100 ms for up to 10 seconds and leaves as soon as the count is right. `total`
  // keeps the last answer, so a failure shows what the service still listed.
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
    total = a.get("/api/paper/list?page_size=100", token).data()["total"];
    if (total == 10) break;
  }
  EXPECT_EQ(total, 10) << "the running service still lists the catalogue before the import";
  EXPECT_EQ(a.get(static_url("初中/生物", "复习.pdf")).raw, pdf("复习"));
}

}  // namespace
}  // namespace lumora::service::testing
