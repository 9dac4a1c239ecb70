/*
 * Serves the paper catalogue over HTTP: searching and paging, single papers, downloads, click
 * counts, the folder tree, dashboard cards, categories and dictionary figures. Handlers that need
 * papers or folders hold a catalogue snapshot until they return, since lookups hand back plain
 * pointers and references into it. Click counts, download charges and category rows live in the
 * database and are reached through its lock or a transaction. Input is checked before any lookup
 * or write, and a failed check ends the handler with an error reply.
 */
#include "routes/papers.hpp"

#include "app/envelope.hpp"
#include "app/server.hpp"
#include "common/file_paths.hpp"
#include "common/util.hpp"
#include "demo/files.hpp"
#include "store/papers.hpp"

namespace lumora::service {

namespace {

constexpr size_t kMaxPageSize = 100;
constexpr size_t kDefaultPageSize = 20;

}  // namespace

void register_paper_routes(Service& svc) {
  auto& http = svc.http();

  http.Get("/api/paper/list", [&](const Request& req, Response& res) {
    // One catalogue for the whole request, however it is replaced meanwhile.
    auto snapshot = svc.catalogue();
    const Catalogue& cat = *snapshot;
    if (!svc.authenticate(req, res)) return;
    // The optionals start with the defaults, and a parameter that is present overwrites them. A
    // value parse_positive refuses leaves an empty optional, so a bad number is an error and does
    // not fall back to the default.
    std::optional<int64_t> page = 1, size = static_cast<int64_t>(kDefaultPageSize);
    if (req.has_param("page")) page = parse_positive(req.get_param_value("page"));
    if (req.has_param("page_size")) size = parse_positive(req.get_param_value("page_size"));
    if (!page || !size) return reply_error(res, 400, "分页参数必须是正整数");
    // Bounds the offset computed below: the largest is 999999 * 100 = 99999900 rows.
    if (*page > 1000000) return reply_error(res, 400, "页码超出范围");
    // An oversized page_size is reduced rather than refused: 500 becomes 100. The reply reports
    // this reduced limit, and the offset uses it too, so page 3 with page_size=500 starts at row
    // 200.
    size_t limit = std::min(static_cast<size_t>(*size), kMaxPageSize);
    std::string keyword = trim(query_param(req, "keyword"));
    std::string folder = query_param(req, "file_path");
    // These limits count bytes, not characters: 200 bytes hold about 66 Chinese characters of
    // three bytes each.
    if (!valid_utf8(keyword) || !valid_utf8(folder) || keyword.size() > 200 || folder.size() > 500)
      return reply_error(res, 400, "查询参数不正确");
    auto result = cat.list(folder, keyword, static_cast<size_t>(*page - 1) * limit, limit);
    // The hot path of the catalogue: rows are pasted from their serialised form.
    std::string out = R"({"code":0,"msg":"操作成功","data":{"list":[)";
    for (size_t i = 0; i < result.rows.size(); ++i) {
      // The comma goes before every row except the first, so an empty result still gives a valid
      // empty array.
      if (i) out.push_back(',');
      out += result.rows[i]->json_text;
    }
    out += "],\"total\":" + std::to_string(result.total) + ",\"page\":" + std::to_string(*page) +
           ",\"page_size\":" + std::to_string(limit) + "}}";
    res.set_content(std::move(out), "application/json; charset=utf-8");
  });

  // Read by the viewer without a token.
  http.Get(R"(/api/paper/([^/]+))", [&](const Request& req, Response& res) {
    // One catalogue for the whole request, however it is replaced meanwhile.
    auto snapshot = svc.catalogue();
    const Catalogue& cat = *snapshot;
    // The pattern also fits /api/paper/list, whose route is registered above. A segment that is
    // not a positive number leaves id empty and gets the same 404 as an unknown id.
    auto id = parse_positive(req.matches[1].str());
    const Paper* paper = id ? cat.by_id(*id) : nullptr;
    if (!paper) return reply_error(res, 404, "试卷不存在或已被删除", 404);
    json data = cat.paper_json(*paper);
    // The click count is added from the database at request time, because the snapshot does not
    // follow clicks made after it was built.
    auto db = svc.db().lock();
    data["click_count"] = click_count(db, paper->id);
    reply_ok(res, data);
  });

  // Downloading through the service costs one download point, like the client's own flow.
  http.Get(R"(/api/paper/([^/]+)/download)", [&](const Request& req, Response& res) {
    // One catalogue for the whole request, however it is replaced meanwhile.
    auto snapshot = svc.catalogue();
    const Catalogue& cat = *snapshot;
    auto uid = svc.authenticate(req, res);
    if (!uid) return;
    auto id = parse_positive(req.matches[1].str());
    const Paper* paper = id ? cat.by_id(*id) : nullptr;
    if (!paper) return reply_error(res, 404, "试卷不存在或已被删除", 404);
    const Blob* blob = cat.blob(paper->blob_id);
    // Folder entries are in the catalogue too, but have no file to download.
    if (!blob || paper->style == "folder")
      return reply_error(res, 404, "文件不存在或已被删除", 404);
    svc.with_paper_document(*paper, res, [&svc, paper, blob, uid = *uid](Response& res, auto own) {
      // The callback's own path, when there is one, wins over the stored file. With neither, own
      // stays empty and the bytes held in the blob are sent further down.
      if (!own && blob->in_store()) own = svc.files_dir() / blob->rel_path;
      // Opened before the charge, so a file that cannot be opened ends in a 404 and costs no
      // point.
      auto file = own ? http::OpenFile::open(*own) : std::nullopt;
      if (own && !file) return reply_error(res, 404, "文件不存在或已被删除", 404);
      bool charged = svc.db().transact([&](Tx& db) {
        // Leaving without commit when the balance is too low means nothing is recorded for a
        // refused download.
        if (!charge_download(db, uid, paper->id, svc.now())) return false;
        db.commit();
        return true;
      });
      if (!charged) return reply_error(res, 403, "点数不足", 403);
      // The filename* form carries UTF-8 names percent-encoded, which a plain filename parameter
      // cannot do reliably for Chinese titles.
      res.set_header("Content-Disposition",
                     "attachment; filename*=UTF-8''" + percent_encode(paper->file_name));
      if (file) return res.set_file(std::move(*file), content_type_for(paper->file_name));
      // The catalogue holds the bytes for the life of the service: sent without a copy.
      res.view = blob->bytes;
      res.set_header("Content-Type", content_type_for(paper->file_name));
    });
  });

  http.Post(
      R"(/api/paper/([^/]+)/increment-click)", kNoBody, [&](const Request& req, Response& res) {
        // One catalogue for the whole request, however it is replaced meanwhile.
        auto snapshot = svc.catalogue();
        const Catalogue& cat = *snapshot;
        if (!svc.authenticate(req, res)) return;
        auto id = parse_positive(req.matches[1].str());
        const Paper* paper = id ? cat.by_id(*id) : nullptr;
        if (!paper) return reply_error(res, 404, "试卷不存在或已被删除");
        auto db = svc.db().lock();
        // add_click both records the click and supplies the count that is returned, under the one
        // lock taken above.
        reply_ok(res, {{"id", paper->id}, {"click_count", add_click(db, paper->id)}}, "统计成功");
      });

  http.Get("/api/folder/tree", [&](const Request& req, Response& res) {
    // One catalogue for the whole request, however it is replaced meanwhile.
    auto snapshot = svc.catalogue();
    const Catalogue& cat = *snapshot;
    if (!svc.authenticate(req, res)) return;
    reply_ok(res, cat.tree());
  });

  http.Get("/api/card/dashboard", [&](const Request& req, Response& res) {
    // One catalogue for the whole request, however it is replaced meanwhile.
    auto snapshot = svc.catalogue();
    const Catalogue& cat = *snapshot;
    if (!svc.authenticate(req, res)) return;
    json classes = json::array();
    // categories() yields indexes into folders(), not folder objects. Each card takes at most ten
    // papers from anywhere newest_below finds under that folder.
    for (size_t f : cat.categories()) {
      json list = json::array();
      for (const Paper* p : cat.newest_below(f, 10)) list.push_back(cat.paper_json(*p));
      classes.push_back({{"class", cat.folders()[f].name},
                         {"folder_path", cat.folders()[f].path},
                         {"list", std::move(list)}});
    }
    reply_ok(res, {{"class_list", std::move(classes)}});
  });

  http.Get("/api/categories", [&](const Request& req, Response& res) {
    if (!svc.authenticate(req, res)) return;
    json list = json::array();
    // Categories come from a database table and not from the catalogue, so no snapshot is taken
    // here. The lock stays held while the rows are copied into the reply.
    auto db = svc.db().lock();
    for (const Category& c : categories(db))
      list.push_back({{"id", c.id},
                      {"name", c.name},
                      {"description", c.description},
                      {"icon", c.icon},
                      {"gradient", c.gradient}});
    reply_ok(res, {{"list", std::move(list)}});
  });

  http.Get("/api/dict/by-type", [&](const Request& req, Response& res) {
    // One catalogue for the whole request, however it is replaced meanwhile.
    auto snapshot = svc.catalogue();
    const Catalogue& cat = *snapshot;
    if (!svc.authenticate(req, res)) return;
    std::string type = trim(query_param(req, "type"));
    if (type.empty()) return reply_error(res, 400, "缺少字典类型参数");
    json list = json::array();
    // ExamBoard is the one type with entries; another type gets a successful reply with an empty
    // list.
    if (type == "ExamBoard") {
      int64_t hot = 0;
      {
        // The inner block gives the lock back before the catalogue is counted, which needs no
        // database access.
        auto db = svc.db().lock();
        hot = popular_paper_count(db, kHotClicks);
      }
      int64_t week_ago = svc.now() - kNewPaperSeconds;
      // json::array keeps the outer list an array, while each inner pair of key and value becomes
      // an object. The figures are sent as strings.
      list = json::array(
          {{{"key", "examCount"}, {"value", std::to_string(cat.papers().size())}},
           {{"key", "classCount"}, {"value", std::to_string(cat.categories().size())}},
           {{"key", "weekAddCount"}, {"value", std::to_string(cat.count_since(week_ago))}},
           {{"key", "hotExamCount"}, {"value", std::to_string(hot)}}});
    }
    reply_ok(res, {{"type", type}, {"list", std::move(list)}});
  });
}

}  // namespace lumora::service
