#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace lumora::host {

// Opaque handle to the host's run-time services, handed to App::startup.
struct RunContext {
  void* shell = nullptr;
};

// The one object bound to the page.
class App {
 public:
  void startup(RunContext* context) { context_ = context; }
  std::string Greet(const std::string& name) const;

 private:
  RunContext* context_ = nullptr;
};

// Outcome of a bound-method call: a JSON result, or an error text for the page's promise.
struct CallResult {
  bool ok = false;
  nlohmann::json value;
  std::string error;
};

// Public methods of the bound objects, callable from the page by "Object.Method".
class Bindings {
 public:
  using Method = std::function<CallResult(const nlohmann::json& args)>;

  explicit Bindings(App& app);
  CallResult call(const std::string& name, const nlohmann::json& args) const;
  // {"App":["Greet"]}: the table the runtime script builds page functions from.
  nlohmann::json table() const;

 private:
  std::map<std::string, std::map<std::string, Method>> objects_;
};

}  // namespace lumora::host
