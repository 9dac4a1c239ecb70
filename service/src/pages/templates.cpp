/*
 * Fills HTML templates compiled into the program by walking the template text once and copying it
 * out with each placeholder swapped for its value. Inserted values are not scanned again, so
 * braces inside a value stay plain text. The page helpers render an inner template first and hand
 * the result to the shared layout as its body.
 */
#include "pages/templates.hpp"

#include <stdexcept>

#include "common/util.hpp"
#include "pages/embedded.hpp"

namespace lumora::service {

namespace {

std::string_view template_text(std::string_view name) {
  for (const EmbeddedFile& file : embedded_templates())
    if (file.name == name) return file.text;
  throw std::out_of_range("no page template " + std::string(name));
}

// Names must match exactly, spaces inside the braces included, and the first of two equal keys
// wins. The reference points into `values`.
const std::string& value_of(const TemplateValues& values, std::string_view name) {
  for (const auto& [key, value] : values)
    if (key == name) return value;
  throw std::out_of_range("no value for {{" + std::string(name) + "}}");
}

}  // namespace

std::string render(std::string_view template_name, const TemplateValues& values) {
  std::string_view text = template_text(template_name);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (;;) {
    size_t open = text.find("{{", pos);
    if (open == std::string_view::npos) break;
    // For `{{{x}}}` at 0 the name starts at 3, the close is found at 4 and scanning resumes at 7.
    bool raw = text.substr(open, 3) == "{{{";
    std::string_view close_mark = raw ? "}}}" : "}}";
    size_t name_start = open + close_mark.size();
    size_t close = text.find(close_mark, name_start);
    // An opening mark that is never closed ends the loop, and the rest is copied as it stands.
    if (close == std::string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    const std::string& value = value_of(values, text.substr(name_start, close - name_start));
    out += raw ? value : html_escape(value);
    pos = close + close_mark.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string page(const std::string& title, const std::string& body, const std::string& script) {
  return render("layout.html", {{"title", title},
                                {"style", std::string(template_text("page.css"))},
                                {"body", body},
                                {"script", script}});
}

std::string message_page(const std::string& title, const std::string& heading,
                         const std::string& text) {
  return page(title, render("message.html", {{"heading", heading}, {"text", text}}));
}

std::string not_found_page() {
  return page("页面不存在", render("note.html", {{"text", "您访问的页面不存在。"}}));
}

}  // namespace lumora::service
