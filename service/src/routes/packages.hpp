// The package catalogue, and its administration.
#pragma once

namespace lumora::service {

class Service;

void register_package_routes(Service& service);

}  // namespace lumora::service
