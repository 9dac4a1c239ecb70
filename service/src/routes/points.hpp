// Membership and points endpoints.
#pragma once

namespace lumora::service {

class Service;

void register_point_routes(Service& service);

}  // namespace lumora::service
