// Session, sign-in (text message and WeChat), profile and invitation endpoints.
#pragma once

namespace lumora::service {

class Service;

void register_auth_routes(Service& service);

}  // namespace lumora::service
