/*
 * Implements header lookup and replacement, the opening of files to stream, and the setters that
 * choose a response's body source. Field names are compared without case, and lookups return views
 * into the stored headers.
 */
#include "http/message.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace lumora::http {

namespace {
std::optional<std::string_view> find(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}
}  // namespace

std::optional<std::string_view> Request::header(std::string_view name) const {
  return find(headers, name);
}

std::optional<OpenFile> OpenFile::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // Checking the open descriptor, not the path, makes the type and size describe the very file
  // that will be read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  OpenFile file;
  // Copies of an OpenFile share this handle; the deleter closes the descriptor when the last copy
  // goes.
  file.handle_ = std::shared_ptr<int>(new int(fd), [](int* p) {
    ::close(*p);
    delete p;
  });
  file.size_ = static_cast<uint64_t>(st.st_size);
  return file;
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  return find(headers, name);
}

void Response::set_header(std::string_view name, std::string value) {
  std::erase_if(headers, [&](const auto& h) { return iequals(h.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

void Response::set_content(std::string content, std::string content_type) {
  body = std::move(content);
  // A view or file left from an earlier call would take precedence over the new body.
  view.reset();
  file.reset();
  set_header("Content-Type", std::move(content_type));
}

void Response::set_file(OpenFile opened, std::string content_type) {
  file = std::move(opened);
  set_header("Content-Type", std::move(content_type));
}

void Response::set_redirect(std::string location, int redirect_status) {
  status = redirect_status;
  set_header("Location", std::move(location));
}

uint64_t Response::content_size() const {
  if (file) return file->size();
  if (view) return view->size();
  return body.size();
}

}  // namespace lumora::http
