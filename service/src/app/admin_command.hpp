// `lumora-service admin grant|revoke USER_ID --data-dir DIR [--database ADDRESS]`: makes a
// user an administrator of the package catalogue, or no longer one, on the database the
// service uses (either engine). Works beside a running service.
#pragma once

namespace lumora::service {

// argv[1] is "admin"; returns the exit status.
int admin_main(int argc, char** argv);

}  // namespace lumora::service
