/*
 * Parses the admin command line by hand, then opens and migrates the database and changes one
 * user's flag through set_admin. A wrong command line exits with 2 before the database is touched,
 * while an unknown user or a thrown exception exits with 1.
 */
#include "app/admin_command.hpp"

#include <charconv>
#include <iostream>
#include <string>

#include "store/db.hpp"
#include "store/users.hpp"

namespace lumora::service {

int admin_main(int argc, char** argv) {
  const char* usage =
      "usage: lumora-service admin grant|revoke USER_ID --data-dir DIR "
      "[--database postgresql://...]\n";
  if (argc < 4) {
    std::cerr << usage;
    return 2;
  }
  std::string action = argv[2];
  std::string id_text = argv[3];
  int64_t user_id = 0;
  // A number too large for int64_t makes from_chars report an error, so it is refused like plain
  // text, as are zero and negative ids.
  if ((action != "grant" && action != "revoke") ||
      std::from_chars(id_text.data(), id_text.data() + id_text.size(), user_id).ec != std::errc() ||
      user_id <= 0) {
    std::cerr << usage;
    return 2;
  }
  std::filesystem::path data_dir;
  std::string database;
  for (int i = 4; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    if (arg == "--data-dir") {
      data_dir = argv[i + 1];
    } else if (arg == "--database") {
      database = argv[i + 1];
    } else {
      std::cerr << usage;
      return 2;
    }
  }
  // The loop stops before a name that has no value, and this catches it: with argc 7 it reads
  // argv[4] and argv[5], and (7 - 4) % 2 = 1 refuses the leftover argv[6].
  if ((argc - 4) % 2 != 0 || (database.empty() && data_dir.empty())) {
    std::cerr << usage;
    return 2;
  }
  try {
    auto store = Db::open(database, data_dir / "lumora.db", 1);
    store->migrate();
    Locked db(*store);
    if (!set_admin(db, user_id, action == "grant")) {
      std::cerr << "lumora-service: no user " << user_id << std::endl;
      return 1;
    }
    std::cout << "user " << user_id
              << (action == "grant" ? " is now an administrator" : " is no longer an administrator")
              << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "lumora-service: " << e.what() << std::endl;
    return 1;
  }
}

}  // namespace lumora::service
