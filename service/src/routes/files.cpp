// Paper files are found through the catalogue (folder and name); anything else only
// strictly inside the files directory.
#include "routes/files.hpp"

#include "app/envelope.hpp"
#include "app/server.hpp"
#include "common/file_paths.hpp"
#include "common/util.hpp"
#include "demo/files.hpp"

namespace lumora::service {

namespace {

// Answers with the file named by decoded segments (the last is the file name). Range requests
// are answered by the server over the whole body, which is never copied: catalogue blobs are
// held for the life of the service, and files on disk are streamed.
void serve(Service& svc, const std::vector<std::string>& segments, bool attachment_name,
           Response& res) {
  if (segments.empty()) return reply_error(res, 404, "文件不存在或已被删除", 404);
  for (const auto& s : segments)
    if (s.find('\0') != std::string::npos || !valid_utf8(s))
      return reply_error(res, 400, "文件路径不合法", 400);
  std::string folder;
  for (size_t i = 0; i + 1 < segments.size(); ++i) folder += (i ? "/" : "") + segments[i];
  const std::string name = segments.back();
  auto answer = [name, attachment_name](Response& res, const Blob* blob,
                                        std::optional<std::filesystem::path> path) {
    if (blob) {
      res.view = blob->bytes;
      res.set_header("Content-Type", content_type_for(name));
    } else {
      auto file = path ? http::OpenFile::open(*path) : std::nullopt;
      if (!file) return reply_error(res, 404, "文件不存在或已被删除", 404);
      res.set_file(std::move(*file), content_type_for(name));
    }
    res.ranges = true;
    res.set_header("Accept-Ranges", "bytes");
    res.set_header("Cache-Control", "public, max-age=3600");
    if (attachment_name)
      res.set_header("Content-Disposition", "inline; filename*=UTF-8''" + percent_encode(name));
  };
  auto catalogue = svc.catalogue();
  const Paper* paper = catalogue->by_location(folder, name);
  if (!paper) {
    // The operator removed it: gone for good, which a 404 would not say.
    if (catalogue->retired(folder, name)) return reply_error(res, 410, "文件已被删除", 410);
    return answer(res, nullptr, resolve_below(svc.files_dir(), segments));
  }
  // A folder row names a folder, not a file.
  if (paper->style == "folder") return reply_error(res, 404, "文件不存在或已被删除", 404);
  const Blob* blob = catalogue->blob(paper->blob_id);
  std::optional<std::filesystem::path> stored;
  if (blob && blob->in_store()) {
    // An imported file, named by its content's hash: a strong validator that changes with
    // the bytes.
    stored = svc.files_dir() / blob->rel_path;
    std::string etag = stored->filename().string();
    etag.insert(etag.begin(), '"');
    etag.push_back('"');
    res.set_header("ETag", std::move(etag));
    blob = nullptr;
  } else if (!blob) {
    stored = resolve_below(svc.files_dir(), segments);
  }
  svc.with_paper_document(*paper, res, [answer, blob, stored](Response& res, auto own) {
    answer(res, own ? nullptr : blob, own ? own : stored);
  });
}

}  // namespace

void register_file_routes(Service& svc) {
  auto& http = svc.http();

  // The raw target is split before decoding so that an encoded "/" stays inside its segment.
  http.Get(R"(/static/.*)", [&](const Request& req, Response& res) {
    std::string target = req.target.substr(0, req.target.find('?'));
    const std::string prefix = "/static/";
    if (target.rfind(prefix, 0) != 0) return reply_error(res, 404, "文件不存在或已被删除", 404);
    auto segments = static_segments(std::string_view(target).substr(prefix.size()));
    if (!segments) return reply_error(res, 400, "文件路径不合法", 400);
    serve(svc, *segments, false, res);
  });

  // Read by the viewer without a token: filePath is "folder/name" as one component.
  http.Get("/api/file/view", [&](const Request& req, Response& res) {
    std::string rel = query_param(req, "filePath");
    if (rel.empty()) return reply_error(res, 400, "缺少文件路径参数", 400);
    if (rel.find('\\') != std::string::npos || rel.find('\0') != std::string::npos)
      return reply_error(res, 400, "文件路径不合法", 400);
    // Leading and trailing slashes of the folder carry no meaning.
    size_t b = 0;
    while (b < rel.size() && rel[b] == '/') ++b;
    std::vector<std::string> segments = split(rel.substr(b), '/');
    serve(svc, segments, true, res);
  });
}

}  // namespace lumora::service
