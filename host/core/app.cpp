/*
 * Routes a page's call, named "Object.Method", through a two-level map to a lambda that checks the
 * JSON arguments before it calls App. Bad names and bad arguments come back as a CallResult with
 * an error text. The lambdas hold App by reference, so it must outlive the Bindings.
 */
#include "core/app.hpp"

namespace lumora::host {

std::string App::Greet(const std::string& name) const {
  return "Hello " + name + ", It's show time!";
}

Bindings::Bindings(App& app) {
  objects_["App"]["Greet"] = [&app](const nlohmann::json& args) -> CallResult {
    if (!args.is_array() || args.size() != 1) return {false, nullptr, "Greet expects 1 argument"};
    if (!args[0].is_string()) return {false, nullptr, "Greet expects a string"};
    return {true, app.Greet(args[0].get<std::string>()), {}};
  };
}

CallResult Bindings::call(const std::string& name, const nlohmann::json& args) const {
  // Splits at the first dot: "App.Greet" gives "App" and "Greet", while "App.a.b" would look for a
  // method "a.b".
  auto dot = name.find('.');
  if (dot == std::string::npos) return {false, nullptr, "unknown method " + name};
  auto object = objects_.find(name.substr(0, dot));
  if (object == objects_.end()) return {false, nullptr, "unknown method " + name};
  auto method = object->second.find(name.substr(dot + 1));
  if (method == object->second.end()) return {false, nullptr, "unknown method " + name};
  return method->second(args);
}

nlohmann::json Bindings::table() const {
  nlohmann::json table = nlohmann::json::object();
  for (const auto& [object, methods] : objects_) {
    auto& list = table[object] = nlohmann::json::array();
    for (const auto& entry : methods) list.push_back(entry.first);
  }
  return table;
}

}  // namespace lumora::host
