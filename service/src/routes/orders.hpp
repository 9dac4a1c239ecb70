// Orders and their payment.
#pragma once

namespace lumora::service {

class Service;

void register_order_routes(Service& service);

}  // namespace lumora::service
