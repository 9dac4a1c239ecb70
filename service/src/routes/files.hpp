// Files under /static and the file view endpoint.
#pragma once

namespace lumora::service {

class Service;

void register_file_routes(Service& service);

}  // namespace lumora::service
