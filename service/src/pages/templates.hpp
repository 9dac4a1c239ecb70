// The simulated pages' HTML, rendered from the embedded templates.
//
// In a template, {{name}} is replaced by the value HTML-escaped and {{{name}}} by the
// value as it is (for markup built from other templates or made safe by the caller).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumora::service {

using TemplateValues = std::vector<std::pair<std::string_view, std::string>>;

// Throws std::out_of_range for an unknown template or a name without a value.
std::string render(std::string_view template_name, const TemplateValues& values);

// A whole page in the service's simple look around `body` (markup).
std::string page(const std::string& title, const std::string& body, const std::string& script = "");
// A page of a heading and one line of text.
std::string message_page(const std::string& title, const std::string& heading,
                         const std::string& text);
std::string not_found_page();

}  // namespace lumora::service
