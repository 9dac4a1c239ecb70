/*
 * Turns argv into Options, for the service as a whole and for commands that share part of its
 * options. parse_options handles the service's own options and leaves the rest to
 * parse_store_option, which parse_shared_option opens to loops elsewhere. Reading a value moves
 * the caller's index onto it, so a loop needs only its usual ++i afterwards.
 */
#include "app/options.hpp"

#include <charconv>

#include "http/message.hpp"

namespace lumora::service {

namespace {

// The store's and the instances' options: nothing when `arg` is none of them, "" when it
// was read, the error text otherwise.
template <typename Value>
std::optional<std::string> parse_store_option(const std::string& arg, Value&& value,
                                              Options& options) {
  // value() is called only once a name has matched, because the call consumes the next argument.
  if (arg == "--database") {
    auto v = value();
    // rfind with position 0 can match only at the start, so this is a prefix test.
    if (!v || (v->rfind("postgresql://", 0) != 0 && v->rfind("postgres://", 0) != 0))
      return std::string("--database needs a postgresql:// address");
    options.database = *v;
  } else if (arg == "--db-pool") {
    auto v = value();
    size_t n = 0;
    // from_chars takes no minus sign for an unsigned type, so "-1" is an error rather than a huge
    // number.
    if (!v || std::from_chars(v->data(), v->data() + v->size(), n).ec != std::errc() || n < 1 ||
        n > 256)
      return std::string("--db-pool needs a number from 1 to 256");
    options.db_pool = n;
  } else if (arg == "--files-dir") {
    auto v = value();
    if (!v || v->empty()) return std::string("--files-dir needs a directory");
    options.files_dir = *v;
  } else if (arg == "--data-dir") {
    auto v = value();
    if (!v || v->empty()) return std::string("--data-dir needs a directory");
    options.data_dir = *v;
  } else if (arg == "--jwt-secret-file") {
    auto v = value();
    if (!v || v->empty()) return std::string("--jwt-secret-file needs a file");
    options.jwt_secret_file = *v;
  } else {
    return std::nullopt;
  }
  // Read without error. The caller tells this empty text from the nullopt above, which means the
  // option is not one of these.
  return std::string();
}

}  // namespace

// On return, i stands on the value that was read, or still on the name when nothing follows it.
std::optional<std::string> parse_shared_option(int argc, char** argv, int& i, Options& options) {
  std::string arg = argv[i];
  auto value = [&]() -> std::optional<std::string> {
    if (i + 1 >= argc) return std::nullopt;
    return std::string(argv[++i]);
  };
  return parse_store_option(arg, value, options);
}

std::optional<std::string> parse_options(int argc, char** argv, Options& options) {
  bool have_port = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "--port") {
      auto v = value();
      int port = -1;
      // Text that is no number fails in from_chars, while 70000 parses and is refused by the
      // range.
      if (!v || std::from_chars(v->data(), v->data() + v->size(), port).ec != std::errc() ||
          port < 0 || port > 65535)
        return "--port needs a number from 0 to 65535";
      options.port = port;
      have_port = true;
    } else if (arg == "--papers") {
      auto v = value();
      size_t n = 0;
      if (!v || std::from_chars(v->data(), v->data() + v->size(), n).ec != std::errc() || n < 1 ||
          n > 1000000)
        return "--papers needs a number from 1 to 1000000";
      options.papers = n;
      // Lets a count given on the command line be told apart from the default, even when both are
      // equal.
      options.papers_given = true;
    } else if (arg == "--allow-origin") {
      auto v = value();
      if (!v || v->empty()) return "--allow-origin needs an origin";
      // Each repetition adds an origin instead of replacing the one before.
      options.allowed_origins.push_back(*v);
    } else if (arg == "--public-name") {
      auto v = value();
      auto host = v ? http::parse_host_field(*v) : std::nullopt;
      // A name such as "host:8080" parses but is refused for its port.
      if (!host || host->port) return "--public-name needs a host name (without a port)";
      // Keeps the name as the host parser returned it, not the raw argument.
      options.public_names.push_back(host->name);
    } else if (auto store_error = parse_store_option(arg, value, options)) {
      if (!store_error->empty()) return *store_error;
    } else {
      return "unknown argument: " + arg;
    }
  }
  // Required options are checked after the loop, so their order is free. The port needs a flag of
  // its own because 0 is an accepted value.
  if (!have_port) return "--port is required";
  if (options.data_dir.empty()) return "--data-dir is required";
  return std::nullopt;
}

}  // namespace lumora::service
